#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer + AddressSanitizer, optimised, line tables only: all
# a report needs) and runs each from its seed corpus with a fixed seed, so that runs repeat; the
# runs take about 95 s in all:
#   body_reader_fuzz  request readers (fuzz/corpus), FUZZ_SECONDS (default 20): fails on any
#                     crash, leak, refusal of the wrong shape, or record that does not read
#                     back what it wrote;
#   jpeg_size_fuzz    the logo's JPEG header scan (fuzz/jpeg_corpus), JPEG_FUZZ_SECONDS
#                     (default 15): small inputs, so a short run covers it;
#   mt940_fuzz        MT940 statements (fuzz/mt940_corpus) and
#   camt_fuzz         CAMT.053 statements (fuzz/camt_corpus), FUZZ_SECONDS each: fail on any
#                     crash or leak, an error other than the malformed key, a line without
#                     bank reference, or a second read that differs;
#   provider_answer_fuzz  shop, till and payment provider answers (fuzz/provider_corpus),
#                     FUZZ_SECONDS: fails on any crash or leak, or an item that is neither
#                     well-formed nor marked as left aside.
# A failing input is left in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DKESTRUNE_TESTS=OFF -DKESTRUNE_FUZZ=ON \
  -DKESTRUNE_WERROR=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target body_reader_fuzz jpeg_size_fuzz mt940_fuzz camt_fuzz \
  provider_answer_fuzz

# target, seed corpus, seconds, longest input, further libFuzzer options
run() {
  local target="$1" seeds="$2" time="$3" max_len="$4"
  shift 4
  # New inputs go to a scratch directory; the committed seeds stay as they are.
  local scratch="build/fuzz/corpus-$target"
  rm -rf "$scratch" && mkdir -p "$scratch"
  echo "== $target for ${time}s"
  ASAN_OPTIONS=detect_leaks=1 "./build/fuzz/$target" -seed=1 -max_total_time="$time" -timeout=10 \
    -max_len="$max_len" -artifact_prefix=build/fuzz/ -print_final_stats=1 "$@" "$scratch" "$seeds"
}
run body_reader_fuzz fuzz/corpus "$seconds" 4096 -dict=fuzz/json.dict
run jpeg_size_fuzz fuzz/jpeg_corpus "${JPEG_FUZZ_SECONDS:-15}" 512
run mt940_fuzz fuzz/mt940_corpus "$seconds" 4096 -dict=fuzz/mt940.dict
run camt_fuzz fuzz/camt_corpus "$seconds" 4096 -dict=fuzz/camt.dict
run provider_answer_fuzz fuzz/provider_corpus "$seconds" 4096 -dict=fuzz/json.dict
