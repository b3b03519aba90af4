#!/usr/bin/env bash
# The real program, as a user runs it: started on an X server (Xvfb) against the sound server
# of the surrounding run (scripts/with-pulse.sh or scripts/with-pipewire.sh). Record is
# clicked, a recording of two songs with a long silence between them is played with paplay,
# Record is clicked again; the two songs must be two MP3 tracks that decode to the songs, the
# real card must have carried the sound meanwhile, and after Close (and, in a second run,
# after SIGTERM) the program must end cleanly with the user's default device back. Without a
# sound server it must say so and end with status 1.
#   tests/e2e/window_e2e.sh <tarnwick program> <screenshot folder>
# Exit status 77: skipped (no sound server or a tool missing).
set -euo pipefail
program=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $1" >&2; exit 77; }
fail() {
  echo "FAIL: $1" >&2
  [ -f "$work/tarnwick.log" ] && { echo "--- program output:" >&2; cat "$work/tarnwick.log" >&2; }
  exit 1
}

[ -n "${PULSE_SERVER:-}" ] || skip "PULSE_SERVER is not set (run inside scripts/with-pulse.sh)"
pactl info >/dev/null 2>&1 || skip "the sound server does not answer"
for tool in Xvfb xdotool paplay parec sox mpg123 python3 import convert compare; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

