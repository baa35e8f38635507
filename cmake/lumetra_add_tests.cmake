# Run after a test program is built: lists its tests and writes CTEST_FILE, which registers them in
# groups of at most CHUNK tests of one suite, each group one run of the program. A sanitized program
# spends about a second starting; one start per test made starting the larger part of the test time.
#
#   cmake -D TEST_EXECUTABLE=... -D TEST_PREFIX=... -D CTEST_FILE=... -D WORKING_DIR=... -D CHUNK=n
#         -D TIMEOUT_PER_TEST=s [-D LABELS=...] [-D ENVIRONMENT=...] -P lumetra_add_tests.cmake
if(NOT EXISTS "${TEST_EXECUTABLE}")
  message(FATAL_ERROR "No test program ${TEST_EXECUTABLE}")
endif()
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}\n${errors}")
endif()

set(script "")
set(suite "")
set(group "")
set(count 0)
set(part 0)
set(suite_parts 0)

# Bracket quoting keeps names and filters whole whatever they hold.
function(lumetra_quoted out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

macro(lumetra_flush)
  if(count GREATER 0)
    math(EXPR part "${part} + 1")
    if(suite_parts GREATER 1)
      set(name "${TEST_PREFIX}${suite}.${part}")
    else()
      set(name "${TEST_PREFIX}${suite}")
    endif()
    string(JOIN ":" filter ${group})
    lumetra_quoted(qname "${name}")
    lumetra_quoted(qfilter "--gtest_filter=${filter}")
    lumetra_quoted(qexe "${TEST_EXECUTABLE}")
    lumetra_quoted(qdir "${WORKING_DIR}")
    string(APPEND script "add_test(${qname} ${qexe} ${qfilter})\n")
    set(props "WORKING_DIRECTORY ${qdir}")
    # A hang is caught as before; a group of slow tests gets the time of its tests.
    math(EXPR timeout "${TIMEOUT_PER_TEST} * ${count}")
    if(timeout LESS 600)
      set(timeout 600)
    endif()
    string(APPEND props " TIMEOUT ${timeout}")
    if(LABELS)
      lumetra_quoted(qlabels "${LABELS}")
      string(APPEND props " LABELS ${qlabels}")
    endif()
    # The program checks that it ran exactly the tests of its group.
    set(environment ${ENVIRONMENT} "LUMETRA_TESTS_EXPECTED=${count}")
    lumetra_quoted(qenv "${environment}")
    string(APPEND props " ENVIRONMENT ${qenv}")
    string(APPEND script "set_tests_properties(${qname} PROPERTIES ${props})\n")
    set(group "")
    set(count 0)
  endif()
endmacro()

# First pass: the tests of each suite, in the program's order. The listing's comments (a parameter's
# printout) are dropped before it is cut into lines: a bracket or semicolon in them would otherwise join
# or split CMake list items. What is left is names, which hold neither.
string(REGEX REPLACE "[ \t]*#[^\n]*" "" listing "${listing}")
if(listing MATCHES "[][;\\]")
  message(FATAL_ERROR "The test listing of ${TEST_EXECUTABLE} holds a name with a bracket, semicolon or "
                      "backslash, which cannot be passed on whole:\n${listing}")
endif()
set(suites "")
set(suite_count 0)
set(listed 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    # Suites are told apart by their place in the listing, never by a name made from theirs ("A/B" and
    # "A_B" are two suites).
    math(EXPR suite_count "${suite_count} + 1")
    set(key "s${suite_count}")
    string(REGEX REPLACE "\\.$" "" suite_${key} "${line}")
    list(APPEND suites "${key}")
    set(tests_${key} "")
  elseif(NOT DEFINED key)
    message(FATAL_ERROR "The test listing of ${TEST_EXECUTABLE} names a test before any suite:\n${line}")
  else()
    string(STRIP "${line}" test)
    list(APPEND tests_${key} "${test}")
    math(EXPR listed "${listed} + 1")
  endif()
endforeach()

set(grouped 0)
foreach(key IN LISTS suites)
  set(suite "${suite_${key}}")
  set(enabled "")
  foreach(test IN LISTS tests_${key})
    if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
      # Shown as disabled, as a single test, so that nobody forgets it.
      lumetra_quoted(qname "${TEST_PREFIX}${suite}.${test}")
      lumetra_quoted(qexe "${TEST_EXECUTABLE}")
      string(APPEND script "add_test(${qname} ${qexe} [==[--gtest_filter=${suite}.${test}]==])\n")
      string(APPEND script "set_tests_properties(${qname} PROPERTIES DISABLED TRUE)\n")
      math(EXPR grouped "${grouped} + 1")
    else()
      list(APPEND enabled "${suite}.${test}")
    endif()
  endforeach()
  list(LENGTH enabled n)
  math(EXPR suite_parts "(${n} + ${CHUNK} - 1) / ${CHUNK}")
  set(part 0)
  foreach(full IN LISTS enabled)
    list(APPEND group "${full}")
    math(EXPR count "${count} + 1")
    math(EXPR grouped "${grouped} + 1")
    if(count EQUAL CHUNK)
      lumetra_flush()
    endif()
  endforeach()
  lumetra_flush()
endforeach()

# Every listed test runs in exactly one group (or stands as disabled): a test in none would never run.
if(NOT grouped EQUAL listed)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists ${listed} tests but ${grouped} were put in groups")
endif()

file(WRITE "${CTEST_FILE}" "${script}")
