#!/usr/bin/env bash
# The pass-through under load, as a normal user, on a private PulseAudio and a private
# PipeWire server in turn. While six busy loops and a disk-heavy job load the machine:
#  1. tarnwick-record runs as a user runs it (recording, pass-through to the stand-in card)
#     while paplay plays a steady 997 Hz tone into the default device; the virtual device's
#     monitor (what went in) and the card's monitor (what came out) are recorded and every
#     break of the tone is counted in each: breaks in the card's sound that are not in the
#     virtual device's are the pass-through's.
#  2. tarnwick_routing_passthrough_bench measures the pass-through's latency and its dropped
#     and repeated blocks under the same load.
#
#   bench/passthrough_under_load.sh [build-dir]            (default: build)
# Environment: LOAD_SECONDS (60), LOAD_SERVERS ("pulse pipewire"), LOAD_USER (run as root:
# the normal user to run as, default tarnwick-bench, made with useradd when missing),
# LOAD_BUSY (6): busy loops, LOAD_CPUS (2): the cores the whole run (sound server, recorder
# and load) is confined to, so that six busy loops load a machine of many cores as they load
# one of two; 0 leaves the run on every core.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${PULSE_SERVER:-}" ]; then
  build=$(realpath "${1:-$here/build}")
  for target in tarnwick-record bench/tarnwick_routing_passthrough_bench; do
    [ -x "$build/$target" ] || { echo "No $build/$target: build it first." >&2; exit 1; }
  done
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    user=${LOAD_USER:-tarnwick-bench}
    if ! id "$user" >/dev/null 2>&1; then
      echo "making the normal user $user for the measurement"
      useradd -M -r -s /usr/sbin/nologin "$user"
    fi
    as_user=(runuser -u "$user" -- env "LOAD_SECONDS=${LOAD_SECONDS:-60}" "LOAD_BUSY=${LOAD_BUSY:-6}" "PATH=$PATH")
  fi
  confine=()
  cpus=${LOAD_CPUS:-2}
  if [ "$cpus" -gt 0 ] && [ "$(nproc)" -gt "$cpus" ]; then
    confine=(taskset -c "0-$((cpus - 1))")
  fi
  for server in ${LOAD_SERVERS:-pulse pipewire}; do
    echo "=== $server, as ${user:-$(id -un)} ==="
    "${confine[@]}" "${as_user[@]}" "$here/scripts/with-$server.sh" "$here/bench/passthrough_under_load.sh" "$build" \
      || echo "the run on $server failed" >&2
  done
  exit 0
fi

build=${1:-$here/build}
seconds=${LOAD_SECONDS:-60}
busy=${LOAD_BUSY:-6}
for tool in sox parec paplay pactl python3; do
  command -v "$tool" >/dev/null || { echo "Missing $tool (see scripts/deps.sh)." >&2; exit 1; }
done
work=$(mktemp -d /tmp/tarnwick-load.XXXXXX)
load_pids=(); recorder_pid=""; parec_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
cleanup() {
  stop_load
  for pid in "${parec_pids[@]}" $recorder_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_load() {
  for _ in $(seq 1 "$busy"); do
    sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
  # Disk-heavy: write and sync 64 MiB over and over, read it back past the page cache.
  sh -c "while :; do dd if=/dev/zero of='$work/disk' bs=1M count=64 conv=fsync status=none;
                     dd if='$work/disk' of=/dev/null bs=1M iflag=direct status=none; done" &
  load_pids+=($!)
}

real_sink=$(pactl get-default-sink)
hz=997
sox -q -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth "$seconds" sine "$hz" vol 0.5

echo "server ${TARNWICK_SOUND_SERVER:-?}, $(id -un), ${busy} busy loops and a disk job on $(nproc) cores, ${seconds} s"
# --- 1. breaks in the tone through tarnwick-record's pass-through ------------------------
mkdir -p "$work/tracks"
"$build/tarnwick-record" --folder "$work/tracks" --split-ms 0 --min-seconds 0 >"$work/record.log" 2>&1 &
recorder_pid=$!
for _ in $(seq 1 100); do
  [ "$(pactl get-default-sink)" = tarnwick_fennick ] && break
  sleep 0.1
done
[ "$(pactl get-default-sink)" = tarnwick_fennick ] || { echo "tarnwick-record did not start:" >&2; cat "$work/record.log" >&2; exit 1; }
parec -d tarnwick_fennick.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=100 >"$work/in.raw" &
parec_pids+=($!)
parec -d "$real_sink.monitor" --format=s16le --rate=44100 --channels=2 --latency-msec=100 >"$work/out.raw" &
parec_pids+=($!)
sleep 1
start_load
sleep 1
paplay --latency-msec=500 "$work/tone.wav"
sleep 1
stop_load
sleep 0.5
for pid in "${parec_pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
parec_pids=()
kill -INT "$recorder_pid"; wait "$recorder_pid" || true; recorder_pid=""
echo "into the virtual device:  $(python3 "$here/bench/tone_gaps.py" "$work/in.raw" "$hz")"
echo "out of the pass-through:  $(python3 "$here/bench/tone_gaps.py" "$work/out.raw" "$hz")"

# --- 2. latency and the pipe's drops under the same load -----------------------------------
start_load
"$build/bench/tarnwick_routing_passthrough_bench" "$seconds" 2>&1 | grep -v '^server:' || true
stop_load
