#!/usr/bin/env bash
# Fails when a source file includes a layer its own layer may not depend on. Layers, lowest
# first: core, domain, then storage / render / payments / deliver side by side, service, api.
# A file may include its own layer and those below it, except that render, payments and
# deliver never include storage, and api includes no storage header but storage/pool.hpp
# (which the application state carries) and no deliver header.
set -euo pipefail
cd "$(dirname "$0")/.."

# One awk pass over every source below src/ (a process per include line cost most of a minute).
mapfile -t files < <(find src -name '*.cpp' -o -name '*.hpp' | sort)
awk '
  BEGIN {
    rank["core"] = 0; rank["domain"] = 1
    rank["storage"] = 2; rank["render"] = 2; rank["payments"] = 2; rank["deliver"] = 2
    rank["service"] = 3; rank["api"] = 4
  }
  FNR == 1 {
    layer = FILENAME; sub(/^src\//, "", layer); sub(/\/.*/, "", layer)
  }
  !(layer in rank) { nextfile }
  /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
    target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    included = target; sub(/\/.*/, "", included)
    if (included == target || !(included in rank)) next
    own = rank[layer]; theirs = rank[included]; bad = ""
    if (theirs > own) bad = "a layer above " layer
    else if (own == 2 && layer != "storage" && included == "storage") bad = "storage from " layer
    else if (layer == "api" && included == "storage" && target != "storage/pool.hpp") bad = "storage from api"
    else if (layer == "api" && included == "deliver") bad = "deliver from api"
    if (bad != "") {
      print FILENAME " includes " target ": " bad > "/dev/stderr"
      failures++
    }
  }
  END {
    if (failures > 0) {
      print "check-layers: " failures " include(s) across the layer order" > "/dev/stderr"
      exit 1
    }
    print "check-layers: every include follows the layer order"
  }' "${files[@]}"
