#!/usr/bin/env bash
# The real program with a real screen-reader client: AT-SPI (at-spi2-core's bus) on a private
# session bus, the window on Xvfb against the surrounding run's sound server, and
# tests/e2e/atspi_check.py reading and pressing it through pyatspi.
#   tests/e2e/atspi_e2e.sh <tarnwick program>
# Exit status 77: skipped (no sound server or a tool missing).
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIP: $1" >&2; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || skip "PULSE_SERVER is not set (run inside scripts/with-pulse.sh)"
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
for tool in Xvfb dbus-run-session; do command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"; done

if [ -z "${TARNWICK_ATSPI_INNER:-}" ]; then
  exec env TARNWICK_ATSPI_INNER=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d /tmp/tarnwick-atspi.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config/Tarnwick" "$work/out"
cat > "$work/config/Tarnwick/Settings.conf" <<CONF
[General]
SavedFold=$work/out
IsCheckUpdate=0
CONF
export XDG_CONFIG_HOME="$work/config"

"$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY

"$program" >"$work/tarnwick.log" 2>&1 &
app=$!
pids+=($app)
status=0
/usr/bin/python3 "$here/atspi_check.py" || status=$?
kill -TERM "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "--- program output:" >&2
  cat "$work/tarnwick.log" >&2
fi
exit $status
