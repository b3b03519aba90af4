#!/usr/bin/env bash
# The README's run command on a machine where no sound server runs: scripts/run.sh must
# start the user's own server (here PulseAudio, as `pulseaudio --start` does at a login) with
# the user's real home, so that a recording made in the window is still in ~/Music/Tarnwick/
# after the program has ended.
#   tests/e2e/run_script_e2e.sh <source folder> <tarnwick program>
# Exit status 77: skipped (a tool missing).
set -euo pipefail
source_dir=$1
program=$2

skip() { echo "SKIP: $1" >&2; exit 77; }
fail() {
  echo "FAIL: $1" >&2
  [ -f "$work/run.log" ] && { echo "--- run.sh output:" >&2; cat "$work/run.log" >&2; }
  exit 1
}
for tool in Xvfb xdotool pulseaudio pactl paplay sox; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d /tmp/tarnwick-run.XXXXXX)
xvfb_pid=""
run_pid=""
# The user of this test: a home and a runtime folder of their own, no server, no bus.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME XDG_MUSIC_DIR TARNWICK_SOUND_SERVER
mkdir -p "$HOME/.config/Tarnwick" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
  pulseaudio --kill >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
pactl info >/dev/null 2>&1 && skip "a sound server answers in a fresh runtime folder"

cat > "$HOME/.config/Tarnwick/Settings.conf" <<CONF
[General]
IsCheckUpdate=0
CONF

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

TARNWICK_RUN_PROGRAM="$program" "$source_dir/scripts/run.sh" >"$work/run.log" 2>&1 &
run_pid=$!
window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$run_pid" 2>/dev/null || fail "run.sh ended before the window showed"
  sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear"
pactl info >/dev/null 2>&1 || fail "run.sh started no sound server"
grep -q "pulseaudio --start" "$work/run.log" || fail "run.sh did not start the user's own server"
sleep 0.5

keys() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key "$@"; }
title() { xdotool getwindowname "$window"; }
wait_title() {
  for _ in $(seq 1 100); do [[ "$(title)" =~ $1 ]] && return 0; sleep 0.1; done
  fail "the title stayed '$(title)', expected /$1/"
}
sox -D -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 6 sine 440 vol 0.5
keys r
wait_title '^● '
paplay "$work/song.wav" || fail "paplay failed"
sleep 0.5
keys r
wait_title '^Tarnwick$'
keys ctrl+q
for _ in $(seq 1 200); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "the program did not end"
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" -eq 0 ] || fail "run.sh ended with status $status"

tracks=$(ls "$HOME/Music/Tarnwick/"*.mp3 2>/dev/null | wc -l)
[ "$tracks" -ge 1 ] || fail "no recording in ~/Music/Tarnwick/ after the program ended"
[ -s "$HOME/.config/Tarnwick/Settings.conf" ] || fail "the settings are not in ~/.config/Tarnwick/"
echo "run.sh kept $tracks recording(s) in ~/Music/Tarnwick/"
