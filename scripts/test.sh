#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds, starts a private
# PulseAudio server and runs CTest against it; then runs the sound server tests once more
# against a private PipeWire server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
scripts/with-pulse.sh ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
if [ -x scripts/with-pipewire.sh ]; then
  echo "== sound server tests against PipeWire =="
  scripts/with-pipewire.sh ctest --test-dir build --output-on-failure -L sound-server "$@"
fi
