# Cross-builds for Windows x64 with Debian's MinGW-w64 (posix threads), against the static
# libraries of scripts/build-windows-deps.sh. The prefix comes from -DKESTRUNE_WINDOWS_PREFIX or
# the environment variable of that name; programs built here run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRUNE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRUNE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRUNE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRUNE_MINGW}-windres)
set(CMAKE_AR ${KESTRUNE_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KESTRUNE_MINGW}-ranlib CACHE FILEPATH "")

if(NOT KESTRUNE_WINDOWS_PREFIX)
  set(KESTRUNE_WINDOWS_PREFIX "$ENV{KESTRUNE_WINDOWS_PREFIX}")
endif()
if(NOT KESTRUNE_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set KESTRUNE_WINDOWS_PREFIX to the prefix that scripts/build-windows-deps.sh prints")
endif()
# try_compile projects read this file again and see only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRUNE_WINDOWS_PREFIX)

# zlib is Debian's libz-mingw-w64-dev, in the toolchain's own sysroot; everything else is in the
# prefix. Nothing is searched for in the build machine's /usr.
set(KESTRUNE_MINGW_SYSROOT /usr/${KESTRUNE_MINGW})
set(CMAKE_FIND_ROOT_PATH ${KESTRUNE_WINDOWS_PREFIX} ${KESTRUNE_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the sysroot also holds import libraries (libz.dll.a), which FindZLIB
# would take, making programs need zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_LIBRARY ${KESTRUNE_MINGW_SYSROOT}/lib/libz.a CACHE FILEPATH "zlib, static")
set(ZLIB_INCLUDE_DIR ${KESTRUNE_MINGW_SYSROOT}/include CACHE PATH "zlib's headers")

# pkg-config reads the prefix's and the sysroot's modules alone, with the private libraries
# that a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${KESTRUNE_WINDOWS_PREFIX}/lib/pkgconfig:${KESTRUNE_WINDOWS_PREFIX}/share/pkgconfig:${KESTRUNE_MINGW_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
