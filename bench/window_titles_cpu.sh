#!/usr/bin/env bash
# The window program's CPU while a player sends a new song with a 1 MB title 2.5 times a
# second (a misbehaving player, or a radio stream's titles from anyone), recording, on a
# private X server (Xvfb), PulseAudio server and session bus; and its peak memory.
#   bench/window_titles_cpu.sh [path/to/tarnwick] [seconds] [title bytes] [songs every s]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/tarnwick}")
seconds=${2:-60}
title_bytes=${3:-1048576}
every=${4:-0.4}
player=$(dirname "$program")/tests/support/tarnwick_flood_player
[ -x "$player" ] || { echo "build the tests first: $player is missing" >&2; exit 1; }
if [ -z "${PULSE_SERVER:-}" ]; then
  exec "$root/scripts/with-pulse.sh" "$0" "$program" "$seconds" "$title_bytes" "$every"
fi
if [ -z "${TARNWICK_BENCH_BUS:-}" ]; then
  TARNWICK_BENCH_BUS=1 exec dbus-run-session -- "$0" "$program" "$seconds" "$title_bytes" "$every"
fi
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
mkdir -p "$work/config/Tarnwick" "$work/out"
xvfb_pid=""; app_pid=""; player_pid=""
cleanup() {
  for pid in "$player_pid" "$app_pid" "$xvfb_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "$player_pid" "$app_pid" "$xvfb_pid"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
printf '[General]\nSavedFold=%s\nIsCheckUpdate=0\nIsAutoSplitTime=0\n' "$work/out" >"$work/config/Tarnwick/Settings.conf"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

"$program" >"$work/program.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; cat "$work/program.log" >&2; exit 1; }
sleep 2
xdotool mousemove --window "$window" 69 256 click 1
sleep 0.5

ticks_per_s=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
"$player" --name flood --seconds "$((seconds + 2))" --every "$every" --title-bytes "$title_bytes" >/dev/null &
player_pid=$!
sleep 2 # the player's sound and its first songs
t0=$(date +%s%N); c0=$(cpu_ticks)
sleep "$seconds"
t1=$(date +%s%N); c1=$(cpu_ticks)
peak_kib=$(awk '/VmHWM/ { print $2 }' "/proc/$app_pid/status")
wait "$player_pid" || true
player_pid=""
xdotool mousemove --window "$window" 69 256 click 1
sleep 0.5
xdotool mousemove --window "$window" 487 390 click 1
wait "$app_pid" || true
app_pid=""

awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks_per_s" -v peak="$peak_kib" \
    -v bytes="$title_bytes" -v every="$every" -v files="$(ls "$work/out" | wc -l)" '
BEGIN {
  wall = (t1 - t0) / 1e9; cpu = (c1 - c0) / hz
  printf "titles of %d bytes, a song every %s s, recording\n", bytes, every
  printf "window program:      %.2f%% of one core (%.2f s CPU in %.1f s)\n", 100 * cpu / wall, cpu, wall
  printf "peak memory (VmHWM): %.1f MiB; %d track file(s)\n", peak / 1024, files
}'
