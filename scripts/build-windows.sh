#!/usr/bin/env bash
# Builds Kestrune for Windows x64 with MinGW-w64 into build/windows: kestrune.exe, one
# statically linked file that imports system DLLs alone, through the same CMakeLists.txt and
# the toolchain file cmake/mingw-w64.cmake. The static libraries come from
# scripts/build-windows-deps.sh (seconds when its prefix is cached). Release, warnings in our
# code as errors; ccache when it is installed (or CMAKE_CXX_COMPILER_LAUNCHER as set).
#   KESTRUNE_WINDOWS_PREFIX=D  builds against that prefix, without asking build-windows-deps.sh
#   KESTRUNE_WINDOWS_TESTS=ON  also builds the Windows test programs (default OFF)
#   KESTRUNE_JOBS=N            parallel jobs (default: all cores)
# The last line of its output is the path of kestrune.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${KESTRUNE_WINDOWS_PREFIX:-$(scripts/build-windows-deps.sh | tail -n 1)}
if [ ! -d "$prefix" ]; then
  echo "build-windows: no prefix of the Windows dependencies (${prefix:-none})" >&2
  exit 1
fi

args=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DKESTRUNE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
  -DKESTRUNE_WERROR=ON -DKESTRUNE_TESTS="${KESTRUNE_WINDOWS_TESTS:-OFF}" -DKESTRUNE_BENCH=OFF -DKESTRUNE_FUZZ=OFF)
if [ ! -f build/windows/CMakeCache.txt ] && command -v ninja >/dev/null; then args+=(-G Ninja); fi
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/windows "${args[@]}" >/dev/null
cmake --build build/windows -j"${KESTRUNE_JOBS:-$(nproc)}"
echo "$PWD/build/windows/kestrune.exe"
