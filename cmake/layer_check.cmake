# Fails when a source file includes a header of a layer above its own.
#   cmake -DROOT=<source dir> -P layer_check.cmake
#
# A file may include headers of its own unit group and of any lower layer. Units of one layer that are
# not the same group (the desktop and the handheld program) never include each other. Tests may reach
# anything, so files under tests/ are not checked; a fuzz target lives beside the highest layer it reads,
# so fuzz/ folders are checked as their layer's code. The longest matching prefix
# decides a path's layer; includes that match no prefix (system and Qt headers) are not checked.
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "layer_check: ROOT is not set")
endif()

# prefix;rank pairs, lowest first
set(layers
  "platform/core;0"
  "platform;1"
  "common;2"
  "analysis;3"
  "sim/fibre;3"
  "links;4"
  "engine;5"
  "sim;6"
  "desktop/painters;7"
  "desktop;8"
  "handheld;8"
  "installer;8"
  "handheld_tools;9"
  "tools;10"
  "bench;10")

list(LENGTH layers count)
math(EXPR last "${count} - 1")

# Sets <out>_group and <out>_rank for a path, or leaves <out>_group empty.
function(layer_of path out)
  set(best "")
  set(best_rank "")
  set(best_len 0)
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET layers ${i} prefix)
    list(GET layers ${j} rank)
    string(LENGTH "${prefix}" len)
    if((path STREQUAL prefix OR path MATCHES "^${prefix}/") AND len GREATER best_len)
      set(best "${prefix}")
      set(best_rank "${rank}")
      set(best_len ${len})
    endif()
  endforeach()
  set(${out}_group "${best}" PARENT_SCOPE)
  set(${out}_rank "${best_rank}" PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(i RANGE 0 ${last} 2)
  list(GET layers ${i} prefix)
  if(NOT IS_DIRECTORY "${ROOT}/${prefix}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${prefix}/*.h" "${ROOT}/${prefix}/*.cpp")
  foreach(file IN LISTS files)
    if(file MATCHES "(^|/)tests/")
      continue()
    endif()
    layer_of("${file}" src)
    # A file belongs to the unit of its longest prefix; visit it only from that prefix.
    if(NOT src_group STREQUAL prefix)
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      layer_of("${header}" dst)
      if(dst_group STREQUAL "" OR dst_group STREQUAL src_group)
        continue()
      endif()
      if(NOT dst_rank LESS src_rank)
        string(APPEND violations "\n  ${file} includes ${header} (${src_group} may not reach up to ${dst_group})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "layer_check: includes that run upward:${violations}")
endif()
message(STATUS "layer_check: ${checked} files, no upward include")
