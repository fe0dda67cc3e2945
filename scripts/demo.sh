#!/usr/bin/env bash
# Shows a whole MAC exchange without hardware: starts the simulated device (devsim) on a
# pty, copies the tool into a temporary folder beside a demo mac.txt, gives it a private
# settings folder whose stored port is the simulated device, and runs it. Press "MAC입력"
# in the window; this console shows what the device received. The window checks each device
# against its console: the simulated devices in turn store their address, store a wrong one,
# and say nothing, so the log and the status bar's last panel show all three results.
# Usage: demo.sh <builddir>
set -euo pipefail
build=${1:?usage: demo.sh <builddir>}
build=$(cd "$build" && pwd)
devsim="$build/tools/devsim"
tool="$build/mac-writer"
[ -x "$devsim" ] && [ -x "$tool" ] || { echo "demo: build mac-writer and devsim first" >&2; exit 1; }

demo=$(mktemp -d "${TMPDIR:-/tmp}/mac-writer-demo.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM

mkfifo "$demo/devsim.out"
"$devsim" --delay 300 --report colon --identity 'DEMO-%n' --behaviour gws >"$demo/devsim.out" &
pids+=($!)
exec 3<"$demo/devsim.out"
read -r -t 10 device <&3 || { echo "demo: devsim did not start" >&2; exit 1; }
# From here on devsim reports each step of the exchange on this console.
sed -u 's/^/devsim: /' <&3 &
pids+=($!)
exec 3<&-

cp "$tool" "$demo/mac-writer"
printf '001122AABBCC\r\nDEMO CONFIG\r\n' >"$demo/mac.txt"

mkdir -p "$demo/config/mac-writer"
cat >"$demo/config/mac-writer/HKEY_LOCAL_MACHINE.reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]
"Port"="${device//\\/\\\\}"
"BaudRate"="57600"
"StopBits"="1"
"DataBits"="8"
"Parity"="None"
"FlowControl"="None"

[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\MacWriter]
"VerifyPattern"="ethaddr=(\\\\S+)"
"IdentifyPattern"="Serial: (\\\\S+)"
"VerifyTimeout"=dword:00000bb8
EOF

echo "demo: simulated device on $device; tool and mac.txt in $demo"
echo "demo: press \"MAC입력\" to program the device; close the window to end the demo"
echo "demo: devices in turn store their address, a wrong one, and nothing (see 설정 (&C) -> 검증 (&V))"
XDG_CONFIG_HOME="$demo/config" "$demo/mac-writer" || true
echo "demo: mac.txt now holds: $(head -c 12 "$demo/mac.txt")"
echo "demo: the production record:"
cat "$demo/mac-record.csv" 2>/dev/null || true
