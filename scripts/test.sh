#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds, starts a private
# PulseAudio server and runs CTest against it; then runs the sound server tests once more
# against a private PipeWire server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# Tests that touch the shared sound server (default sink, loaded modules) run one at a time;
# the rest run in parallel.
scripts/with-pulse.sh bash -c 'ctest --test-dir build --output-on-failure -j"$(nproc)" -LE sound-server "$@" &&
  ctest --test-dir build --output-on-failure -L sound-server "$@"' ctest "$@"
if [ -x scripts/with-pipewire.sh ]; then
  echo "== sound server tests against PipeWire =="
  scripts/with-pipewire.sh ctest --test-dir build --output-on-failure -L sound-server "$@"
fi
