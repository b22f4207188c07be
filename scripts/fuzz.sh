#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer) and runs each from its
# seed corpus for FUZZ_SECONDS seconds (default 20, so the three take about 60 s) with a
# fixed seed, so that runs repeat:
#   body_reader_fuzz  request readers (fuzz/corpus): fails on any crash, leak, refusal of the
#                     wrong shape, or record that does not read back what it wrote;
#   mt940_fuzz        MT940 statements (fuzz/mt940_corpus) and
#   camt_fuzz         CAMT.053 statements (fuzz/camt_corpus): fail on any crash or leak, an
#                     error other than the malformed key, a line without bank reference, or
#                     a second read that differs.
# A failing input is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKESTRUNE_TESTS=OFF -DKESTRUNE_FUZZ=ON \
  -DKESTRUNE_WERROR=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target body_reader_fuzz mt940_fuzz camt_fuzz

# target, seed corpus, dictionary, longest input
run() {
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  local scratch="build/fuzz/corpus-$1"
  rm -rf "$scratch" && mkdir -p "$scratch"
  echo "== $1 for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "./build/fuzz/$1" -seed=1 -max_total_time="$seconds" -timeout=10 \
    -max_len="$4" -dict="$3" -artifact_prefix=build/fuzz/ -print_final_stats=1 "$scratch" "$2"
}
run body_reader_fuzz fuzz/corpus fuzz/json.dict 4096
run mt940_fuzz fuzz/mt940_corpus fuzz/mt940.dict 4096
run camt_fuzz fuzz/camt_corpus fuzz/camt.dict 4096
