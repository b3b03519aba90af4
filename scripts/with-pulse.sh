#!/usr/bin/env bash
# Runs a command against a private PulseAudio daemon: no hardware, no D-Bus, no root setup.
# A null sink "Built-in Audio Analog Stereo" stands in for the real sound card and is the
# default sink. The daemon is stopped by its process id when the command ends.
# $TARNWICK_RESTART_SERVER names a script that stops the daemon and starts a fresh one on the
# same socket (a sound server restart, as a user or a crash makes one).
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
# Starts the daemon in the background and waits until it answers; its pid goes to server.pid.
cat > "$work/start-server.sh" <<SH
#!/usr/bin/env bash
pulseaudio -n -F "$work/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \\
  --disallow-exit=no --log-target=file:"$work/pulse.log" >/dev/null 2>"$work/pulse.err" </dev/null &
echo \$! > "$work/server.pid"
for _ in \$(seq 1 100); do
  pactl info >/dev/null 2>&1 && exit 0
  sleep 0.1
done
exit 1
SH
cat > "$work/stop-server.sh" <<SH
#!/usr/bin/env bash
pid=\$(cat "$work/server.pid" 2>/dev/null || true)
[ -n "\$pid" ] || exit 0
kill "\$pid" 2>/dev/null || true
for _ in \$(seq 1 100); do kill -0 "\$pid" 2>/dev/null || exit 0; sleep 0.05; done
kill -KILL "\$pid" 2>/dev/null || true
SH
printf '#!/usr/bin/env bash\n"%s" && exec "%s"\n' "$work/stop-server.sh" "$work/start-server.sh" > "$work/restart-server.sh"
chmod +x "$work"/*.sh
cleanup() { "$work/stop-server.sh"; [ -n "${TARNWICK_KEEP_PULSE_LOG:-}" ] && cp "$work/pulse.log" "$TARNWICK_KEEP_PULSE_LOG"; rm -rf "$work"; }
trap cleanup EXIT
if ! "$work/start-server.sh"; then
  echo "The private PulseAudio server did not start:" >&2
  cat "$work/pulse.log" >&2 || true
  exit 1
fi
export TARNWICK_SOUND_SERVER=pulseaudio TARNWICK_SERVER_PID=$(cat "$work/server.pid") \
  TARNWICK_RESTART_SERVER="$work/restart-server.sh"
set +e
"$@"
status=$?
set -e
# A server that crashed under the tests explains every failure after it: say so, with the end
# of its log, and exit with 75 (EX_TEMPFAIL) so that the caller can tell.
pid=$(cat "$work/server.pid" 2>/dev/null || true)
state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || true)
if [ -n "$pid" ] && { [ -z "$state" ] || [ "$state" = Z ]; }; then # a zombie never reaped has ended too
  echo "with-pulse.sh: the PulseAudio server (pid $pid) ended during the run; the end of its log:" >&2
  tail -n 60 "$work/pulse.log" >&2
  cat "$work/pulse.err" >&2 # what it wrote itself, such as its CPU limit's last words
  status=75
fi
exit $status
