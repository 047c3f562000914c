# Database servers the tests talk to. Sourced by scripts/test.sh, which calls
# services_start before ctest and services_stop when it ends. Each server is a
# throw-away instance in a temporary folder; tests learn where it is from an
# environment variable and skip only when that variable is absent.

# PostgreSQL: a fresh cluster listening on a Unix socket in its own folder only, so it
# never clashes with another server on the machine. Exports TRELK_PG_CONNECTION.
pg_start() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ -z "$bin" ]; then
    echo "PostgreSQL server binaries not found" >&2
    return 1
  fi
  TRELK_PG_DIR=$(mktemp -d /tmp/trelk-pg.XXXXXX)
  local as_owner=()
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root.
    chown postgres: "$TRELK_PG_DIR"
    as_owner=(runuser -u postgres --)
  fi
  "${as_owner[@]}" "$bin/initdb" -D "$TRELK_PG_DIR/data" -A trust -U postgres -E UTF8 >"$TRELK_PG_DIR/initdb.log" 2>&1
  "${as_owner[@]}" "$bin/pg_ctl" -D "$TRELK_PG_DIR/data" -l "$TRELK_PG_DIR/server.log" -w \
    -o "-k $TRELK_PG_DIR -c listen_addresses='' -F" start >/dev/null
  "${as_owner[@]}" "$bin/createdb" -h "$TRELK_PG_DIR" -U postgres trelk_test
  TRELK_PG_BIN=$bin
  export TRELK_PG_CONNECTION="host=$TRELK_PG_DIR user=postgres dbname=trelk_test"
}

pg_stop() {
  [ -n "${TRELK_PG_DIR:-}" ] || return 0
  local as_owner=()
  [ "$(id -u)" -eq 0 ] && as_owner=(runuser -u postgres --)
  "${as_owner[@]}" "$TRELK_PG_BIN/pg_ctl" -D "$TRELK_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$TRELK_PG_DIR"
  unset TRELK_PG_DIR TRELK_PG_CONNECTION
}

services_start() {
  pg_start
}

services_stop() {
  pg_stop
}
