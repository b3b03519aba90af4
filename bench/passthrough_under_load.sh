#!/usr/bin/env bash
# The pass-through quiet and under load, as a normal user, on a private PulseAudio and a
# private PipeWire server in turn. Each measurement runs first on a quiet machine, then while
# six busy loops and a disk-heavy job load it:
#  1. tarnwick-record runs as a user runs it (recording, pass-through to the stand-in card)
#     while paplay plays a steady 997 Hz tone into the default device; the virtual device's
#     monitor (what went in) and the card's monitor (what came out) are recorded and every
#     break of the tone is counted in each: breaks in the card's sound that are not in the
#     virtual device's are the pass-through's.
#  2. tarnwick_routing_passthrough_bench measures the pass-through's latency, the latency it
#     holds and its dropped and repeated blocks; once more after the load has ended, to show
#     that the latency held comes back down.
# A summary table ends each server's run.
#
#   bench/passthrough_under_load.sh [build-dir]            (default: build)
# Environment: LOAD_SECONDS (60), LOAD_SERVERS ("pulse pipewire"), LOAD_USER (run as root:
# the normal user to run as, default tarnwick-bench, made with useradd when missing),
# LOAD_BUSY (6): busy loops, LOAD_CPUS (2): the cores the whole run (sound server, recorder
# and load) is confined to, so that six busy loops load a machine of many cores as they load
# one of two; 0 leaves the run on every core. The sound threads take their priority from
# RealtimeKit as on a desktop: the user needs a login session, or a polkit rule that lets
# RealtimeKit serve it (the run says which priority it got).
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

echo "server ${TARNWICK_SOUND_SERVER:-?}, $(id -un), ${busy} busy loops and a disk job on $(nproc) cores, ${seconds} s each"

# --- 1. breaks in the tone through tarnwick-record's pass-through ------------------------
# $1: quiet or loaded. Prints the breaks into and out of the pass-through.
tone_through_recorder() {
  rm -rf "$work/tracks"; mkdir -p "$work/tracks"
  QT_LOGGING_RULES="tarnwick.priority.debug=true" \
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
  [ "$1" = loaded ] && start_load
  sleep 1
  paplay --latency-msec=500 "$work/tone.wav"
  sleep 1
  stop_load
  sleep 0.5
  for pid in "${parec_pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  parec_pids=()
  kill -INT "$recorder_pid"; wait "$recorder_pid" || true; recorder_pid=""
  priority=$(grep -m1 -o 'realtime priority [0-9]* from [A-Za-z]*\|nice -\?[0-9]* from [A-Za-z]*\|keeps its priority' "$work/record.log" || echo "not said")
  in_gaps=$(python3 "$here/bench/tone_gaps.py" "$work/in.raw" "$hz")
  out_gaps=$(python3 "$here/bench/tone_gaps.py" "$work/out.raw" "$hz")
  echo "[$1] sound threads: $priority"
  echo "[$1] into the virtual device:  $in_gaps"
  echo "[$1] out of the pass-through:  $out_gaps"
  eval "gaps_in_$1=\$(echo \"\$in_gaps\" | sed -n 's/.*gaps \([0-9]*\).*/\1/p')"
  eval "gaps_out_$1=\$(echo \"\$out_gaps\" | sed -n 's/.*gaps \([0-9]*\).*/\1/p')"
}

# --- 2. latency and the pipe's drops ------------------------------------------------------
# $1: quiet, or loaded: then the run goes on as long again after the load has ended, and
# "after" is the latency held at its end.
latency_of_pipe() {
  local length=$seconds
  if [ "$1" = loaded ]; then
    start_load
    length=$((2 * seconds))
    (sleep "$((seconds + 3))"; for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done) &
  fi
  "$build/bench/tarnwick_routing_passthrough_bench" "$length" >"$work/pipe.out" 2>&1 || true
  stop_load
  if [ "$1" = loaded ]; then
    held_after=$(sed -n 's/^latency held every 5 s (ms):.* \([0-9]*\)$/\1/p' "$work/pipe.out")
    held_loaded=$(sed -n 's/^latency held every 5 s (ms):\(.*\)$/\1/p' "$work/pipe.out" | awk -v n="$seconds" '{ m = 0; for (i = 1; i <= NF && (i - 1) * 5 < n; i++) if ($i > m) m = $i; print m }')
  fi
  grep -v '^server:' "$work/pipe.out" | sed "s/^/[$1] /"
  eval "latency_$1=\$(sed -n 's/^latency virtual device -> card (ms): median \([0-9.]*\), .*max \([0-9.]*\)$/\1 \/ \2/p' \"\$work/pipe.out\")"
  [ "$1" = quiet ] && held_quiet=$(sed -n 's/^latency held by the pass-through.*target \([0-9.]*\),.*/\1/p' "$work/pipe.out")
  eval "drops_$1=\$(awk '/^dropped blocks/ { d = \$NF } /^repeated blocks/ { r = \$NF } END { print d \" / \" r }' \"\$work/pipe.out\")"
}

tone_through_recorder quiet
tone_through_recorder loaded
latency_of_pipe quiet
latency_of_pipe loaded

echo
echo "latency held: quiet ${held_quiet:-n/a} ms, at most ${held_loaded:-n/a} ms under the load, ${held_after:-n/a} ms at the end, ${seconds} s after it"
printf '%-8s %-22s %-12s %-16s %-18s\n' "" "latency median / max" "" "tone gaps in/out" "dropped / repeated"
for phase in quiet loaded; do
  gi=$(eval echo "\${gaps_in_$phase:-}"); go=$(eval echo "\${gaps_out_$phase:-}")
  printf '%-8s %-22s %-12s %-16s %-18s\n' "$phase" "$(eval echo "\${latency_$phase:-n/a}") ms" \
    "" "${gi:--} / ${go:--}" "$(eval echo "\${drops_$phase:-n/a}")"
done
