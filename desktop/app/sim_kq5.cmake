# The program root of the simulated USB instrument, build/sim-kq5: lumetra_T run with LUMETRA_ROOT
# pointing at it connects through the simulated USB link module (lnk_usb, port "sim:default", or a
# kq5sim socket of LUMETRA_KQ5_DIR) and measures through measKQ5, as on an instrument of model 150.
set(SIM_KQ5_ROOT "${CMAKE_BINARY_DIR}/sim-kq5" CACHE INTERNAL "Program root of the simulated USB instrument")
set(kq5_profile_dir "${PROJECT_SOURCE_DIR}/sim/kq5/profiles/150")
set(kq5_root_outputs)
macro(kq5_root_file source target)
  add_custom_command(OUTPUT "${SIM_KQ5_ROOT}/${target}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${SIM_KQ5_ROOT}/${target}"
    DEPENDS "${source}" ${ARGN})
  list(APPEND kq5_root_outputs "${SIM_KQ5_ROOT}/${target}")
endmacro()
foreach(f Model.ini model150.ini laser150.ini meas150.ini aumeas150.ini otdr_lumetra.ini)
  kq5_root_file("${kq5_profile_dir}/${f}" "etc/${f}")
endforeach()
# A trace measured here is analysed in full, so that the fibre's events show at once.
kq5_root_file("${PROJECT_SOURCE_DIR}/desktop/app/sim_root/etc_gui/ref_user.ini" "etc_gui/ref_user.ini")
lumetra_t_root_files("${SIM_KQ5_ROOT}" kq5_root_outputs)
foreach(m measKQ5 lnk_usb autoan)
  kq5_root_file("$<TARGET_FILE:${m}>" "lib/${m}.so" ${m})
endforeach()
set(kq5_root_dirs)
foreach(d etc etc_gui lib lib_gui plugins share)
  list(APPEND kq5_root_dirs "${SIM_KQ5_ROOT}/${d}")
endforeach()
add_custom_target(sim_kq5_root ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kq5_root_dirs}
  DEPENDS ${kq5_root_outputs})
add_dependencies(sim_kq5_root lumetra_T kq5sim)
