# The program root of the handheld program on a simulated instrument of model 620, build/sim-handheld:
# etc/ of the profile with its own laser file (both lasers measured, 1 us, 20 km), the engine's
# settings naming the analysis module, the thresholds; etc_gui/ with the user settings (automatic
# analysis on); lib/ with the engine, the board link and module, the analysis and the board's firmware;
# share/registry.ini; the device storage with autosave on both wavelengths. `Lumetra` runs on a copy of
# it (scripts/run_handheld.sh) against `boardsim --socket PATH --acquire`.
set(SIM_HANDHELD_ROOT "${CMAKE_BINARY_DIR}/sim-handheld" CACHE INTERNAL "Program root of the handheld on the simulated board")
set(hh_profile_dir "${PROJECT_SOURCE_DIR}/sim/board/profiles/620")
set(hh_own_dir "${CMAKE_CURRENT_SOURCE_DIR}/sim_root")
set(hh_root_outputs)
macro(hh_root_file source target)
  add_custom_command(OUTPUT "${SIM_HANDHELD_ROOT}/${target}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${SIM_HANDHELD_ROOT}/${target}"
    DEPENDS "${source}" ${ARGN})
  list(APPEND hh_root_outputs "${SIM_HANDHELD_ROOT}/${target}")
endmacro()
foreach(f Model.ini model620.ini meas620.ini aumeas620.ini unit620.ini)
  hh_root_file("${hh_profile_dir}/${f}" "etc/${f}")
endforeach()
foreach(f etc/laser620.ini etc/otdr_lumetra.ini etc/ThresH.ini etc_gui/ref_user_tavek.ini device/Windows/temp.ini)
  hh_root_file("${hh_own_dir}/${f}" "${f}")
endforeach()
# The registry: the simulated instrument's own values, then the time zones every handheld root carries, so
# that the clock settings offer them here too.
set(hh_zones "${PROJECT_SOURCE_DIR}/handheld_tools/panels/root/registry.ini")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${hh_own_dir}/share/registry.ini" "${hh_zones}")
file(READ "${hh_own_dir}/share/registry.ini" hh_registry_own)
file(READ "${hh_zones}" hh_registry_zones)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/sim_registry.ini" CONTENT "${hh_registry_own}\n${hh_registry_zones}")
hh_root_file("${CMAKE_CURRENT_BINARY_DIR}/sim_registry.ini" "share/registry.ini")
foreach(m ozm_otdr measT44 lnk_device autoan)
  hh_root_file("$<TARGET_FILE:${m}>" "lib/${m}.so" ${m})
endforeach()
hh_root_file("${SIM_BOARD_FIRMWARE_DIR}/sim620.bin" "lib/sim620.bin" sim_board_firmware)
add_custom_target(sim_handheld_root ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${SIM_HANDHELD_ROOT}/lib_gui" "${SIM_HANDHELD_ROOT}/plugins"
          "${SIM_HANDHELD_ROOT}/device/Hard Disk/Data"
  DEPENDS ${hh_root_outputs})
