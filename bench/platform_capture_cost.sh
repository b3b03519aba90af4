#!/usr/bin/env bash
# Prints the capture library's CPU time per second of audio and its buffer's memory at the
# bound, on a private PulseAudio server and on a private PipeWire server.
#   bench/platform_capture_cost.sh [build dir] [seconds of audio]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-30}
program=$build/bench/tarnwick_platform_capture_cost
echo "== PulseAudio =="
"$root/scripts/with-pulse.sh" "$program" "$seconds"
echo "== PipeWire =="
"$root/scripts/with-pipewire.sh" "$program" "$seconds"
