#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest (the cross build's emulator). Wine's own
# service processes, started by the first program, would hold on to any pipe they inherit
# and keep ctest waiting: the program writes to a file instead, shown once it ends.
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
/usr/lib/wine/wine64 "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
