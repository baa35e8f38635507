# A dependency that is not a target would reach the linker as a bare -l flag and fail late, or a unit
# would be left out without a word; lumetra_check_deps(), called once all folders are read, stops the
# configuration instead.
function(lumetra_record_deps name)
  foreach(dep IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY LUMETRA_DEPS "${name}>${dep}")
  endforeach()
endfunction()

function(lumetra_check_deps)
  get_property(pairs GLOBAL PROPERTY LUMETRA_DEPS)
  set(missing "")
  foreach(pair IN LISTS pairs)
    string(REPLACE ">" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 dep)
    # Imported names (with ::) are checked by CMake itself and are not visible from here.
    if(NOT dep MATCHES "::" AND NOT TARGET ${dep} AND NOT dep IN_LIST CMAKE_DL_LIBS)
      string(APPEND missing "\n  ${name} needs ${dep}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Dependencies that are not part of the build:${missing}")
  endif()
endfunction()

# lumetra_unity(TARGET): compiles the target's files as one unit where LUMETRA_UNITY_LIBS is on. Most of
# the time of a sanitized compile goes into the same headers and the same inline and template code, once
# per file; joined, they are read and generated once for the whole target.
function(lumetra_unity target)
  if(NOT LUMETRA_UNITY_LIBS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # A type in a file's anonymous namespace is still that file's own once the files are joined.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# lumetra_apart(TARGET FILE...): files of TARGET (a library or test program of this folder) whose own
# helpers share names with another file's ("redefinition of '{anonymous}::...'" in the joined unit):
# each is compiled alone.
function(lumetra_apart target)
  get_target_property(sources ${target} SOURCES)
  foreach(file IN LISTS ARGN)
    if(NOT file IN_LIST sources)
      message(FATAL_ERROR "lumetra_apart: ${file} is not a source of ${target}")
    endif()
  endforeach()
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The Qt and standard headers that most files of the widget code read. Not <QApplication>: it declares
# the X11 "Display" for every file, which then meets the files' own helpers of that name.
set(LUMETRA_QT_PCH_HEADERS
  <QWidget> <QDialog> <QLabel> <QPushButton> <QLineEdit> <QComboBox> <QCheckBox> <QRadioButton>
  <QGroupBox> <QToolButton> <QTreeWidget> <QListWidget> <QTableWidget> <QTabBar> <QMenu> <QMdiArea>
  <QMdiSubWindow> <QBoxLayout> <QPainter> <QImage> <QFont> <QFontMetrics> <QKeyEvent> <QMouseEvent>
  <QTimer> <QPointer> <QString> <QStringList> <QDir> <QFile>)
set(LUMETRA_STD_PCH_HEADERS
  <algorithm> <array> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <optional> <set> <string> <vector>)

# Whether TARGET links Qt Widgets, directly or through the libraries it links.
function(_lumetra_links_widgets target out)
  get_property(known GLOBAL PROPERTY _LUMETRA_WIDGETS_${target} SET)
  if(known)
    get_property(result GLOBAL PROPERTY _LUMETRA_WIDGETS_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result OFF)
  set(links "")
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link MATCHES "^Qt[0-9]*::Widgets$")
      set(result ON)
      break()
    endif()
    if(TARGET ${link} AND NOT link MATCHES "::")
      _lumetra_links_widgets(${link} sub)
      if(sub)
        set(result ON)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _LUMETRA_WIDGETS_${target} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# lumetra_precompile(): called once all folders are read. Where LUMETRA_PCH is on, the libraries that build
