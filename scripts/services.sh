# Database servers the tests talk to. Sourced by scripts/test.sh, which calls
# services_start before ctest and services_stop when it ends. Each server is a
# throw-away instance in a temporary folder; tests learn where it is from an
# environment variable and skip only when that variable is absent.

# PostgreSQL: a fresh cluster listening on a Unix socket in its own folder only, so it
# never clashes with another server on the machine. Exports TRELK_PG_CONNECTION, and
# TRELK_PG_BIN (the server's binaries) for tests that start a server of their own.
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
  export TRELK_PG_BIN=$bin
  export TRELK_PG_CONNECTION="host=$TRELK_PG_DIR user=postgres dbname=trelk_test"
}

pg_stop() {
  [ -n "${TRELK_PG_DIR:-}" ] || return 0
  local as_owner=()
  [ "$(id -u)" -eq 0 ] && as_owner=(runuser -u postgres --)
  "${as_owner[@]}" "$TRELK_PG_BIN/pg_ctl" -D "$TRELK_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$TRELK_PG_DIR"
  unset TRELK_PG_DIR TRELK_PG_CONNECTION TRELK_PG_BIN
}

# A free TCP port on 127.0.0.1 (asked of the kernel, then released).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Stops a server started by this script: asks it to end, and kills it when it has not
# ended within two seconds (a throw-away instance has nothing to save).
stop_pid() {
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Sets AS_USER to the prefix that runs a command as the server's own user when this
# script runs as root (the servers refuse root or should not have it); empty otherwise.
# setpriv replaces itself with the command, so "$!" of a backgrounded server is its pid.
server_user_prefix() {
  AS_USER=()
  [ "$(id -u)" -eq 0 ] && AS_USER=(setpriv --reuid "$1" --regid "$1" --init-groups --)
  return 0
}

# MariaDB: a fresh data folder, listening on a Unix socket in it only (no networking).
# root logs in without a password through that socket. Exports TRELK_MARIADB_CONNECTION.
mariadb_start() {
  if ! command -v mariadbd >/dev/null; then
    echo "MariaDB server not found" >&2
    return 1
  fi
  TRELK_MARIADB_DIR=$(mktemp -d /tmp/trelk-mariadb.XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown mysql: "$TRELK_MARIADB_DIR"
  server_user_prefix mysql
  "${AS_USER[@]}" mariadb-install-db --no-defaults --datadir="$TRELK_MARIADB_DIR/data" \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve >"$TRELK_MARIADB_DIR/install.log" 2>&1
  "${AS_USER[@]}" mariadbd --no-defaults --datadir="$TRELK_MARIADB_DIR/data" \
    --socket="$TRELK_MARIADB_DIR/mysqld.sock" --skip-networking --pid-file="$TRELK_MARIADB_DIR/mysqld.pid" \
    --log-error="$TRELK_MARIADB_DIR/server.log" --innodb-buffer-pool-size=16M --skip-log-bin >/dev/null 2>&1 &
  TRELK_MARIADB_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -S "$TRELK_MARIADB_DIR/mysqld.sock" ] && break
    sleep 0.1
  done
  if [ ! -S "$TRELK_MARIADB_DIR/mysqld.sock" ]; then
    echo "MariaDB did not start; see $TRELK_MARIADB_DIR/server.log" >&2
    return 1
  fi
  export TRELK_MARIADB_CONNECTION="socket=$TRELK_MARIADB_DIR/mysqld.sock user=root"
}

mariadb_stop() {
  [ -n "${TRELK_MARIADB_DIR:-}" ] || return 0
  [ -n "${TRELK_MARIADB_PID:-}" ] && stop_pid "$TRELK_MARIADB_PID"
  rm -rf "$TRELK_MARIADB_DIR"
  unset TRELK_MARIADB_DIR TRELK_MARIADB_PID TRELK_MARIADB_CONNECTION
}

# Firebird 3: a server with its own root folder (configuration, lock and temporary
# folders, security database with a SYSDBA of a fresh random password) on 127.0.0.1 and
# a free port. Tests create their databases in the instance's db folder. Exports
# TRELK_FIREBIRD_CONNECTION naming a database file there, the user and the password.
firebird_start() {
  local home
  home=$(ls -d /usr/lib/*/firebird/3.0 2>/dev/null | head -1)
  if [ -z "$home" ] || [ ! -x /usr/sbin/firebird ]; then
    echo "Firebird 3 server not found" >&2
    return 1
  fi
  TRELK_FIREBIRD_DIR=$(mktemp -d /tmp/trelk-firebird.XXXXXX)
  local dir=$TRELK_FIREBIRD_DIR port password f
  mkdir -p "$dir/root" "$dir/lock" "$dir/tmp" "$dir/db"
  for f in UDF intl lib plugins firebird.msg plugins.conf fbtrace.conf; do ln -s "$home/$f" "$dir/root/$f"; done
  port=$(free_port)
  cat >"$dir/root/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
AuthServer = Srp
UserManager = Srp
SecurityDatabase = $dir/security3.fdb
CONF
  echo "security.db = $dir/security3.fdb" >"$dir/root/databases.conf"
  [ "$(id -u)" -eq 0 ] && chown -R firebird: "$dir"
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  server_user_prefix firebird
  local env=(env FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp")
  # The security database is made without a server (embedded), then the server starts.
  printf "create database '%s';\ncreate user SYSDBA password '%s' using plugin Srp;\ncommit;\nquit;\n" \
    "$dir/security3.fdb" "$password" | "${AS_USER[@]}" "${env[@]}" isql-fb -q -user SYSDBA >"$dir/setup.log" 2>&1
  "${AS_USER[@]}" "${env[@]}" /usr/sbin/firebird >"$dir/server.log" 2>&1 &
  TRELK_FIREBIRD_PID=$!
  local i
  for i in $(seq 1 100); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "Firebird did not start; see $dir/server.log" >&2
    return 1
  fi
  export TRELK_FIREBIRD_CONNECTION="database=127.0.0.1/$port:$dir/db/trelk_test.fdb user=SYSDBA password=$password"
}

firebird_stop() {
  [ -n "${TRELK_FIREBIRD_DIR:-}" ] || return 0
  # The Firebird server does not end on SIGTERM alone.
  [ -n "${TRELK_FIREBIRD_PID:-}" ] && stop_pid "$TRELK_FIREBIRD_PID"
  rm -rf "$TRELK_FIREBIRD_DIR"
  unset TRELK_FIREBIRD_DIR TRELK_FIREBIRD_PID TRELK_FIREBIRD_CONNECTION
}

services_start() {
  pg_start
  mariadb_start
  firebird_start
}

services_stop() {
  firebird_stop
  mariadb_stop
  pg_stop
}
