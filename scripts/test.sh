#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, builds, starts a private
# PulseAudio server and runs CTest against it; then runs the sound server tests once more
# against a private PipeWire server, and clang-tidy's bug-finding checks on the product code.
# Arguments go to every CTest run (-R Engine). TARNWICK_TEST_PHASES picks phases by key, a comma
# list of tests (those without the sound server), pulse, pipewire and tidy; all by default.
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
phases=${TARNWICK_TEST_PHASES:-tests,pulse,pipewire,tidy}
for key in ${phases//,/ }; do
  case $key in tests | pulse | pipewire | tidy) ;; *) echo "Unknown test phase: $key (tests, pulse, pipewire, tidy)" >&2; exit 2 ;; esac
done
failed=()
results=()
phase() {
  local key=$1 name=$2
  shift 2
  [[ ",$phases," == *",$key,"* ]] || return 0
  echo "== $name =="
  local start=$SECONDS result=passed
  "$@" || { failed+=("$name"); result=FAILED; }
  results+=("$(printf '%-8s %4d min %02d s  %s' "$result" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) "$name")")
  echo "== ${results[-1]} =="
}

# Tests that touch the shared sound server (default sink, loaded modules) run one at a time;
# the rest run in parallel.
phase tests "tests without the sound server (PulseAudio present)" run_tests scripts/with-pulse.sh -j"$(nproc)" -LE sound-server
phase pulse "sound server tests against PulseAudio" run_tests scripts/with-pulse.sh -L sound-server
if [ -x scripts/with-pipewire.sh ]; then
  phase pipewire "sound server tests against PipeWire" run_tests scripts/with-pipewire.sh -L sound-server
fi
phase tidy "clang-tidy on the product code" scripts/tidy.sh

echo "== phases =="
printf '%s\n' "${results[@]}"
if ((${#failed[@]})); then
  echo "== failed: ${failed[*]} ==" >&2
  exit 1
fi
echo "== every phase passed =="
