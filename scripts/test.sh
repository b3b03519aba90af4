#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds, starts a private
# PulseAudio server and runs CTest against it; then runs the sound server tests once more
# against a private PipeWire server, and clang-tidy's bug-finding checks on the product code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
extra=("$@")

# Runs CTest under a private server (the wrapper script). A server that crashed under the tests
# (the wrapper exits with 75) fails every test after it; those run once more against a fresh
# server, and the crash stays in the log above them.
run_tests() {
  local wrapper=$1
  shift
  local status=0
  rm -f build/Testing/Temporary/LastTestsFailed.log # CTest keeps it over a run that passes
  # A test that fails runs once more (both runs stay in the log): these tests time real sound
  # servers and players, and one unlucky moment of a loaded machine must not hide the rest.
  "$wrapper" ctest --test-dir build --output-on-failure --repeat until-pass:2 "$@" "${extra[@]}" || status=$?
  if [ "$status" -eq 75 ]; then
    status=0
    # Without a list of failed tests CTest would run every test again, filters and all ignored.
    if [ -s build/Testing/Temporary/LastTestsFailed.log ]; then
      echo "== the sound server ended under the tests: the failed ones once more, against a fresh server =="
      "$wrapper" ctest --test-dir build --output-on-failure --rerun-failed "${extra[@]}" || status=$?
    fi
  fi
  return "$status"
}

# Every phase runs, whatever the one before it gave; the script fails at the end if any failed.
failed=()
phase() {
  local name=$1
  shift
  echo "== $name =="
  "$@" || failed+=("$name")
}

# Tests that touch the shared sound server (default sink, loaded modules) run one at a time;
# the rest run in parallel.
phase "tests without the sound server (PulseAudio present)" run_tests scripts/with-pulse.sh -j"$(nproc)" -LE sound-server
phase "sound server tests against PulseAudio" run_tests scripts/with-pulse.sh -L sound-server
if [ -x scripts/with-pipewire.sh ]; then
  phase "sound server tests against PipeWire" run_tests scripts/with-pipewire.sh -L sound-server
fi
phase "clang-tidy on the product code" scripts/tidy.sh

if ((${#failed[@]})); then
  echo "== failed: ${failed[*]} ==" >&2
  exit 1
fi
echo "== every phase passed =="
