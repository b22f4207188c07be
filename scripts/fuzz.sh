#!/usr/bin/env bash
# Builds the request-reader fuzz target with clang (libFuzzer + AddressSanitizer) and runs it
# from the seed corpus in fuzz/corpus for FUZZ_SECONDS seconds (default 60) with a fixed
# seed, so that runs repeat; then the logo's JPEG header scan the same way. Fails on any crash, leak, refusal of the wrong shape, or
# record that does not read back what it wrote; the failing input is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKESTRUNE_TESTS=OFF -DKESTRUNE_FUZZ=ON \
  -DKESTRUNE_WERROR=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target body_reader_fuzz jpeg_size_fuzz
# New inputs go to a scratch directory; the committed seeds stay as they are.
rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
ASAN_OPTIONS=detect_leaks=1 ./build/fuzz/body_reader_fuzz -seed=1 -max_total_time="$seconds" -timeout=10 \
  -max_len=4096 -dict=fuzz/json.dict -artifact_prefix=build/fuzz/ -print_final_stats=1 \
  build/fuzz/corpus fuzz/corpus
# The logo's JPEG header scan: small inputs, so a short run covers it.
rm -rf build/fuzz/jpeg_corpus && mkdir -p build/fuzz/jpeg_corpus
ASAN_OPTIONS=detect_leaks=1 ./build/fuzz/jpeg_size_fuzz -seed=1 -max_total_time="${JPEG_FUZZ_SECONDS:-15}" -timeout=10 \
  -max_len=512 -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/jpeg_corpus fuzz/jpeg_corpus
