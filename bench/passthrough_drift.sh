#!/usr/bin/env bash
# Does the pass-through drift? On a private PulseAudio and a private PipeWire server in turn,
# the stand-in card is a pipe sink whose reader takes the sound at its own clock, DRIFT_PPM
# faster than the virtual device's. tarnwick-record runs as a user runs it (recording,
# pass-through to that card). Every 10 s a click goes at the same moment into the card
# directly (left channel) and into the default device, the virtual one (right channel); the
# card's sound shows how much later the routed click arrives. A pass-through that drifts
# shows an offset that keeps growing (or sudden steps, each a repeated or dropped block);
# one that follows the card's clock holds it.
# PipeWire drives every node from one clock (it resamples for cards on other clocks itself):
# there the pipe's reader cannot make the card's clock differ, so that run feeds both paths
# at one clock and shows how steady the pass-through's delay is.
#
#   bench/passthrough_drift.sh [build-dir]            (default: build)
# Environment: DRIFT_SECONDS (600), DRIFT_SHORT=1 (60 s instead), DRIFT_PPM (1500),
# DRIFT_SERVERS ("pulse pipewire").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${PULSE_SERVER:-}" ]; then
  build=$(realpath "${1:-$here/build}")
  [ -x "$build/tarnwick-record" ] || { echo "No $build/tarnwick-record: build it first." >&2; exit 1; }
  for server in ${DRIFT_SERVERS:-pulse pipewire}; do
    echo "=== $server ==="
    "$here/scripts/with-$server.sh" "$here/bench/passthrough_drift.sh" "$build" || echo "the run on $server failed" >&2
  done
  exit 0
fi

build=${1:-$here/build}
seconds=${DRIFT_SECONDS:-600}
[ -n "${DRIFT_SHORT:-}" ] && seconds=60
ppm=${DRIFT_PPM:-1500}
[ "${TARNWICK_SOUND_SERVER:-}" = pipewire ] && ppm=0
for tool in pacat pactl python3; do
  command -v "$tool" >/dev/null || { echo "Missing $tool (see scripts/deps.sh)." >&2; exit 1; }
done
work=$(mktemp -d /tmp/tarnwick-drift.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The card: a pipe sink, paced by its reader.
pactl load-module module-pipe-sink file="$work/card.fifo" sink_name=drift_card format=s16le rate=44100 channels=2 \
  "sink_properties=device.description=Drift-Card" >/dev/null
for _ in $(seq 1 50); do [ -p "$work/card.fifo" ] && break; sleep 0.1; done
python3 - "$work/card.fifo" "$work/card.raw" "$ppm" <<'PY' &
import fcntl, sys, time
fifo, out, ppm = sys.argv[1], sys.argv[2], float(sys.argv[3])
rate = 44100 * 4 * (1 + ppm * 1e-6)  # bytes a second at the card's clock
with open(fifo, "rb", buffering=0) as src, open(out, "wb") as dst:
    # A pipe of one page holds about 23 ms, as a card's buffer does; the default 64 KB would
    # be a card with a 370 ms delay.
    # It shrinks only once what the sink wrote already fits: drop that first.
    while True:
        try:
            fcntl.fcntl(src.fileno(), 1031, 4096)  # F_SETPIPE_SZ
            break
        except OSError:
            src.read(65536)
    start = time.monotonic()
    taken = 0
    while True:
        due = int((time.monotonic() - start) * rate) // 4 * 4
        while taken < due:
            chunk = src.read(due - taken)
            if not chunk:
                sys.exit(0)
            dst.write(chunk)
            taken += len(chunk)
        time.sleep(0.005)
PY
pids+=($!)
pactl set-default-sink drift_card

"$build/tarnwick-record" --folder "$work/tracks" --split-ms 0 --min-seconds 0 >"$work/record.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ "$(pactl get-default-sink)" = tarnwick_fennick ] && break; sleep 0.1; done
[ "$(pactl get-default-sink)" = tarnwick_fennick ] || { echo "tarnwick-record did not start:" >&2; cat "$work/record.log" >&2; exit 1; }
sleep 2

# The clicks: one generator, paced by the clock the virtual device runs on, feeds both paths.
mkfifo "$work/direct.in" "$work/routed.in"
pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec=30 --device=drift_card "$work/direct.in" &
pids+=($!)
pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec=30 --device=tarnwick_fennick "$work/routed.in" &
pids+=($!)
python3 - "$work/direct.in" "$work/routed.in" "$seconds" "$ppm" <<'PY'
import sys, time
direct_path, routed_path, seconds, ppm = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
# Each path is fed at the clock that takes it, so that neither runs dry and the direct one's
# delay stays put: the direct one at the card's, the routed one at the virtual device's.
rates = (44100 * (1 + ppm * 1e-6), 44100.0)
click = (b"\x30\x75\x00\x00" * 220, b"\x00\x00\x30\x75" * 220)  # 5 ms, left or right
with open(direct_path, "wb", buffering=0) as direct, open(routed_path, "wb", buffering=0) as routed:
    outs = (direct, routed)
    written = [0, 0]
    start = time.monotonic()
    next_click = 5.0
    while True:
        t = time.monotonic() - start
        if t > seconds + 3:
            break
        clicking = t >= next_click
        if clicking:
            next_click += 10.0
        for i in (0, 1):
            due = int(t * rates[i]) - written[i]
            # Not digital silence (the pass-through would pause between the clicks): the
            # lowest bit, far below hearing.
            data = b"\x01\x00\x01\x00\xff\xff\xff\xff" * (max(due, 0) // 2) + b"\x00" * 4 * (max(due, 0) % 2)
            if clicking:
                data = click[i] + data[len(click[i]):] if len(data) >= len(click[i]) else click[i]
            outs[i].write(data)
            written[i] += len(data) // 4
        time.sleep(0.005)
PY
sleep 1

python3 - "$work/card.raw" "$seconds" "$ppm" <<'PY'
import array, sys
raw, seconds, ppm = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
samples = array.array("h")
with open(raw, "rb") as f:
    samples.frombytes(f.read())
left, right = samples[0::2], samples[1::2]
def onsets(channel):
    found, i = [], 0
    while i < len(channel):
        if abs(channel[i]) > 15000:
            found.append(i)
            i += 44100  # one click a second at most
        else:
            i += 1
    return found
direct, routed = onsets(left), onsets(right)
offsets = []
for d in direct:
    later = [r for r in routed if d - 4410 <= r <= d + 44100]
    if later:
        offsets.append((d / 44100.0, (later[0] - d) / 44.1))
print(f"card {ppm:+.0f} ppm against the virtual device; {len(direct)} direct and {len(routed)} routed clicks")
for at, ms in offsets:
    print(f"  {at:7.1f} s  routed - direct = {ms:7.1f} ms")
if offsets:
    values = [ms for _, ms in offsets]
    print(f"offset range: {min(values):.1f} .. {max(values):.1f} ms (spread {max(values) - min(values):.1f} ms) over {offsets[-1][0] - offsets[0][0]:.0f} s")
else:
    print("no click pairs found")
PY
grep -iE "warn|error" "$work/record.log" | tail -5 || true
