#!/usr/bin/env bash
# Builds the Release benchmarks (in the Release build that scripts/build-release.sh and run.sh
# share) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=ON
cmake --build build/release -j"$(nproc)" --target kestrune_bench
./build/release/kestrune_bench "$@"
