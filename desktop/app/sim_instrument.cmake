# The program root of the simulated instrument, build/sim-instrument: lumetra_T run with
# LUMETRA_ROOT pointing at it connects to the board simulator in-process (lnk_simboard, port
# "sim:620") and measures through measT44, as it would on an instrument of model 620. Files the program
# rewrites (Model.ini, the laser and MEAS files, unit.ini, ref_user.ini) are copied only when their
# source changes.
set(SIM_INSTRUMENT_ROOT "${CMAKE_BINARY_DIR}/sim-instrument" CACHE INTERNAL "Program root of the simulated instrument")
set(sim_profile_dir "${PROJECT_SOURCE_DIR}/sim/board/profiles/620")
set(sim_root_outputs)
macro(sim_root_file source target)
  add_custom_command(OUTPUT "${SIM_INSTRUMENT_ROOT}/${target}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${SIM_INSTRUMENT_ROOT}/${target}"
    DEPENDS "${source}" ${ARGN})
  list(APPEND sim_root_outputs "${SIM_INSTRUMENT_ROOT}/${target}")
endmacro()
foreach(f Model.ini model620.ini meas620.ini aumeas620.ini unit620.ini)
  sim_root_file("${sim_profile_dir}/${f}" "etc/${f}")
endforeach()
# The profile's laser choices, but 1 us at 1310 nm as at 1550 nm: a shorter pulse at 10 m points leaves
# the connector at 1 km a single point the analysis does not take for an event.
sim_root_file("${CMAKE_CURRENT_SOURCE_DIR}/sim_root/etc/laser620.ini" "etc/laser620.ini")
sim_root_file("${CMAKE_CURRENT_SOURCE_DIR}/sim_root/etc/otdr_lumetra.ini" "etc/otdr_lumetra.ini")
# A trace measured here is analysed in full, so that the fibre's events show at once.
sim_root_file("${CMAKE_CURRENT_SOURCE_DIR}/sim_root/etc_gui/ref_user.ini" "etc_gui/ref_user.ini")
lumetra_t_root_files("${SIM_INSTRUMENT_ROOT}" sim_root_outputs)
foreach(m measT44 lnk_simboard autoan)
  sim_root_file("$<TARGET_FILE:${m}>" "lib/${m}.so" ${m})
endforeach()
sim_root_file("${SIM_BOARD_FIRMWARE_DIR}/sim620.bin" "lib/sim620.bin" sim_board_firmware)
set(sim_root_dirs)
foreach(d etc etc_gui lib lib_gui plugins share)
  list(APPEND sim_root_dirs "${SIM_INSTRUMENT_ROOT}/${d}")
endforeach()
add_custom_target(sim_instrument_root ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${sim_root_dirs}
  DEPENDS ${sim_root_outputs})
add_dependencies(sim_instrument_root lumetra_T)
