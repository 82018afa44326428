cmake_minimum_required(VERSION 3.25)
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

# Every folder under src/ is a layer with its own target in CMakeLists.txt;
# a folder that is not would compile into none of them.
set(layers app lib ntrip sharing analysis report platform)
file(GLOB entries LIST_DIRECTORIES true "${SOURCE}/src/*")
foreach(entry ${entries})
  get_filename_component(name "${entry}" NAME)
  if(IS_DIRECTORY "${entry}" AND NOT name IN_LIST layers)
    message(FATAL_ERROR "src/${name} is not one of the host's layers (${layers}): give it a target and list it here")
  endif()
endforeach()
