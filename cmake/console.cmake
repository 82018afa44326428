# Builds the console with Vite and turns its output into a C++ table of
# Brotli-compressed files, so the executable carries everything it shows.

set(STELO_CONSOLE_DIR ${PROJECT_SOURCE_DIR}/console)
set(STELO_CONSOLE_DIST ${STELO_CONSOLE_DIR}/dist)
# The console is the same on every architecture: a cross build takes the
# table a build on this machine made (scripts/build-deb.sh does so for arm64)
# instead of running a program it built for another processor.
set(STELO_CONSOLE_TABLE "" CACHE FILEPATH "An already generated console table (console_assets.cpp) to embed as it is")
if(STELO_CONSOLE_TABLE)
  set(STELO_ASSETS_CPP ${STELO_CONSOLE_TABLE})
  return()
endif()
set(STELO_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/console_assets.cpp)

add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

if(STELO_CONSOLE)
  file(GLOB_RECURSE STELO_CONSOLE_INPUTS CONFIGURE_DEPENDS
    ${STELO_CONSOLE_DIR}/logic/*.ts ${STELO_CONSOLE_DIR}/logic/*.tsx
    ${STELO_CONSOLE_DIR}/views/*.ts ${STELO_CONSOLE_DIR}/views/*.tsx ${STELO_CONSOLE_DIR}/views/*.css
    ${STELO_CONSOLE_DIR}/public/*)
  list(FILTER STELO_CONSOLE_INPUTS EXCLUDE REGEX "\\.(test|bench)\\.tsx?$")
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${STELO_ASSETS_CPP}
    COMMAND ${CMAKE_COMMAND} -E env STELO_VERSION=${PROJECT_VERSION} ${NPM} run --silent build
    COMMAND embed_assets ${STELO_CONSOLE_DIST} ${PROJECT_SOURCE_DIR}/data/com.corvel.stelo.desktop.png
            ${STELO_ASSETS_CPP}
    WORKING_DIRECTORY ${STELO_CONSOLE_DIR}
    DEPENDS embed_assets ${STELO_CONSOLE_INPUTS} ${STELO_CONSOLE_DIR}/index.html
            ${STELO_CONSOLE_DIR}/vite.config.ts ${STELO_CONSOLE_DIR}/package-lock.json
            ${PROJECT_SOURCE_DIR}/data/com.corvel.stelo.desktop.png
    COMMENT "Building and embedding the console"
    VERBATIM)
  # The table alone, for builds that embed it on another architecture.
  add_custom_target(stelo_console_table DEPENDS ${STELO_ASSETS_CPP})
endif()
