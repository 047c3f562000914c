#!/usr/bin/env bash
# The demo REST server against a mainstream Node.js OData server on the same SQLite data
# (../shared/peers/odata-node): requests per second with wrk (2 threads, 32 connections) for
# three URLs side by side, and the CPU cores each server used while it was measured.
#   bash bench/Orvid.Server.Bench.sh [PEER_WORKDIR]
# Needs the Release build of trelk-demo (build/release). Env: DEMO_THREADS (4), DEMO_PORT
# (18080), PEER_PORT (14004), DURATION (10s), TRELK_SHARED_DIR (the shared folder, ../shared)
# and the variables of the peer's bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
PEERS="${TRELK_SHARED_DIR:-../shared}/peers/odata-node"
[ -d "$PEERS" ] || { echo "the peer server is expected in $PEERS (set TRELK_SHARED_DIR to the shared folder)" >&2; exit 1; }
PEERS="$(cd "$PEERS" && pwd)"
W="${1:-/tmp/odata-peer}"
DEMO_PORT="${DEMO_PORT:-18080}"; PEER_PORT="${PEER_PORT:-14004}"; DURATION="${DURATION:-10s}"
DEMO=build/release/demo/trelk-demo
[ -x "$DEMO" ] || { echo "build trelk-demo first: cmake --build build/release --target trelk-demo" >&2; exit 1; }
[ -f "$W/db-serial.sqlite" ] || bash "$PEERS/setup.sh" "$W" 10000

TMP="$(mktemp -d)"
cp "$W/db-serial.sqlite" "$TMP/demo.sqlite"  # the demo's driver reads dates as day serials
"$DEMO" --database "$TMP/demo.sqlite" --port "$DEMO_PORT" --threads "${DEMO_THREADS:-4}" \
  --connections "${DEMO_THREADS:-4}" > "$TMP/demo.log" 2>&1 &
DEMO_PID=$!
"$W/run-peer.sh" "$PEER_PORT" > "$TMP/peer.log" 2>&1 &
PEER_PID=$!
trap 'kill $DEMO_PID $PEER_PID 2>/dev/null; rm -rf "$TMP"' EXIT
for i in $(seq 1 60); do
  curl -s -o /dev/null "http://127.0.0.1:$DEMO_PORT/api/" && curl -s -o /dev/null "http://127.0.0.1:$PEER_PORT/odata/" && break
  sleep 1
done

# The process (and its children) that listens on a port.
listener() { ss -ltnpH "sport = :$1" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2; }
# CPU seconds (user + system) a process has used so far.
cpu() { awk -v t="$(getconf CLK_TCK)" '{print ($14 + $15) / t}' "/proc/$1/stat"; }
# Cores a server used while wrk ran one URL on it for DURATION.
cores() {
  local pid="$1" url="$2" before after start end
  before="$(cpu "$pid")"; start="$(date +%s.%N)"
  wrk -t2 -c32 -d"$DURATION" "$url" > /dev/null
  end="$(date +%s.%N)"; after="$(cpu "$pid")"
  awk -v a="$after" -v b="$before" -v s="$start" -v e="$end" 'BEGIN {printf "%.2f", (a - b) / (e - s)}'
}

DEMO_LISTENER="$(listener "$DEMO_PORT")"; PEER_LISTENER="$(listener "$PEER_PORT")"
DEMO_BASE="http://127.0.0.1:$DEMO_PORT/api"; PEER_BASE="http://127.0.0.1:$PEER_PORT/odata"
PAIRS=(
  "Customer?\$top=100|Customers?\$top=100"
  "Customer?\$top=100&\$filter=City eq 'Berlin'&\$orderby=Name|Customers?\$top=100&\$filter=City eq 'Berlin'&\$orderby=Name"
  "Customer(5)?\$expand=Invoices|Customers(5)?\$expand=Invoices"
)
for PAIR in "${PAIRS[@]}"; do
  A="$DEMO_BASE/${PAIR%%|*}"; B="$PEER_BASE/${PAIR##*|}"
  echo "== ${PAIR%%|*}"
  "$W/bench.sh" "$A" "$B" | tail -3
  ENC() { local u="$1"; u="${u// /%20}"; u="${u//\'/%27}"; printf '%s' "$u"; }
  echo "cores used: demo $(cores "$DEMO_LISTENER" "$(ENC "$A")"), peer $(cores "$PEER_LISTENER" "$(ENC "$B")")"
done
