#!/usr/bin/env bash
# The demo REST server against the hand-written limit of its entity-set GET
# (../shared/peers/rest-bare: libmicrohttpd, one prepared statement per thread, JSON by hand)
# on two copies of the same SQLite file: requests per second of GET Customer?$top=N with wrk
# (2 threads, 32 connections), side by side through the peers' bench.sh, as a ratio
# demo / limit. Both servers must give the same bytes for the URL, before and after the
# runs, and answer every request with 200; otherwise the benchmark fails. Then the two
# other URLs of the REST benchmark against the Node.js OData peer (../shared/peers/odata-node),
# which must keep their lead; NODE=0 leaves them out.
#   bash bench/Orvid.Server.Limit.Bench.sh [PEER_WORKDIR]
# Needs the Release build of trelk-demo (build/release) and a C compiler with the
# libmicrohttpd and SQLite headers; the peer is compiled into build/release/peers. Env:
# BUILD (build/release: the build folder of the demo), DEMO_THREADS (4), DEMO_PORT (18080),
# BARE_PORT (14005), PEER_PORT (14004), TOP (100), TRELK_SHARED_DIR (the
# shared folder, ../shared), SERVER_CPUS and WRK_CPUS (taskset core lists, e.g. 0-5 and
# 6-7; unset: not pinned) and the variables of the peers' bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
SHARED="${TRELK_SHARED_DIR:-../shared}"
PEERS="$SHARED/peers/odata-node"
BARE_SOURCE="$SHARED/peers/rest-bare/rest-bare.c"
[ -d "$PEERS" ] && [ -f "$BARE_SOURCE" ] ||
  { echo "the peers are expected in $SHARED/peers (set TRELK_SHARED_DIR to the shared folder)" >&2; exit 1; }
PEERS="$(cd "$PEERS" && pwd)"
W="${1:-/tmp/odata-peer}"
DEMO_PORT="${DEMO_PORT:-18080}"; BARE_PORT="${BARE_PORT:-14005}"; PEER_PORT="${PEER_PORT:-14004}"
TOP="${TOP:-100}"; BUILD="${BUILD:-build/release}"
DEMO="$BUILD/demo/trelk-demo"
[ -x "$DEMO" ] || { echo "build trelk-demo first: cmake --build $BUILD --target trelk-demo" >&2; exit 1; }
[ -f "$W/db-serial.sqlite" ] || bash "$PEERS/setup.sh" "$W" 10000

# The peer is built from its source in the build tree, never kept in the repository.
BARE="$BUILD/peers/rest-bare"
if [ ! -x "$BARE" ] || [ "$BARE_SOURCE" -nt "$BARE" ]; then
  mkdir -p "$(dirname "$BARE")"
  cc -O2 -o "$BARE" "$BARE_SOURCE" -lmicrohttpd -lsqlite3 -lpthread
fi

# The command prefix that runs a command on those cores (nothing when CPUS is empty). A
# prefix, not a function, so that $! of a server started in the background is the server.
pinned() { [ -z "$1" ] || printf 'taskset -c %s' "$1"; }

TMP="$(mktemp -d)"
cp "$W/db-serial.sqlite" "$TMP/demo.sqlite"  # one copy each: neither server sees the other's file
cp "$W/db-serial.sqlite" "$TMP/bare.sqlite"
# wrk's connections stand for many clients but all come from 127.0.0.1: the demo serves them
# as it would behind a reverse proxy, without a share per client address (the peer has none).
$(pinned "${SERVER_CPUS:-}") "$DEMO" --database "$TMP/demo.sqlite" --port "$DEMO_PORT" \
  --threads "${DEMO_THREADS:-4}" --connections "${DEMO_THREADS:-4}" --requests-per-address 0 > "$TMP/demo.log" 2>&1 &
