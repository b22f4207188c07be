#!/usr/bin/env bash
# Fails when a source file includes a layer its own layer may not depend on. Layers, lowest
# first: core, domain, then storage / render / payments / deliver side by side, service, api.
# A file may include its own layer and those below it, except that render, payments and
# deliver never include storage, and api includes no storage header but storage/pool.hpp
# (which the application state carries) and no deliver header.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    core) echo 0 ;;
    domain) echo 1 ;;
    storage | render | payments | deliver) echo 2 ;;
    service) echo 3 ;;
    api) echo 4 ;;
    *) echo -1 ;;
  esac
}

failures=0
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  own=$(rank "$layer")
  [ "$own" -ge 0 ] || continue
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    included=${target%%/*}
    [ "$included" != "$target" ] || continue
    theirs=$(rank "$included")
    [ "$theirs" -ge 0 ] || continue
    bad=""
    if [ "$theirs" -gt "$own" ]; then
      bad="a layer above $layer"
    elif [ "$own" -eq 2 ] && [ "$layer" != storage ] && [ "$included" = storage ]; then
      bad="storage from $layer"
    elif [ "$layer" = api ] && [ "$included" = storage ] && [ "$target" != storage/pool.hpp ]; then
      bad="storage from api"
    elif [ "$layer" = api ] && [ "$included" = deliver ]; then
      bad="deliver from api"
    fi
    if [ -n "$bad" ]; then
      echo "$file includes $target: $bad" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -name '*.cpp' -o -name '*.hpp' | sort)

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) across the layer order" >&2
  exit 1
fi
echo "check-layers: every include follows the layer order"
