#!/usr/bin/env bash
# Installs the packages, builds the test build (clang, AddressSanitizer + UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KESTRUNE_SKIP_INSTALL:-0}" != "1" ]; then ./scripts/install-deps.sh; fi
# clang compiles the sanitized build in about two thirds of gcc's time and runs the thread-safety
# analysis of src/ as it goes (a finding fails the build).
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON -DKESTRUNE_TESTS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/test -j"$(nproc)"
cd build/test
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
# Cases that skipped (the validators' tests where the validators are absent), with their reason.
if [ -f Testing/Temporary/LastTest.log ]; then
  awk '/: Skipped$/ { getline reason; next }
       /^\[  SKIPPED \] [^ ]+ \(/ { print "skipped: " $4 ": " reason }' Testing/Temporary/LastTest.log
fi
exit "$status"