DEMO_PID=$!
$(pinned "${SERVER_CPUS:-}") "$BARE" "$BARE_PORT" "$TMP/bare.sqlite" > "$TMP/bare.log" 2>&1 &
BARE_PID=$!
PEER_PID=
trap 'kill $DEMO_PID $BARE_PID $PEER_PID 2>/dev/null; rm -rf "$TMP"' EXIT

PATH_A="/api/Customer?\$top=$TOP"
URL_DEMO="http://127.0.0.1:$DEMO_PORT$PATH_A"; URL_BARE="http://127.0.0.1:$BARE_PORT$PATH_A"
for i in $(seq 1 60); do
  curl -s -o /dev/null "$URL_DEMO" && curl -s -o /dev/null "$URL_BARE" && break
  sleep 1
done

# The same work: byte-identical answers, of a full page of rows.
same_bodies() {
  curl -sf --noproxy '*' "$URL_DEMO" > "$TMP/demo.json" || { echo "the demo did not answer $PATH_A" >&2; return 1; }
  curl -sf --noproxy '*' "$URL_BARE" > "$TMP/bare.json" || { echo "the peer did not answer $PATH_A" >&2; return 1; }
  if ! cmp -s "$TMP/demo.json" "$TMP/bare.json"; then
    echo "the two servers answer $PATH_A differently:" >&2
    diff "$TMP/demo.json" "$TMP/bare.json" | head -20 >&2
    return 1
  fi
  local Rows
  Rows="$(grep -c '"\$id"' "$TMP/demo.json" || true)"
  [ "$Rows" = "$TOP" ] || { echo "expected $TOP rows, the answers hold $Rows" >&2; return 1; }
}
same_bodies
echo "== $PATH_A: $(wc -c < "$TMP/demo.json") identical bytes from both servers"

$(pinned "${WRK_CPUS:-}") "$W/bench.sh" "$URL_DEMO" "$URL_BARE" 2> "$TMP/bench.err" | tee "$TMP/bench.out" | grep -E "^(round|median|ratio)"
cat "$TMP/bench.err" >&2
# Answers other than 2xx and broken connections mean the sides did not do the same work;
# time-outs of wrk's (2 s) only say that a side was slow, which the rates show.
failed_requests() {  # failed_requests ERRFILE
  if grep -q 'Non-2xx' "$1" || grep 'Socket errors' "$1" | grep -qv 'connect 0, read 0, write 0,'; then
    echo "a server failed requests during the runs: the sides did not do the same work" >&2
    return 1
  fi
}
failed_requests "$TMP/bench.err"
same_bodies
echo "(A: the demo, B: the hand-written limit; load average $(cut -d' ' -f1-3 /proc/loadavg))"
[ "${NODE:-1}" = 0 ] && exit 0

# The other two URLs against the Node.js peer, which serves the same rows from db.sqlite.
"$W/run-peer.sh" "$PEER_PORT" > "$TMP/peer.log" 2>&1 &
PEER_PID=$!
for i in $(seq 1 60); do
  curl -s -o /dev/null "http://127.0.0.1:$PEER_PORT/odata/" && break
  sleep 1
done
PAIRS=(
  "Customer?\$top=100&\$filter=City eq 'Berlin'&\$orderby=Name|Customers?\$top=100&\$filter=City eq 'Berlin'&\$orderby=Name"
  "Customer(5)?\$expand=Invoices|Customers(5)?\$expand=Invoices"
)
for PAIR in "${PAIRS[@]}"; do
  echo "== /api/${PAIR%%|*} (A: the demo, B: the Node.js peer)"
  $(pinned "${WRK_CPUS:-}") "$W/bench.sh" "http://127.0.0.1:$DEMO_PORT/api/${PAIR%%|*}" \
    "http://127.0.0.1:$PEER_PORT/odata/${PAIR##*|}" 2> "$TMP/node.err" | grep -E "^(round|median|ratio)"
  cat "$TMP/node.err" >&2
  failed_requests "$TMP/node.err"
done
echo "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
