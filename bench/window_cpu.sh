#!/usr/bin/env bash
# What the window program costs: CPU while idle with the window open, CPU while recording
# 60 s of sound (per second of audio; the pass-through and the spectrum included), and the
# peak memory. Runs the real program on a private X server (Xvfb) against a private
# PulseAudio server, started here when none is given.
#   bench/window_cpu.sh [path/to/tarnwick] [recording seconds] [idle seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/tarnwick}")
record_s=${2:-60}
idle_s=${3:-20}
if [ -z "${PULSE_SERVER:-}" ]; then
  exec "$root/scripts/with-pulse.sh" "$0" "$program" "$record_s" "$idle_s"
fi
for tool in Xvfb xdotool paplay sox; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
mkdir -p "$work/config/Tarnwick" "$work/out"
xvfb_pid=""; app_pid=""
cleanup() {
  for pid in "$app_pid" "$xvfb_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "$app_pid" "$xvfb_pid"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
printf '[General]\nSavedFold=%s\nIsCheckUpdate=0\n' "$work/out" >"$work/config/Tarnwick/Settings.conf"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# Music-like load for the encoder and the spectrum: a chord over pink noise, undithered.
sox -D -n -r 44100 -c 2 -b 16 "$work/music.wav" synth "$record_s" pinknoise vol 0.2 \
  synth "$record_s" sine mix 220 synth "$record_s" sine mix 330 synth "$record_s" sine mix 554

"$program" >"$work/program.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; cat "$work/program.log" >&2; exit 1; }

ticks_per_s=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
now_ns() { date +%s%N; }

sleep 2 # start-up settles (the meter's first fall, the pass-through's first blocks)
t0=$(now_ns); c0=$(cpu_ticks)
sleep "$idle_s"
t1=$(now_ns); c1=$(cpu_ticks)

xdotool mousemove --window "$window" 69 256 click 1
sleep 0.5
t2=$(now_ns); c2=$(cpu_ticks)
paplay "$work/music.wav"
t3=$(now_ns); c3=$(cpu_ticks)
peak_kib=$(awk '/VmHWM/ { print $2 }' "/proc/$app_pid/status")
xdotool mousemove --window "$window" 69 256 click 1
sleep 0.5
xdotool mousemove --window "$window" 487 390 click 1
wait "$app_pid" || true
app_pid=""

awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v c2="$c2" -v c3="$c3" -v t2="$t2" -v t3="$t3" \
    -v hz="$ticks_per_s" -v audio="$record_s" -v peak="$peak_kib" -v tracks="$(ls "$work/out" | wc -l)" '
BEGIN {
  idle_wall = (t1 - t0) / 1e9; idle_cpu = (c1 - c0) / hz
  rec_wall = (t3 - t2) / 1e9;  rec_cpu = (c3 - c2) / hz
  printf "idle, window open:   %.2f%% of one core (%.2f s CPU in %.1f s)\n", 100 * idle_cpu / idle_wall, idle_cpu, idle_wall
  printf "recording:           %.2f%% of one core (%.2f s CPU in %.1f s)\n", 100 * rec_cpu / rec_wall, rec_cpu, rec_wall
  printf "per second of audio: %.1f ms CPU (%d s of audio, %d track file(s))\n", 1000 * rec_cpu / audio, audio, tracks
  printf "peak memory (VmHWM): %.1f MiB\n", peak / 1024
}'
