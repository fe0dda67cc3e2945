#!/usr/bin/env bash
# Runs a command as a busy 2-core CI machine would: pinned to CPUS (default 0,1) while stress-ng keeps
# those cores busy and scripts/pty-churn.py opens and closes a pty every 50 ms beside it.
#   scripts/loaded.sh ctest -j2 -E chaos --timeout 300     (in a build folder)
# STRESS=0 leaves out stress-ng, CHURN=0 the pty churner. The command's status is the script's; the
# churner's findings (a pty of its own written to by another program) go to standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cpus=${CPUS:-0,1}
need=()
command -v taskset >/dev/null || need+=(util-linux)
[ "${STRESS:-1}" = 0 ] || command -v stress-ng >/dev/null || need+=(stress-ng)
[ "${CHURN:-1}" = 0 ] || [ -x /usr/bin/python3 ] || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}" >&2
fi
pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop EXIT
if [ "${STRESS:-1}" != 0 ]; then
  n=$(taskset -c "$cpus" nproc)
  taskset -c "$cpus" stress-ng --cpu "$n" --cpu-load 100 --quiet &
  pids+=($!)
fi
if [ "${CHURN:-1}" != 0 ]; then
  taskset -c "$cpus" /usr/bin/python3 "$here/pty-churn.py" 50 &
  pids+=($!)
fi
status=0
taskset -c "$cpus" "$@" || status=$?
exit "$status"
