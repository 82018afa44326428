# The version lives in project() of CMakeLists.txt. The Debian changelog's
# newest entry and the AppStream metadata's newest release must name the
# same one: cmake -DSOURCE=<repository> -P cmake/check_version.cmake
file(READ "${SOURCE}/CMakeLists.txt" lists)
string(REGEX MATCH "project\\([^)]*VERSION[ \t\r\n]+([0-9][0-9A-Za-z.+~-]*)" _ "${lists}")
set(version "${CMAKE_MATCH_1}")
if(NOT version)
  message(FATAL_ERROR "CMakeLists.txt: no VERSION in project()")
endif()

file(STRINGS "${SOURCE}/debian/changelog" first LIMIT_COUNT 1)
string(REGEX MATCH "^corvel-stelo \\(([^)]+)\\)" _ "${first}")
set(package "${CMAKE_MATCH_1}")
# A Debian revision ("-2") may follow the upstream version.
string(REGEX REPLACE "-[^-]+$" "" package_upstream "${package}")

file(READ "${SOURCE}/data/com.corvel.stelo.desktop.metainfo.xml" metainfo)
string(REGEX MATCH "<release[ \t\r\n]+version=\"([^\"]+)\"" _ "${metainfo}")
set(release "${CMAKE_MATCH_1}")

set(problems "")
if(NOT package_upstream STREQUAL version)
  string(APPEND problems "\n  debian/changelog's newest entry is \"${package}\" (add an entry for ${version} at its top)")
endif()
if(NOT release STREQUAL version)
  string(APPEND problems "\n  the metainfo's newest <release> is \"${release}\" (add a <release version=\"${version}\"> with its notes first)")
endif()
if(problems)
  message(FATAL_ERROR "The project's version is ${version}, but:${problems}")
endif()
message(STATUS "version ${version}: debian/changelog and the metainfo agree")
