#!/usr/bin/env bash
# Installs the packages, builds the Release server and starts it on its default database.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KESTRUNE_SKIP_INSTALL:-0}" != "1" ]; then ./scripts/install-deps.sh; fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target kestrune
exec ./build/release/kestrune
