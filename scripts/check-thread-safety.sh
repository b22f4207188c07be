#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the translation units below src/ that see the annotated
# mutex, with the flags of a clang build's compile_commands.json (default build/fuzz, which
# scripts/fuzz.sh configures):
# a syntax-only pass, no code generated, only -Wthread-safety reported, and any finding fails.
# Every clang build runs the same analysis as it compiles (CMakeLists.txt), so CI, whose test
# build is clang's, does not call this; it is the quick check for a gcc build.
# Usage: scripts/check-thread-safety.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
db="${1:-build/fuzz}/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "no $db: configure a clang build first (scripts/fuzz.sh does)" >&2
  exit 2
fi

# Only a file that sees core/mutex.hpp can hold or use an annotated capability: the headers that
# include it, directly or through other headers, and then the translation units that include
# any of them (or it) are the ones checked.
patterns="$(mktemp)"
list="$(mktemp)"
trap 'rm -f "$patterns" "$list"' EXIT
seen="core/mutex.hpp"
while :; do
  printf '#include "%s"\n' $seen >"$patterns"
  next="$( (echo core/mutex.hpp; { grep -rlF -f "$patterns" src --include='*.hpp' || true; } | sed 's|^src/||') | sort -u)"
  [ "$next" = "$seen" ] && break
  seen="$next"
done
sees_mutex() { grep -qF -f "$patterns" "$1"; }

# CMake writes one "directory", "command", "file" triple per translation unit, the command
# shell-quoted inside a JSON string (only \" and \\ escaped).
directory="" command=""
while IFS= read -r line; do
  case "$line" in
    *'"directory": "'*) directory="${line#*\"directory\": \"}" directory="${directory%\",}" ;;
    *'"command": "'*)
      command="${line#*\"command\": \"}" command="${command%\",}"
      command="${command//\\\\/$'\x01'}" command="${command//\\\"/\"}" command="${command//$'\x01'/\\}"
      ;;
    *'"file": "'*)
      file="${line#*\"file\": \"}" file="${file%\",}" file="${file%\"}"
      case "$file" in
        "$root"/src/*)
          sees_mutex "$file" || continue
          # A compiler launcher (ccache) in front would only get in the way of a syntax-only run,
          # and so would a precompiled header that the build may not have made yet.
          command="${command#*ccache }"
          command="$(sed -E 's/ -Winvalid-pch -Xclang -include-pch -Xclang [^ ]+ -Xclang -include -Xclang [^ ]+//' <<<"$command")"
          printf 'cd %q && %s -fsyntax-only -Wno-everything -Wthread-safety -Werror=thread-safety\n' \
            "$directory" "$command" >>"$list"
          ;;
      esac
      ;;
  esac
done <"$db"

count="$(wc -l <"$list")"
if [ "$count" -eq 0 ]; then
  echo "no translation unit below src/ in $db" >&2
  exit 2
fi
echo "== thread-safety analysis over $count translation units"
xargs -d '\n' -n 1 -P "$(nproc)" sh -c <"$list"
echo "== thread-safety analysis: no finding"
