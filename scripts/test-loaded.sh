#!/usr/bin/env bash
# Runs scripts/test.sh on two cores that six busy loops keep busy, as on a loaded CI machine:
# a test that times the clock instead of waiting on its condition fails here.
#   scripts/test-loaded.sh [-c CORES] [-p PHASES] [-- CTest arguments...]
# CORES: a taskset list (default 0,1, or $TARNWICK_LOAD_CORES). PHASES: test.sh's phase keys,
# a comma list of tests, pulse, pipewire and tidy (default all).
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${TARNWICK_LOAD_CORES:-0,1}
while getopts c:p: opt; do
  case $opt in
    c) cores=$OPTARG ;;
    p) export TARNWICK_TEST_PHASES=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

busy=()
cleanup() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
for _ in 1 2 3 4 5 6; do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=($!)
done
echo "== six busy loops on cores $cores (pids ${busy[*]}) =="
start=$SECONDS
status=0
taskset -c "$cores" scripts/test.sh "$@" || status=$?
echo "== loaded run on cores $cores: $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s, exit $status =="
exit "$status"
