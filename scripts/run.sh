#!/usr/bin/env bash
# Sets up (packages, build) and starts Tarnwick. The recordings and the settings always go to
# the user's own home (~/Music/Tarnwick/, ~/.config/Tarnwick/), with the desktop's session bus.
# When no sound server answers, the user's own is started: PipeWire's user services where
# they are installed, else `pulseaudio --start`; it keeps running for the session, as it would
# after a login. Only where neither can start is a private PulseAudio server started for this
# run (it ends with the program; the files still go to the real home).
# $TARNWICK_RUN_PROGRAM runs that program instead of building build/tarnwick (the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
program=${TARNWICK_RUN_PROGRAM:-}
if [ -z "$program" ]; then
  scripts/build.sh --target tarnwick tarnwick-record
  program=build/tarnwick
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tarnwick is a desktop program and needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Start it from a desktop session, or use the headless recorder: build/tarnwick-record --help" >&2
  exit 1
fi

# The user's runtime folder and session bus, as a desktop session has them; a shell without
# them (su, ssh) finds them where the login made them.
if [ -z "${XDG_RUNTIME_DIR:-}" ] && [ -d "/run/user/$(id -u)" ]; then
  export XDG_RUNTIME_DIR="/run/user/$(id -u)"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
fi

server_answers() { pactl info >/dev/null 2>&1; }
wait_for_server() {
  for _ in $(seq 1 50); do server_answers && return 0; sleep 0.1; done
  return 1
}

# PipeWire's user services, through the user's service manager.
start_pipewire() {
  command -v pipewire-pulse >/dev/null 2>&1 || return 1
  systemctl --user show-environment >/dev/null 2>&1 || return 1
  systemctl --user list-unit-files pipewire-pulse.socket >/dev/null 2>&1 || return 1
  echo "No sound server answers; starting your PipeWire services (systemctl --user start pipewire pipewire-pulse wireplumber)." >&2
  systemctl --user start pipewire.socket pipewire-pulse.socket >/dev/null 2>&1 || return 1
  systemctl --user start pipewire.service pipewire-pulse.service wireplumber.service >/dev/null 2>&1 || true
  wait_for_server
}

# PulseAudio as a login starts it: the user's own daemon, with its own configuration.
start_pulseaudio() {
  command -v pulseaudio >/dev/null 2>&1 || return 1
  [ -n "${XDG_RUNTIME_DIR:-}" ] || return 1
  echo "No sound server answers; starting your PulseAudio server (pulseaudio --start)." >&2
  pulseaudio --start --log-target=syslog >/dev/null 2>&1 || return 1
  wait_for_server
}

# Without a session bus the program would start one through dbus-launch that outlives it;
# dbus-run-session gives it one that ends with it.
run_program() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
    exec dbus-run-session -- "$@"
  fi
  exec "$@"
}

if server_answers || start_pipewire || start_pulseaudio; then
  run_program "$program" "$@"
fi

# The last resort: a private server for this run. with-pulse.sh gives the command a home and
# a bus of its own; the program gets the real ones back, so nothing it writes is lost.
echo "No sound server answers and none could be started for you; starting a private PulseAudio server for this run." >&2
echo "Recordings go to $HOME/Music/Tarnwick/ as always; the sound server ends with the program." >&2
env_back=(HOME="$HOME")
[ -n "${XDG_CONFIG_HOME:-}" ] && env_back+=(XDG_CONFIG_HOME="$XDG_CONFIG_HOME")
[ -n "${XDG_MUSIC_DIR:-}" ] && env_back+=(XDG_MUSIC_DIR="$XDG_MUSIC_DIR")
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && env_back+=(DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  exec scripts/with-pulse.sh env "${env_back[@]}" dbus-run-session -- "$program" "$@"
fi
exec scripts/with-pulse.sh env "${env_back[@]}" "$program" "$@"
