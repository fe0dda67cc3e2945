#!/usr/bin/env bash
# Runs a Windows test program under Wine with two COM ports joined back to back: COM21 and
# COM22 are links in the Wine prefix to two ptys that socat bridges, so that what one port
# sends the other receives. The ports, socat and the links go with the program's end.
#   win32_com_ports.sh PROGRAM [ARGS...]
# CPORT_WINE_MODEM_SHIM names the library of win32_modem_shim.c, loaded into Wine.
set -uo pipefail
: "${WINEPREFIX:?the Wine prefix of the build}"
dir=$(mktemp -d "${TMPDIR:-/tmp}/com-ports.XXXXXX")
links=("$WINEPREFIX/dosdevices/com21" "$WINEPREFIX/dosdevices/com22")
coproc SOCAT { exec socat -d -d pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" 2>&1; }
pid=$SOCAT_PID
cleanup() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "${links[@]}"
  rm -rf "$dir"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP # the links and socat go on these too
# socat says when both ptys are there.
ready=0
while IFS= read -r -t 30 line <&"${SOCAT[0]}"; do
  case "$line" in *"starting data transfer loop"*) ready=1; break ;; esac
done
if [ $ready -ne 1 ]; then
  echo "socat did not make the ports" >&2
  exit 1
fi
ln -sfn "$(readlink -f "$dir/a")" "${links[0]}"
ln -sfn "$(readlink -f "$dir/b")" "${links[1]}"
# Wine's serial layer asks a pty for modem lines it does not have: win32_modem_shim.c answers.
export CPORT_TEST_COM_A=COM21 CPORT_TEST_COM_B=COM22 WINEDEBUG=-all
LD_PRELOAD=${CPORT_WINE_MODEM_SHIM:-} "$(dirname "$0")/../../scripts/wine-run.sh" "$@"
