#!/usr/bin/env bash
# Runs a command against a private PulseAudio daemon: no hardware, no D-Bus, no root setup.
# A null sink "Built-in Audio Analog Stereo" stands in for the real sound card and is the
# default sink. The daemon is stopped by its process id when the command ends.
#   scripts/with-pulse.sh <command> [args...]
set -euo pipefail
work=$(mktemp -d /tmp/tarnwick-pulse.XXXXXX)
mkdir -p "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
cat > "$work/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/native
load-module module-null-sink sink_name=builtin_analog rate=44100 sink_properties="device.description='Built-in Audio Analog Stereo'"
set-default-sink builtin_analog
PA
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" PULSE_SERVER="unix:$work/runtime/native"
unset DBUS_SESSION_BUS_ADDRESS
pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disallow-exit=no --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
pulse_pid=$!
cleanup() { kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; [ -n "${TARNWICK_KEEP_PULSE_LOG:-}" ] && cp "$work/pulse.log" "$TARNWICK_KEEP_PULSE_LOG"; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 1 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "The private PulseAudio server did not start:" >&2
  cat "$work/pulse.log" >&2 || true
  exit 1
fi
export TARNWICK_SOUND_SERVER=pulseaudio TARNWICK_SERVER_PID=$pulse_pid
set +e
"$@"
status=$?
set -e
exit $status
