#!/usr/bin/env bash
# Builds the Release configuration (the server and the benchmarks), warnings as errors, so that
# optimised builds stay free of warnings; CI runs it. The tests are built once, in the test
# build (scripts/test.sh), under -Werror too; for optimised tests add -DKESTRUNE_TESTS=ON to
# build/release and run (cd build/release && ctest -j"$(nproc)").
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=ON \
  -DKESTRUNE_WERROR=ON >/dev/null
cmake --build build/release -j"$(nproc)"
