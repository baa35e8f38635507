# A group that runs fewer (or other) tests than it holds fails; one that runs them all passes.
#   cmake -D PROBE=.../runner_probe -P count_check.cmake
set(failures "")
function(expect filter expected want_status want_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LUMETRA_TESTS_EXPECTED=${expected}"
                          "${PROBE}" "--gtest_filter=${filter}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(want_status STREQUAL "0" AND NOT status EQUAL 0)
    set(failures "${failures}\n  ${filter} (holds ${expected}): failed (${status}): ${err}" PARENT_SCOPE)
  elseif(NOT want_status STREQUAL "0" AND status EQUAL 0)
    set(failures "${failures}\n  ${filter} (holds ${expected}): passed" PARENT_SCOPE)
  elseif(want_text AND NOT err MATCHES "${want_text}")
    set(failures "${failures}\n  ${filter} (holds ${expected}): no \"${want_text}\" in: ${err}" PARENT_SCOPE)
  endif()
endfunction()
expect("Probe.*" 3 0 "")
expect("Probe.One:Probe.Skips" 2 0 "")
expect("Probe.One:Probe.Two" 3 1 "holds 3 tests but 2 ran")
expect("Renamed.One:Renamed.Two" 2 1 "holds 2 tests but 0 ran")
expect("Probe.*" x 1 "is not a count of tests")
if(failures)
  message(FATAL_ERROR "count check:${failures}")
endif()
message(STATUS "count check: groups that run fewer tests than they hold fail")