original_sink=$(pactl get-default-sink)
work=$(mktemp -d /tmp/tarnwick-e2e.XXXXXX)
mkdir -p "$work/config/Tarnwick" "$work/out" "$shots"
xvfb_pid=""
app_pid=""
rec_pid=""
cleanup() {
  for pid in "$rec_pid" "$app_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$rec_pid" "$app_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  if [ -n "${TARNWICK_E2E_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Settings a user would have: the output folder chosen, no update check (no network here).
cat > "$work/config/Tarnwick/Settings.conf" <<CONF
[General]
SavedFold=$work/out
IsCheckUpdate=0
CONF
export XDG_CONFIG_HOME="$work/config"

# A private X server on the first free display.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# Two songs (6 s each, longer than the 5 s below which tracks are dropped) and 2 s of digital
# silence (-D: no dither, which would turn the silence into noise).
sox -D -n -r 44100 -c 2 -b 16 "$work/song1.wav" synth 6 sine 440 vol 0.5
sox -D -n -r 44100 -c 2 -b 16 "$work/silence.wav" trim 0 2
sox -D -n -r 44100 -c 2 -b 16 "$work/song2.wav" synth 6 sine 1000 vol 0.5
sox -D "$work/song1.wav" "$work/silence.wav" "$work/song2.wav" "$work/playlist.wav"

# The window's client coordinates of its buttons (centres).
record_x=69; record_y=256
close_x=487; close_y=390
schedule_x=144; schedule_y=390

start_program() {
  "$program" >"$work/tarnwick.log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended during start-up"
    sleep 0.1
  done
  [ -n "$window" ] || fail "the window did not appear"
  sleep 0.5 # let it paint
}

wait_for_exit() {
  local status=0
  for _ in $(seq 1 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 20 s"
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
title() { xdotool getwindowname "$window"; }
# Keys go to the window that has the focus; without a window manager, give it ourselves.
keys() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key "$@"; }
# Waits up to 10 s for the title to match a pattern.
wait_title() {
  for _ in $(seq 1 100); do [[ "$(title)" =~ $1 ]] && return 0; sleep 0.1; done
  fail "the title stayed '$(title)', expected /$1/ ($2)"
}

# ---- A recording -----------------------------------------------------------------------
start_program
[ "$(pactl get-default-sink)" = tarnwick_fennick ] ||
  fail "the default device is $(pactl get-default-sink), not the virtual device"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
import -window "$window" "$shots/e2e-idle.png" 2>/dev/null || true

click $record_x $record_y
wait_title '^● ' "Record starts"
parec -d "$original_sink.monitor" --format=s16le --rate=44100 --channels=2 --raw >"$work/card.raw" &
rec_pid=$!
paplay "$work/playlist.wav" &
player=$!
sleep 2.5
import -window "$window" "$shots/e2e-recording.png" 2>/dev/null || true
wait "$player" || fail "paplay failed"
sleep 1
kill "$rec_pid" 2>/dev/null || true
wait "$rec_pid" 2>/dev/null || true
rec_pid=""
click $record_x $record_y
sleep 0.5
wait_title '^Tarnwick$' "Record stops"

# ---- Esc does not end the program --------------------------------------------------------
keys Escape
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "Esc ended the program"
[ "$(title)" = Tarnwick ] || fail "the window is gone after Esc"

# ---- Pause holds the time ----------------------------------------------------------------
click $record_x $record_y
wait_title '^● 00:00:01' "recording started by Record"
keys p
wait_title '^❚❚ ' "paused with P"
held=$(title)
sleep 2.5
[ "$(title)" = "$held" ] || fail "the time ran on while paused: '$held', then '$(title)'"
import -window "$window" "$shots/e2e-paused.png" 2>/dev/null || true
keys p
wait_title '^● ' "resumed with P"
sleep 1.2
[ "$(title)" != "$held" ] || fail "the time did not go on after the pause"
click $record_x $record_y
wait_title '^Tarnwick$' "Record stops"
xdotool mousemove --window "$window" 300 12
sleep 0.3
import -window "$window" "$work/idle-before.png" 2>/dev/null || true

# ---- A scheduled recording stopped by the Record button stays stopped --------------------
tracks_before=$(ls "$work/out"/*.mp3 2>/dev/null | wc -l)
click $schedule_x $schedule_y
dialog=""
for _ in $(seq 1 50); do
  dialog=$(xdotool search --onlyvisible --name '^Task Scheduler$' 2>/dev/null | head -n1 || true)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "the schedule dialog did not open"
sleep 0.3
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
# Enable (the first control) on, OK (the default button) with now and an hour later, close.
xdotool key space Return
sleep 0.3
xdotool key Escape
wait_title '^● ' "the schedule starts the recording"
[[ "$(xdotool search --onlyvisible --name '^Task Scheduler$' 2>/dev/null || true)" == "" ]] ||
  fail "the schedule dialog is still open"
click $record_x $record_y
wait_title '^Tarnwick$' "Record stops the scheduled recording"
sleep 2.5 # more than two schedule ticks
[ "$(title)" = Tarnwick ] || fail "a new recording started after the scheduled one was stopped by hand"
[ "$(ls "$work/out"/*.mp3 2>/dev/null | wc -l)" -eq "$tracks_before" ] || fail "a new track file was made"
xdotool mousemove --window "$window" 300 12
sleep 0.3
import -window "$window" "$work/idle-after.png" 2>/dev/null || true
if [ -s "$work/idle-before.png" ] && [ -s "$work/idle-after.png" ]; then
  # The Record button shows idle again: its face is the same as before the schedule.
  convert "$work/idle-before.png" -crop 44x44+47+234 +repage "$work/record-before.png"
  convert "$work/idle-after.png" -crop 44x44+47+234 +repage "$work/record-after.png"
  differ=$(compare -metric AE -fuzz 3% "$work/record-before.png" "$work/record-after.png" null: 2>&1 || true)
  [ "${differ%% *}" -lt 20 ] 2>/dev/null || fail "the Record button does not show idle ($differ pixels differ)"
fi

click $close_x $close_y
wait_for_exit
[ "$(pactl get-default-sink)" = "$original_sink" ] ||
  fail "the default device is $(pactl get-default-sink) after exit, not $original_sink"
if pactl list short sinks | grep -q tarnwick_fennick; then
  fail "the virtual device is still loaded after exit"
fi
# The settings were saved at exit (all eight, the folder kept).
for key in BitRateStr SampleRateStr IsCheckUpdate IsAutoNoSave IsAutoSplitTime AutoSplitTime NotSaveTime; do
  grep -q "^$key=" "$work/config/Tarnwick/Settings.conf" || fail "$key was not saved at exit"
done
grep -qx "SavedFold=$work/out" "$work/config/Tarnwick/Settings.conf" || fail "the output folder was not kept"

# ---- What was recorded -----------------------------------------------------------------
mapfile -t tracks < <(ls "$work/out"/*.mp3 2>/dev/null | sort)
[ "${#tracks[@]}" -eq 2 ] || { ls -l "$work/out" >&2; fail "expected 2 tracks, found ${#tracks[@]}"; }
expected=(440 1000)
for i in 0 1; do
  mpg123 -q -w "$work/track$i.wav" "${tracks[$i]}" || fail "${tracks[$i]} does not decode"
  python3 "$here/tone_check.py" wav "$work/track$i.wav" "${expected[$i]}" 5.5 ||
    fail "track $((i + 1)) is not the song played"
done
# The real card carried the sound while it was recorded.
python3 "$here/tone_check.py" raw "$work/card.raw" 440 3 || fail "the sound card did not play the first song"

# ---- SIGTERM ends the program as cleanly as Close --------------------------------------
start_program
kill -TERM "$app_pid"
wait_for_exit
[ "$(pactl get-default-sink)" = "$original_sink" ] ||
  fail "the default device is $(pactl get-default-sink) after SIGTERM, not $original_sink"

# ---- Without a sound server: one clear message, then exit status 1 ----------------------
PULSE_SERVER=unix:$work/no-such-server "$program" >"$work/tarnwick.log" 2>&1 &
app_pid=$!
box=""
for _ in $(seq 1 150); do
  box=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
  [ -n "$box" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended without telling the user"
  sleep 0.1
done
[ -n "$box" ] || fail "no message box without a sound server"
sleep 0.3
import -window "$box" "$shots/e2e-no-server.png" 2>/dev/null || true
xdotool key --window "$box" Return 2>/dev/null || true
status=0
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 1 ] || fail "without a sound server the program ended with status $status, not 1"
grep -q "no sound server" "$work/tarnwick.log" || fail "the reason was not given"
[ "$(pactl get-default-sink)" = "$original_sink" ] || fail "the default device changed"

echo "PASS: two tracks recorded, decoded to the songs; Esc kept it running; pause held the time; a scheduled recording stopped by hand stayed stopped; default device restored"
