#!/usr/bin/env bash
# The README's back-up and restore, run as written against the real server while clients write:
# each copy opens, passes SQLite's integrity check and holds every write answered before the
# copy began; a server started on the restored copy with the kept key still opens its sealed
# connector credentials (a fake provider on 127.0.0.1 checks them), and one started on the
# copy without the key cannot.
#
#   backup_test.sh <kestrune binary> <kestrune_fake_peer binary>
set -euo pipefail
server_bin=$1
peer_bin=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-backup.XXXXXX")
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2 && tail -n 20 "$log" >&2; done
  exit 1
}

# The server in directory $1 on its default database (data/kestrune.db, the key beside it),
# in single-user mode; sets server_pid and base once it answers.
start_server() {
  local dir=$1 port
  port=$("$peer_bin" free-port)
  (cd "$dir" && exec env KESTRUNE_PORT="$port" KESTRUNE_SINGLE_USER=1 NOLT_MANIFEST_DIR="$work/nolt" NO_COLOR=1 \
    "$server_bin" >>"$work/server.log" 2>&1) &
  server_pid=$!
  started+=("$server_pid")
  base="http://127.0.0.1:$port/api/v1"
  for _ in $(seq 300); do
    curl -sf "$base/health" >/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || fail "the server in $dir stopped"
    sleep 0.1
  done
  fail "the server in $dir did not answer"
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
}
post() {
  local body='{}'
  [ $# -lt 2 ] || body=$2
  curl -sf -X POST "$base$1" -H 'Content-Type: application/json' -d "$body"
}

# A Mollie connector whose key only the fake provider knows, stored sealed.
"$peer_bin" serve "$work/peer.port" "Bearer live_kept_key" >"$work/peer.log" 2>&1 &
started+=("$!")
for _ in $(seq 100); do [ -s "$work/peer.port" ] && break; sleep 0.05; done
[ -s "$work/peer.port" ] || fail "the fake provider did not start"
peer="http://127.0.0.1:$(cat "$work/peer.port")"

cd "$work"
mkdir -p data
start_server "$work"
id=$(post /integrations "{\"provider\":\"mollie\",\"name\":\"Mollie\",\"config\":{\"api_base\":\"$peer\"},
  \"credentials\":{\"api_key\":\"live_kept_key\"}}" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
[ -n "$id" ] || fail "no connector"
[ "$(post "/integrations/$id/test")" = '{"status":"ok"}' ] || fail "the connector test failed before the back-up"
# Some 2 MB of logo, so that the copies take SQLite a few hundred pages.
head -c 2000000 /dev/urandom >logo.png
curl -sf -X POST "$base/branding/logo" -H 'Content-Type: image/png' --data-binary @logo.png >/dev/null ||
  fail "no logo"

# Four clients write relations; each name is noted once the server has answered it.
clients=()
for c in 1 2 3 4; do
  (
    n=0
    while [ ! -e "$work/stop" ]; do
      n=$((n + 1))
      if post /relations "{\"name\":\"c$c-$n\"}" >/dev/null; then echo "c$c-$n" >>"$work/acked-$c"; fi
    done
  ) &
  clients+=("$!")
  started+=("$!")
done
answered() { cat "$work"/acked-* 2>/dev/null | wc -l; }
for _ in $(seq 600); do [ "$(answered)" -ge 100 ] && break; sleep 0.05; done
[ "$(answered)" -ge 100 ] || fail "the clients' writes are not answered"

# The README's commands, while the clients write; what was answered before each began must be in it.
umask 077
mkdir -p backup
cat acked-* >before-vacuum
sqlite3 data/kestrune.db "VACUUM INTO 'backup/kestrune-2026-03-02.db'"
cat acked-* >before-pages
sqlite3 data/kestrune.db ".backup 'backup/kestrune-pages.db'"
cat acked-* >after-pages
cp data/secret.key backup/secret.key
touch stop
for pid in "${clients[@]}"; do wait "$pid"; done

for copy in vacuum:backup/kestrune-2026-03-02.db pages:backup/kestrune-pages.db; do
  name=${copy%%:*} file=${copy#*:}
  [ "$(sqlite3 "$file" 'PRAGMA integrity_check')" = ok ] || fail "$file fails the integrity check"
  sqlite3 "$file" 'SELECT name FROM relations' | sort >"in-$name"
  missing=$(sort "before-$name" | comm -23 - "in-$name" | wc -l)
  [ "$missing" -eq 0 ] || fail "$file misses $missing of $(wc -l <"before-$name") answered writes"
done
[ "$(stat -c %a backup/kestrune-2026-03-02.db)" = 600 ] || fail "the copy is readable by others"

# The disk is lost with the key; the README's restore puts the copy and the kept key back.
stop_server
rm data/secret.key
mkdir -p data/replaced
mv data/kestrune.db* data/replaced/
cp backup/kestrune-2026-03-02.db data/kestrune.db
cp backup/secret.key data/secret.key
start_server "$work"
[ "$(post "/integrations/$id/test")" = '{"status":"ok"}' ] || fail "the restored server cannot use its sealed key"
stop_server

# The same copy without its key: the sealed key cannot be opened.
mkdir -p keyless/data
cp backup/kestrune-2026-03-02.db keyless/data/kestrune.db
start_server "$work/keyless"
answer=$(curl -s -X POST "$base/integrations/$id/test")
[ "$answer" = '{"error_key":"error.connector.test_failed"}' ] || fail "without its key the copy answered $answer"
stop_server
echo "back-up and restore: ok ($(wc -l <before-vacuum) writes answered before the first copy," \
  "$(($(wc -l <after-pages) - $(wc -l <before-vacuum))) while the two were made)"
