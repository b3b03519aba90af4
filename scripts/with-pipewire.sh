#!/usr/bin/env bash
# Runs a command against a private PipeWire server with its pulse server: no hardware, no
# system bus, no root setup. A null sink "Built-in Audio Analog Stereo" stands in for the real
# sound card and is the default sink. Everything is stopped by process id when the command ends.
#   scripts/with-pipewire.sh <command> [args...]
set -euo pipefail
for tool in dbus-daemon pipewire wireplumber pipewire-pulse pactl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-pipewire.sh: $tool is not installed; skipping the PipeWire run." >&2
    exit 0
  fi
done
work=$(mktemp -d /tmp/tarnwick-pipewire.XXXXXX)
# WirePlumber fsyncs its state files from its main loop, and a default device change waits
# behind that: after a build has filled the disk cache it can take seconds. Kept in memory
# where possible, so the tests time the sound server rather than the disk.
state="$work/state"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  state=$(mktemp -d /dev/shm/tarnwick-pipewire-state.XXXXXX)
fi
mkdir -p "$work/runtime" "$work/home" "$work/config" "$state"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_STATE_HOME="$state" PULSE_SERVER="unix:$work/runtime/pulse/native" \
  PIPEWIRE_RUNTIME_DIR="$work/runtime"
unset PIPEWIRE_REMOTE
pids=()
cleanup() {
  [ -x "$work/stop-server.sh" ] && "$work/stop-server.sh"
  # The bus last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  [ -n "${TARNWICK_KEEP_PIPEWIRE_LOG:-}" ] && cp "$work/log" "$TARNWICK_KEEP_PIPEWIRE_LOG"
  rm -rf "$work" "$state"
}
trap cleanup EXIT
fail() {
  echo "with-pipewire.sh: $1" >&2
  cat "$work/log" >&2 || true
  exit 1
}

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/runtime/bus" >>"$work/log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/bus"
for _ in $(seq 1 50); do [ -S "$work/runtime/bus" ] && break; sleep 0.1; done

# Starts pipewire, wireplumber and pipewire-pulse in the background with the stand-in card;
# their pids go to server.pids (pipewire-pulse last). Run again by restart-server.sh.
cat > "$work/start-server.sh" <<SH
#!/usr/bin/env bash
fail() { echo "with-pipewire.sh: \$1" >&2; exit 1; }
: > "$work/server.pids"
pipewire >>"$work/log" 2>&1 </dev/null &
echo \$! >> "$work/server.pids"
# Up to 30 s each: on a loaded machine (a restart in the middle of a test, with the other
# tests running) the servers took over 10 s to answer.
for _ in \$(seq 1 300); do [ -S "$work/runtime/pipewire-0" ] && break; sleep 0.1; done
[ -S "$work/runtime/pipewire-0" ] || fail "pipewire did not start"
wireplumber >>"$work/log" 2>&1 </dev/null &
echo \$! >> "$work/server.pids"
pipewire-pulse >>"$work/log" 2>&1 </dev/null &
echo \$! >> "$work/server.pids"
for _ in \$(seq 1 300); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "pipewire-pulse did not answer"
# pactl joins its arguments into one module argument string, which the server parses with
# its own quoting: the property list must be a single quoted value.
pactl load-module module-null-sink sink_name=builtin_analog rate=44100 \\
  "sink_properties=\"device.description='Built-in Audio Analog Stereo'\"" >/dev/null \\
  || fail "could not create the stand-in sound card"
for _ in \$(seq 1 50); do
  pactl list short sinks 2>/dev/null | grep -q builtin_analog && break
  sleep 0.1
done
pactl set-default-sink builtin_analog || fail "could not make the stand-in card the default sink"
for _ in \$(seq 1 50); do
  [ "\$(pactl get-default-sink 2>/dev/null)" = builtin_analog ] && break
  sleep 0.1
done
SH
# Stops them in reverse order, waiting for each.
cat > "$work/stop-server.sh" <<SH
#!/usr/bin/env bash
[ -f "$work/server.pids" ] || exit 0
mapfile -t pids < <(tac "$work/server.pids")
for pid in "\${pids[@]}"; do kill "\$pid" 2>/dev/null || true; done
for pid in "\${pids[@]}"; do
  for _ in \$(seq 1 100); do kill -0 "\$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "\$pid" 2>/dev/null || true
done
: > "$work/server.pids"
SH
printf '#!/usr/bin/env bash\n"%s" && exec "%s"\n' "$work/stop-server.sh" "$work/start-server.sh" > "$work/restart-server.sh"
chmod +x "$work"/*.sh
"$work/start-server.sh" || fail "the private PipeWire server did not start"
pulse_pid=$(tail -n1 "$work/server.pids")

export TARNWICK_SOUND_SERVER=pipewire TARNWICK_SERVER_PID=$pulse_pid \
  TARNWICK_RESTART_SERVER="$work/restart-server.sh"
set +e
"$@"
status=$?
set -e
# A server that crashed under the tests explains every failure after it: say which one, with
# the end of the log, and exit with 75 (EX_TEMPFAIL) so that the caller can tell.
names=(pipewire wireplumber pipewire-pulse) # the order start-server.sh writes them in
# (Not into pids: cleanup stops the bus by it.)
mapfile -t server_pids < "$work/server.pids"
for i in "${!server_pids[@]}"; do
  state=$(awk '{print $3}' "/proc/${server_pids[i]}/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ] && continue # a zombie that a container's init never reaps has ended
  echo "with-pipewire.sh: ${names[i]:-a server process} (pid ${server_pids[i]}) ended during the run; the end of the servers' log:" >&2
  tail -n 60 "$work/log" >&2
  status=75
  break
done
exit $status
