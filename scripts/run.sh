#!/usr/bin/env bash
# Sets up (packages, build) and starts Tarnwick. When no sound server answers, a private
# PulseAudio server is started for the session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --target tarnwick tarnwick-record
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tarnwick is a desktop program and needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Start it from a desktop session, or use the headless recorder: build/tarnwick-record --help" >&2
  exit 1
fi
if pactl info >/dev/null 2>&1; then
  exec build/tarnwick "$@"
fi
echo "No sound server answers; starting a private PulseAudio server for this session." >&2
exec scripts/with-pulse.sh build/tarnwick "$@"
