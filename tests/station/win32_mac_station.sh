#!/usr/bin/env bash
# mac-station.exe under Wine against devsim (a Linux program) on a pty that the prefix's
# COM23 links to: devices programmed with the record on and CR LF trigger lines, a restored
# mac.txt refused, a station killed mid-send whose address never goes out again, SIGINT
# taken as Ctrl-C, a TLS connection string and a picture label refused at start, and a ledger
# on the server win32_pg_server.sh started.
#   win32_pg_server.sh win32_mac_station.sh MAC-STATION.EXE DEVSIM
# Everything it makes (devsim, the link, the folder) goes with its end.
set -uo pipefail
: "${WINEPREFIX:?the Wine prefix of the build}"
exe=$1 devsim=$2
wine=/usr/lib/wine/wine64
dir=$(mktemp -d "${TMPDIR:-/tmp}/mac-station-wine.XXXXXX")
link=$WINEPREFIX/dosdevices/com23
sim=
cleanup() {
  [ -n "$sim" ] && { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; }
  rm -f "$link"
  rm -rf "$dir"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP
export WINEDEBUG=-all LD_PRELOAD=${CPORT_WINE_MODEM_SHIM:-}
fail() { echo "FAIL: $*" >&2; for f in "$dir"/*.out "$dir"/*.err; do [ -e "$f" ] && { echo "== $f"; cat "$f"; }; done >&2; exit 1; }

# A devsim of its own for each run, its pty behind COM23.
start_devsim() {
  [ -n "$sim" ] && { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; }
  rm -f "$dir/sim.out"
  "$devsim" --no-banner --log "$dir/got.log" "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim=$!
  for _ in $(seq 300); do [ -s "$dir/sim.out" ] && break; sleep 0.1; done
  local pty
  pty=$(head -n1 "$dir/sim.out")
  [ -e "$pty" ] || fail "devsim gave no pty"
  ln -sfn "$pty" "$link"
}
# mac-station.exe with standard input from a file; its exit status in $rc.
run() {
  local input=$1; shift
  "$wine" "$exe" --port COM23 --mac-file "$dir/mac.txt" "$@" <"$input" >"$dir/run.out" 2>"$dir/run.err"
  rc=$?
}
events() { tail -n +2 "$dir/mac-record.csv" | cut -d, -f4,5 | tr '\n' ' '; }

printf '001122000000;config' >"$dir/mac.txt"
cp "$dir/mac.txt" "$dir/backup.txt"

# Three devices, each triggered by an empty CR LF line; a device takes the file's 19 bytes.
start_devsim --length 19
printf '\r\n\r\n\r\n' >"$dir/three.in"
run "$dir/three.in" --count 3
[ $rc -eq 0 ] || fail "three devices: exit $rc"
[ "$(grep -c '"address"' "$dir/run.out")" -eq 3 ] || fail "three devices: not three JSON lines"
grep -q $'\r' "$dir/run.out" && fail "a JSON line ends in CR LF"
[ "$(cat "$dir/mac.txt")" = "001122000003;config" ] || fail "mac.txt did not move on by three"
[ "$(sort "$dir/got.log" | uniq -d | wc -l)" -eq 0 ] || fail "an address went out twice"
[ "$(events)" = "001122000000,reserved 001122000000,sent 001122000001,reserved 001122000001,sent 001122000002,reserved 001122000002,sent " ] ||
  fail "the record: $(events)"

# The backup put back: nothing of it goes out again.
cp "$dir/backup.txt" "$dir/mac.txt"
printf '\r\n' >"$dir/one.in"
run "$dir/one.in" --count 1
[ $rc -ne 0 ] || fail "a restored mac.txt was used"
grep -q "possibly in a device" "$dir/run.err" || fail "the refusal does not say why"
[ "$(wc -l <"$dir/got.log")" -eq 3 ] || fail "a restored mac.txt sent something"
printf '001122000003;config' >"$dir/mac.txt"

# Killed while its data goes out to a device that answers and then reads no more (far more
# data than a pty holds): the next run settles the address and goes on from the next one.
[ -n "$sim" ] && { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; sim=; }
python3 -c '
import os, sys, time
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
got = b""
while b"S" not in got: got += os.read(master, 1)
os.write(master, b"R")
taken = 0
while taken < 1000: taken += len(os.read(master, 1000 - taken))
print("stalled", flush=True)
while True: time.sleep(60)
' >"$dir/stall.out" &
sim=$!
for _ in $(seq 300); do [ -s "$dir/stall.out" ] && break; sleep 0.1; done
ln -sfn "$(head -n1 "$dir/stall.out")" "$link"
{ printf '001122000003;'; head -c 1048576 /dev/zero | tr '\0' x; } >"$dir/mac.txt"
mkfifo "$dir/hold.in"
"$wine" "$exe" --port COM23 --mac-file "$dir/mac.txt" --count 1 --timeout 60000 <"$dir/hold.in" >"$dir/kill.out" 2>"$dir/kill.err" &
station=$!
exec 7>"$dir/hold.in"
printf '\r\n' >&7
for _ in $(seq 600); do grep -q stalled "$dir/stall.out" && break; sleep 0.1; done
grep -q stalled "$dir/stall.out" || fail "the stalled device got no data"
kill -KILL "$station"
wait "$station" 2>/dev/null
exec 7>&-
grep -q '001122000003,reserved' "$dir/mac-record.csv" || fail "the killed run reserved nothing"
start_devsim --length 1048589
run "$dir/one.in" --count 1
[ $rc -eq 0 ] || fail "after the kill: exit $rc"
events | grep -q "001122000003,reserved 001122000003,failed 001122000004,reserved 001122000004,sent" ||
  fail "after the kill: $(events)"
grep -q 001122000003 "$dir/got.log" && fail "the killed run's address went out again"

# SIGINT (Wine makes it Ctrl-C) while the station waits for a trigger.
rm -f "$dir/hold.in"
mkfifo "$dir/hold.in"
"$wine" "$exe" --port COM23 --mac-file "$dir/mac.txt" <"$dir/hold.in" >"$dir/int.out" 2>"$dir/int.err" &
station=$!
exec 7>"$dir/hold.in"
for _ in $(seq 300); do grep -q "open" "$dir/int.err" 2>/dev/null && break; sleep 0.1; done
kill -INT "$station"
for _ in $(seq 300); do kill -0 "$station" 2>/dev/null || break; sleep 0.1; done
kill -0 "$station" 2>/dev/null && { kill -KILL "$station"; fail "SIGINT did not stop it"; }
wait "$station"
status=$?
exec 7>&-
[ $status -eq 0 ] && grep -q "stopped by SIGINT" "$dir/int.err" || fail "SIGINT: exit $status"

# Refused at start, exit 2, saying why.
run "$dir/one.in" --ledger "host=127.0.0.1 sslmode=require"
[ $rc -eq 2 ] && grep -q "TLS" "$dir/run.err" || fail "sslmode=require: exit $rc"
run "$dir/one.in" --label "png:$dir"
[ $rc -eq 2 ] && grep -q "zpl:HOST" "$dir/run.err" || fail "png labels: exit $rc"
# A ledger on the local PostgreSQL that win32_pg_server.sh started (over TCP: Wine's libpq
# has no Unix sockets here).
ledger="host=127.0.0.1 port=${CPORT_TEST_PG_PORT:?run by win32_pg_server.sh} dbname=postgres user=postgres"
mkdir -p "$dir/journal"
export MAC_WRITER_JOURNAL_DIR="Z:$dir/journal"
"$wine" "$exe" ledger init line 001122000100 0011220001FF --ledger "$ledger" </dev/null >"$dir/init.out" 2>&1 ||
  fail "ledger init: $(cat "$dir/init.out")"
start_devsim --length 19
: >"$dir/got.log"
printf '001122000000;config' >"$dir/mac.txt"
printf '\r\n\r\n' >"$dir/two.in"
run "$dir/two.in" --count 2 --ledger "$ledger" --range line --station wine1
[ $rc -eq 0 ] || fail "with the ledger: exit $rc"
[ "$(tr '\n' ' ' <"$dir/got.log")" = "001122000100 001122000101 " ] || fail "with the ledger: $(cat "$dir/got.log")"
"$wine" "$exe" ledger status line --ledger "$ledger" </dev/null >"$dir/status.out" 2>&1
grep -q "station wine1: sent 2," "$dir/status.out" || fail "ledger status: $(cat "$dir/status.out")"

echo "mac-station.exe under Wine: all passed"
