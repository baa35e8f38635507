# Runs the test runner's grouping on a crafted listing (a stand-in program that prints it) and checks that
# every test lands in exactly one group named after its suites, whatever the names and printouts hold, and
# that small suites share a group while a large one is split alone.
#   cmake -D RUNNER=.../lumetra_add_tests.cmake -D WORK=dir -P crafted_listing.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(fake "${WORK}/fake_tests")
file(WRITE "${fake}" [=[#!/bin/sh
cat <<'LISTING'
A/B.
  One
  Two
A_B.
  One
Param/Suite.
  Case/0  # GetParam() = [unbalanced
  Case/1  # GetParam() = a;b
  Case/2  # GetParam() = ]
Later.
  Stays
  DISABLED_Off
Small.
  Alone
LISTING
]=])
file(CHMOD "${fake}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=${fake}" -D "TEST_PREFIX=p."
                        -D "CTEST_FILE=${WORK}/out.cmake" -D "WORKING_DIR=${WORK}" -D CHUNK=2
                        -D TIMEOUT_PER_TEST=1 -P "${RUNNER}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "grouping failed: ${out}${err}")
endif()
file(READ "${WORK}/out.cmake" script)
set(failures "")
foreach(expected
    "add_test([==[p.A/B]==] [==[${fake}]==] [==[--gtest_filter=A/B.One:A/B.Two]==])"
    "add_test([==[p.A_B]==] [==[${fake}]==] [==[--gtest_filter=A_B.One]==])"
    "add_test([==[p.Param/Suite.1]==] [==[${fake}]==] [==[--gtest_filter=Param/Suite.Case/0:Param/Suite.Case/1]==])"
    "add_test([==[p.Param/Suite.2]==] [==[${fake}]==] [==[--gtest_filter=Param/Suite.Case/2]==])"
    "add_test([==[p.Later+p.Small]==] [==[${fake}]==] [==[--gtest_filter=Later.Stays:Small.Alone]==])"
    "add_test([==[p.Later.DISABLED_Off]==]"
    "LUMETRA_TESTS_EXPECTED=2]==]"
    "LUMETRA_TESTS_EXPECTED=1]==]")
  string(FIND "${script}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  missing: ${expected}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "crafted listing grouped wrongly:${failures}\n--- script:\n${script}")
endif()
message(STATUS "crafted listing grouped: every test in one group")
