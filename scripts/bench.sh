#!/usr/bin/env bash
# Builds the Release benchmarks and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=ON
cmake --build build/bench -j"$(nproc)" --target kestrune_bench
./build/bench/kestrune_bench "$@"