# on Qt Widgets read the Qt and standard headers from one header precompiled for all of them, and the test
# programs read those and GoogleTest's from a second one (the test programs without widgets: GoogleTest's
# and the standard ones from a third), in place of parsing them again for every unit: the larger part of
# a test program's or a widget file's compile time.
function(lumetra_precompile)
  if(NOT LUMETRA_PCH)
    return()
  endif()
  set(stub "${CMAKE_BINARY_DIR}/lumetra_pch/stub.cpp")
  # Written only when it changes, so that a new configuration leaves the headers' build alone.
  file(CONFIGURE OUTPUT "${stub}" CONTENT "// The unit that precompiles the shared headers.\n")
  add_library(lumetra_pch_qt OBJECT "${stub}")
  target_link_libraries(lumetra_pch_qt PRIVATE Qt6::Widgets)
  target_precompile_headers(lumetra_pch_qt PRIVATE ${LUMETRA_QT_PCH_HEADERS} ${LUMETRA_STD_PCH_HEADERS})
  if(LUMETRA_TESTS)
    # QTest stays out: its options name each test program's own folders.
    add_library(lumetra_pch_qt_tests OBJECT "${stub}")
    target_link_libraries(lumetra_pch_qt_tests PRIVATE Qt6::Widgets GTest::gtest)
    target_precompile_headers(lumetra_pch_qt_tests PRIVATE
      ${LUMETRA_QT_PCH_HEADERS} ${LUMETRA_STD_PCH_HEADERS} <gtest/gtest.h>)
    # An executable, so that its header is compiled as the test programs' units are (-fPIE).
    set(main_stub "${CMAKE_BINARY_DIR}/lumetra_pch/main_stub.cpp")
    file(CONFIGURE OUTPUT "${main_stub}"
         CONTENT "// The program that precompiles the test programs' headers.\nint main() { return 0; }\n")
    add_executable(lumetra_pch_tests "${main_stub}")
    target_link_libraries(lumetra_pch_tests PRIVATE GTest::gtest)
    target_precompile_headers(lumetra_pch_tests PRIVATE ${LUMETRA_STD_PCH_HEADERS} <gtest/gtest.h>)
    # The test programs join their files as one unit; the headers are read with the same options.
    if(LUMETRA_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(lumetra_pch_qt_tests PRIVATE -Wno-subobject-linkage)
      target_compile_options(lumetra_pch_tests PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  get_property(libraries GLOBAL PROPERTY LUMETRA_LIBRARIES)
  get_property(tests GLOBAL PROPERTY LUMETRA_TEST_PROGRAMS)
  foreach(target IN LISTS libraries tests)
    _lumetra_links_widgets(${target} widgets)
    if(target IN_LIST tests)
      if(widgets)
        target_precompile_headers(${target} REUSE_FROM lumetra_pch_qt_tests)
      else()
        target_precompile_headers(${target} REUSE_FROM lumetra_pch_tests)
      endif()
    elseif(widgets)
      target_precompile_headers(${target} REUSE_FROM lumetra_pch_qt)
    endif()
  endforeach()
endfunction()

# lumetra_library(NAME SOURCES ... DEPS ... [APART ...]): one static library for one unit (APART: as
# lumetra_apart).
function(lumetra_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;APART" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  lumetra_record_deps(${name} ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMETRA_LIBRARIES ${name})
  lumetra_unity(${name})
  if(A_APART)
    lumetra_apart(${name} ${A_APART})
  endif()
endfunction()

# lumetra_test(NAME SOURCES ... DEPS ... [APART ...]): a GoogleTest program registered with CTest.
function(lumetra_test name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;APART" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # A test program's files share most of their headers and templates: compiled as one, the tree's
  # tests build in a fraction of the time.
  if(LUMETRA_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # A fixture in a file's anonymous namespace is still that file's own once the files are joined.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    # APART: files whose own helpers or fixtures share names with another file's.
    set_source_files_properties(${A_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest lumetra_test_main)
  lumetra_record_deps(${name} ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY LUMETRA_TEST_PROGRAMS ${name})
  target_compile_definitions(${name} PRIVATE
    LUMETRA_CORPUS_DIR="${LUMETRA_CORPUS_DIR}"
    LUMETRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  lumetra_discover_tests(${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# lumetra_discover_tests(TARGET [CHUNK n] [TIMEOUT_PER_TEST s] [LABELS l] [ENVIRONMENT e]): once the
# program is built, registers its tests with CTest, up to CHUNK tests (default 16) of whole suites to a
# run of the program. Test names carry the program and suite names, so `ctest -R <unit>` selects one
# unit's tests.
function(lumetra_discover_tests target)
  cmake_parse_arguments(D "" "CHUNK;TIMEOUT_PER_TEST;LABELS;ENVIRONMENT" "" ${ARGN})
  if(NOT D_CHUNK)
    set(D_CHUNK 16)
  endif()
  if(NOT D_TIMEOUT_PER_TEST)
    set(D_TIMEOUT_PER_TEST 120)
  endif()
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "TEST_PREFIX=${target}."
            -D "CTEST_FILE=${ctest_file}" -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "CHUNK=${D_CHUNK}"
            -D "TIMEOUT_PER_TEST=${D_TIMEOUT_PER_TEST}" -D "LABELS=${D_LABELS}" -D "ENVIRONMENT=${D_ENVIRONMENT}"
            -P "${PROJECT_SOURCE_DIR}/cmake/lumetra_add_tests.cmake"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# lumetra_version(TARGET [FILE_VERSION text] [LEGAL_COPYRIGHT text] [WEB_SITE text] [E_MAIL text]
#                  [COMMENTS text] [PRODUCT_NAME text] [PRODUCT_DESCRIPTION text] [PRODUCT_VERSION text]
#                  [FIRMWARE_VERSION text] [PICTURE_NORMAL png] [PICTURE_FOCUSED png]):
# compiles the version strings of a deliverable into it (they stand in for a version resource and are
# read through TProjectRCVersion). FILE_VERSION defaults to the project version, PRODUCT_VERSION to
# FILE_VERSION. The product strings, the build date and the launcher pictures also go into the section
# ".lumetra_version" of the file, which other programs read without running it (plat::ReadVersionSection).
function(lumetra_version target)
  # PARSE_ARGV keeps texts with semicolons whole.
  cmake_parse_arguments(PARSE_ARGV 1 V "" "FILE_VERSION;LEGAL_COPYRIGHT;WEB_SITE;E_MAIL;COMMENTS;PRODUCT_NAME;PRODUCT_DESCRIPTION;PRODUCT_VERSION;FIRMWARE_VERSION;PICTURE_NORMAL;PICTURE_FOCUSED" "")
  if(NOT DEFINED V_FILE_VERSION)
    set(V_FILE_VERSION "${PROJECT_VERSION}")
  endif()
  foreach(key FILE_VERSION LEGAL_COPYRIGHT WEB_SITE E_MAIL COMMENTS PRODUCT_NAME)
    set(value "${V_${key}}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(LV_${key} "${value}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_strings.cpp")
  file(CONFIGURE OUTPUT "${out}" @ONLY CONTENT [=[
// Generated by lumetra_version() for @target@; edit the call in CMakeLists.txt instead.
#include "platform/core/version_resource.h"

extern "C" __attribute__((visibility("hidden"))) const plat::VersionStrings* lumetra_version_strings() {
    static const plat::VersionStrings v{"@LV_FILE_VERSION@", "@LV_LEGAL_COPYRIGHT@", "@LV_WEB_SITE@",
                                        "@LV_E_MAIL@", "@LV_COMMENTS@", "@LV_PRODUCT_NAME@", 0x0419, 1251};
    return &v;
}
]=])
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    LUMETRA_VERSION_TEXT="${V_FILE_VERSION}")

  # The section: "LUMVER1\0", then records (u32 id, u32 size, bytes), closed by id 0.
  if(NOT DEFINED V_PRODUCT_VERSION)
    set(V_PRODUCT_VERSION "${V_FILE_VERSION}")
  endif()
  string(TIMESTAMP build_time "%Y-%m-%d" UTC)
  set(bytes "0x4c,0x55,0x4d,0x56,0x45,0x52,0x31,0x00,")
  set(records "1>PRODUCT_NAME" "2>PRODUCT_DESCRIPTION" "3>COMMENTS" "4>PRODUCT_VERSION" "5>FIRMWARE_VERSION")
  set(V_BUILD_TIME "${build_time}")
  list(APPEND records "6>BUILD_TIME")
  foreach(record IN LISTS records)
    string(REPLACE ">" ";" parts "${record}")
    list(GET parts 0 id)
    list(GET parts 1 key)
    if(NOT DEFINED V_${key})
      continue()
    endif()
    string(HEX "${V_${key}}" hex)
    _lumetra_record(bytes ${id} "${hex}")
  endforeach()
  foreach(pair "7000>PICTURE_NORMAL" "7001>PICTURE_FOCUSED")
    string(REPLACE ">" ";" parts "${pair}")
    list(GET parts 0 id)
    list(GET parts 1 key)
    if(NOT DEFINED V_${key})
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${V_${key}}")
    file(READ "${V_${key}}" hex HEX)
    _lumetra_record(bytes ${id} "${hex}")
  endforeach()
  string(APPEND bytes "0x00,0x00,0x00,0x00")
  set(section "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_section.cpp")
  file(CONFIGURE OUTPUT "${section}" @ONLY CONTENT [=[
// Generated by lumetra_version() for @target@; edit the call in CMakeLists.txt instead.
__attribute__((section(".lumetra_version"), used)) static const unsigned char lumetra_version_section[] = {
@bytes@};
]=])
  target_sources(${target} PRIVATE "${section}")
endfunction()

# Appends one record of the version section (id, then the bytes given as hex digits) to the list `var`.
function(_lumetra_record var id hex)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  set(out "${${var}}")
  foreach(value ${id} ${size})
    foreach(shift 0 8 16 24)
      math(EXPR b "(${value} >> ${shift}) & 255" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND out "${b},")
    endforeach()
  endforeach()
  if(digits GREATER 0)
    string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," body "${hex}")
    string(APPEND out "${body}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# lumetra_t_root_files(ROOT OUTPUTS_VAR): what every program root of lumetra_T carries beside its own
# files: the program's "etc_gui/lumetra.ini", the modules it names from lib_gui/ (the information
# module), the PDF library at its top, the CSV converter of lib/, the user's help page share/help/ and the plug-ins of plugins/
# (the Utilities menu). Adds the copy commands and appends their outputs to OUTPUTS_VAR; the caller's
# custom target depends on them. A root without them shows the loader's error box at every start.
function(lumetra_t_root_files root outputs_var)
  set(outs ${${outputs_var}})
  set(ini "${PROJECT_SOURCE_DIR}/desktop/app/root/etc_gui/lumetra.ini")
  add_custom_command(OUTPUT "${root}/etc_gui/lumetra.ini"
    COMMAND ${CMAKE_COMMAND} -E copy "${ini}" "${root}/etc_gui/lumetra.ini"
    DEPENDS "${ini}")
  add_custom_command(OUTPUT "${root}/lib_gui/sorpeek.so"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:sorpeek>" "${root}/lib_gui/sorpeek.so"
    DEPENDS sorpeek "$<TARGET_FILE:sorpeek>")
  set(help "${PROJECT_SOURCE_DIR}/desktop/app/root/share/help/lumetra_help.md")
  add_custom_command(OUTPUT "${root}/share/help/lumetra_help.md"
    COMMAND ${CMAKE_COMMAND} -E copy "${help}" "${root}/share/help/lumetra_help.md"
    DEPENDS "${help}")
  add_custom_command(OUTPUT "${root}/pdfbind.so"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:pdfbind>" "${root}/pdfbind.so"
    DEPENDS pdfbind "$<TARGET_FILE:pdfbind>")
  add_custom_command(OUTPUT "${root}/lib/csvbridge.so"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:csvbridge>" "${root}/lib/csvbridge.so"
    DEPENDS csvbridge "$<TARGET_FILE:csvbridge>")
  add_custom_command(OUTPUT "${root}/plugins/u_devfiles.so"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:u_devfiles>" "${root}/plugins/u_devfiles.so"
    DEPENDS u_devfiles "$<TARGET_FILE:u_devfiles>")
  list(APPEND outs "${root}/etc_gui/lumetra.ini" "${root}/lib_gui/sorpeek.so" "${root}/share/help/lumetra_help.md"
       "${root}/pdfbind.so" "${root}/lib/csvbridge.so" "${root}/plugins/u_devfiles.so")
  set(${outputs_var} ${outs} PARENT_SCOPE)
endfunction()
