# Each layer of the host finds only its own headers and those of the layers
# below it, through the include folders of its target. An include that
# climbs out of its folder ("../") would go around that, so none is allowed
# under src/: cmake -DSOURCE=<repository> -P cmake/check_layers.cmake
file(GLOB_RECURSE sources "${SOURCE}/src/*.h" "${SOURCE}/src/*.cpp")
set(offences "")
foreach(source ${sources})
  file(STRINGS "${source}" climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line ${climbing})
    file(RELATIVE_PATH name "${SOURCE}" "${source}")
    string(APPEND offences "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "Includes that leave their layer's folder (name the header, the build finds it):${offences}")
endif()
