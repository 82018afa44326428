# Builds for 64-bit Arm (Raspberry Pi 4 and 5 boat computers) on an amd64
# machine: Debian's cross compilers, and the headers and libraries of an arm64
# sysroot that scripts/arm64/sysroot.sh makes (STELO_SYSROOT, from the cache
# or the environment).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT STELO_SYSROOT)
  set(STELO_SYSROOT "$ENV{STELO_SYSROOT}")
endif()
if(NOT STELO_SYSROOT OR NOT EXISTS "${STELO_SYSROOT}/usr/include")
  message(FATAL_ERROR "No arm64 sysroot at '${STELO_SYSROOT}': make one with scripts/arm64/sysroot.sh and pass -DSTELO_SYSROOT=DIR")
endif()
set(STELO_SYSROOT "${STELO_SYSROOT}" CACHE PATH "The arm64 sysroot" FORCE)
set(CMAKE_SYSROOT "${STELO_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${STELO_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compiles see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STELO_SYSROOT)

# pkg-config reads the sysroot's .pc files and prefixes their paths with it.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "pkg-config" FORCE)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${STELO_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${STELO_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${STELO_SYSROOT}/usr/share/pkgconfig:${STELO_SYSROOT}/usr/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The test programs run on this machine under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${STELO_SYSROOT}")
