#!/usr/bin/env bash
# Runs a Windows test program under Wine with a private PostgreSQL server of its own on
# 127.0.0.1 (Wine's libpq has no Unix sockets here): initdb into a temporary folder, the port
# in CPORT_TEST_PG_PORT, the server stopped and the folder removed at the end. As root the
# server runs as postgres (it refuses root).
#   win32_pg_server.sh PROGRAM [ARGS...]
set -uo pipefail
pg=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -n1)
[ -n "$pg" ] || { echo "no PostgreSQL server installed (postgresql)" >&2; exit 1; }
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/pg-wine.XXXXXX")
started=0
cleanup() {
  [ $started = 1 ] && as_pg "$pg/pg_ctl" stop -D "$dir/data" -m immediate >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP
mkdir -p "$dir/data"
if [ "$(id -u)" = 0 ]; then chown postgres "$dir/data"; chmod 755 "$dir"; fi
as_pg "$pg/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
  { cat "$dir/initdb.log" >&2; exit 1; }
# A free port: the kernel's pick, let go just before the server takes it; another program may
# take it in between, so a few picks.
for attempt in 1 2 3; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if as_pg "$pg/pg_ctl" start -w -D "$dir/data" -l "$dir/data/server.log" \
       -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories='' -c fsync=off" >/dev/null 2>&1; then
    started=1
    break
  fi
done
[ $started = 1 ] || { cat "$dir/data/server.log" >&2; exit 1; }
export CPORT_TEST_PG_PORT=$port
"$@"
