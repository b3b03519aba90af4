#!/usr/bin/env bash
# The window program gives the user's sound back on every way out and follows the sound
# server: SIGHUP, a killed X server (the toolkit then calls exit(1)), and a sound server
# restart during a recording, after which the recording has ended with a message and a whole
# track, the routing is set up again, and a sink the user loaded on the new server survives
# the program's exit. Runs in a sound server of its own (restarted by the test), of the kind
# the surrounding run uses (scripts/with-pulse.sh or scripts/with-pipewire.sh).
#   tests/e2e/window_exit_e2e.sh <tarnwick program>
# Exit status 77: skipped.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../scripts" && pwd)

if [ -z "${TARNWICK_E2E_OWN_SERVER:-}" ]; then
  [ -n "${PULSE_SERVER:-}" ] || { echo "SKIP: no sound server (run inside scripts/with-pulse.sh)" >&2; exit 77; }
  wrapper=$scripts/with-pulse.sh
  [ "${TARNWICK_SOUND_SERVER:-}" = pipewire ] && wrapper=$scripts/with-pipewire.sh
  export TARNWICK_E2E_OWN_SERVER=1
  exec "$wrapper" "$0" "$@"
fi

skip() { echo "SKIP: $1" >&2; exit 77; }
for tool in Xvfb xdotool paplay sox mpg123 python3 pactl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x "${TARNWICK_RESTART_SERVER:-}" ] || skip "the sound server cannot be restarted here"

card=builtin_analog
work=$(mktemp -d /tmp/tarnwick-exit-e2e.XXXXXX)
mkdir -p "$work/config/Tarnwick" "$work/out" "$work/data"
xvfb_pid=""
app_pid=""
player_pid=""
fail() {
  echo "FAIL: $1" >&2
  [ -f "$work/tarnwick.log" ] && { echo "--- program output:" >&2; cat "$work/tarnwick.log" >&2; }
  exit 1
}
cleanup() {
  for pid in "$player_pid" "$app_pid" "$xvfb_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "$player_pid" "$app_pid" "$xvfb_pid"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/config/Tarnwick/Settings.conf" <<CONF
[General]
SavedFold=$work/out
IsCheckUpdate=0
IsAutoSplitTime=0
IsAutoNoSave=0
CONF
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

start_x() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  : > "$work/display"
}

wait_until() { # <tenths of a second> <command...>
  local limit=$1; shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
default_is() { [ "$(pactl get-default-sink 2>/dev/null)" = "$1" ]; }
virtual_loaded() { pactl list short sinks 2>/dev/null | grep -q tarnwick_fennick; }
window_shown() { xdotool search --onlyvisible --name '^Tarnwick$' >/dev/null 2>&1; }

start_program() {
  "$program" >"$work/tarnwick.log" 2>&1 &
  app_pid=$!
  wait_until 150 window_shown || fail "the window did not appear"
  default_is tarnwick_fennick || fail "the default device is $(pactl get-default-sink), not the virtual device"
}

# Waits for the program to end; its exit status goes to $status.
wait_for_exit() {
  for _ in $(seq 1 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 20 s"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
}

sound_given_back() {
  default_is "$card" || fail "$1: the default device is $(pactl get-default-sink), not $card"
  virtual_loaded && fail "$1: the virtual device is still loaded"
  return 0
}

# ---- SIGHUP (the terminal or the session went away) -------------------------------------
start_x
start_program
kill -HUP "$app_pid"
wait_for_exit
sound_given_back "after SIGHUP"
echo "ok: SIGHUP gives the sound back (status $status)"

# ---- The X server dies: the toolkit ends the process with exit(1) ------------------------
start_program
kill -KILL "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
wait_for_exit
[ "$status" -ne 0 ] || fail "the program ended with status 0 without its display"
sound_given_back "after the X server died"
echo "ok: a lost display gives the sound back (status $status)"

# ---- The sound server restarts during a recording ----------------------------------------
start_x
start_program
window=$(xdotool search --onlyvisible --name '^Tarnwick$' | head -n1)
sox -D -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 30 sine 440 vol 0.5
xdotool mousemove --window "$window" 69 256 click 1 # Record
recording() { [[ "$(xdotool getwindowname "$window" 2>/dev/null)" == ●* ]]; }
wait_until 100 recording || fail "Record did not start the recording"
# paplay -v reports how much of the tone the server has played; the server may begin playing
# a new stream a second or more after it appears, so time from the start of paplay says nothing.
paplay -v "$work/tone.wav" 2>"$work/paplay.log" &
player_pid=$!
played() { # whole tenths of a second of the tone the server has played
  local t
  t=$(tr '\r' '\n' <"$work/paplay.log" | grep -o 'Time: [0-9.]*' | tail -n1 | cut -d' ' -f2)
  [ -n "$t" ] && echo "$t" | awk '{printf "%d", $1 * 10}' || echo 0
}
played_six() { [ "$(played)" -ge 60 ]; }
wait_until 200 played_six || fail "the server did not play 6 s of the tone (played: $(played) tenths)"
"$TARNWICK_RESTART_SERVER" || fail "the sound server did not restart"
kill "$player_pid" 2>/dev/null || true
wait "$player_pid" 2>/dev/null || true
player_pid=""
# The user loads a sink of their own on the new server.
pactl load-module module-null-sink sink_name=user_sink "sink_properties=\"device.description='User Sink'\"" >/dev/null
wait_until 50 bash -c 'pactl list short sinks | grep -q user_sink' || fail "the user's sink did not appear"
wait_until 80 grep -q "the recording was stopped" "$work/tarnwick.log" ||
  fail "the window did not say that the recording stopped"
wait_until 80 grep -q "The sound server is back. Tarnwick routes the sound" "$work/tarnwick.log" ||
  fail "the routing was not set up again on the new server"
# The restart script makes its card the default as a user would; the program takes that as
# the user's choice and makes the virtual device the default again on its next look.
wait_until 50 default_is tarnwick_fennick || fail "the virtual device is not the default on the new server"
mapfile -t tracks < <(ls "$work/out"/*.mp3 2>/dev/null)
[ "${#tracks[@]}" -eq 1 ] || fail "expected 1 track, found ${#tracks[@]}"
mpg123 -q -w "$work/track.wav" "${tracks[0]}" || fail "the track does not decode"
python3 "$here/tone_check.py" wav "$work/track.wav" 440 5.8 || fail "the track does not hold the tone played before the restart"
kill -TERM "$app_pid"
wait_for_exit
[ "$status" -eq 0 ] || fail "the program ended with status $status"
pactl list short sinks | grep -q user_sink || fail "the user's sink was unloaded at exit"
sound_given_back "after the server restart"
echo "ok: a server restart ends the recording with a whole track and a message, routing comes back, the user's sink stays"
echo "PASS"
