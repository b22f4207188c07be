#!/usr/bin/env bash
# Builds the Release configuration with the tests and benchmarks, warnings as errors, so that
# optimised builds stay free of warnings; CI runs it. Run the optimised tests afterwards with
# (cd build/release && ctest -j"$(nproc)").
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=ON -DKESTRUNE_BENCH=ON \
  -DKESTRUNE_WERROR=ON >/dev/null
cmake --build build/release -j"$(nproc)"
