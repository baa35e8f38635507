# lumetra_library(NAME SOURCES ... DEPS ...): one static library for one unit.
function(lumetra_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# lumetra_test(NAME SOURCES ... DEPS ...): a GoogleTest program registered with CTest.
function(lumetra_test name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LUMETRA_CORPUS_DIR="${LUMETRA_CORPUS_DIR}"
    LUMETRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# lumetra_version(TARGET): compiles the project version into a deliverable.
function(lumetra_version target)
  target_compile_definitions(${target} PRIVATE
    LUMETRA_VERSION_TEXT="${PROJECT_VERSION}")
endfunction()
