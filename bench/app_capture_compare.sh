#!/usr/bin/env bash
# The cost and the latency of recording one application ("Only these applications"): plays
# the same 60 s of music-like sound under one application name into the "sound card" of a
# private sound server, twice: once recorded by `tarnwick-record --app`, once by the bare
# pipeline `parec --monitor-stream=N | lame` (that one stream, with the same MP3 settings).
# It prints the CPU seconds of each, their ratio, and what the player's stream waits before
# the card plays it with and without the recorder (the extra latency the user hears): the
# stream stays on the card, with nothing between. The recorder measures no loudness here
# (--no-loudness-tags), which the pipeline does not do either. Without a server given it runs
# on a private PulseAudio and a private PipeWire server in turn.
#
#   bench/app_capture_compare.sh [build-dir]        (default: build)
# Environment: APP_SECONDS (default 60), APP_BITRATE (128), APP_RUNS (1) runs per server,
# APP_SERVERS ("pulse pipewire"), APP_RECORD_ARGS: options for tarnwick-record instead of
# --no-loudness-tags.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ -z "${PULSE_SERVER:-}" ]; then
  build=$(realpath "${1:-$here/build}")
  summary=()
  for server in ${APP_SERVERS:-pulse pipewire}; do
    ratios=(); extras=()
    for run in $(seq 1 "${APP_RUNS:-1}"); do
      echo "=== $server, run $run of ${APP_RUNS:-1} ==="
      out=$("$here/scripts/with-$server.sh" "$here/bench/app_capture_compare.sh" "$build" 2>&1) || {
        echo "$out" >&2; echo "run failed on $server" >&2; exit 1; }
      echo "$out"
      ratios+=("$(echo "$out" | sed -n 's/^CPU ratio tarnwick\/pipeline: \([0-9.]*\)x.*/\1/p')")
      extras+=("$(echo "$out" | sed -n 's/^Extra latency heard: \(-\?[0-9.]*\) ms.*/\1/p')")
    done
    summary+=("$server: median CPU ratio $(printf '%s\n' "${ratios[@]}" | median)x (${ratios[*]}); extra latency $(printf '%s\n' "${extras[@]}" | median) ms (${extras[*]})")
  done
  echo "=== summary (goal: CPU at most 1.1x, extra latency 0 ms) ==="
  printf '%s\n' "${summary[@]}"
  exit 0
fi

build=${1:-$here/build}
recorder="$build/tarnwick-record"
[ -x "$recorder" ] || { echo "No $recorder: build the target tarnwick-record first." >&2; exit 1; }
for tool in sox lame parec paplay pactl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "Missing $tool (see scripts/deps.sh)." >&2; exit 1; }
done

seconds=${APP_SECONDS:-60}
bitrate=${APP_BITRATE:-128}
app=TarnwickBenchPlayer
work=$(mktemp -d /tmp/tarnwick-app-bench.XXXXXX)
cleanup() {
  [ -n "${recorder_pid:-}" ] && kill "$recorder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

card=$(pactl get-default-sink)
rate=$(pactl list short sinks | awk -v s="$card" '$2 == s { sub("Hz", "", $6); print $6 }')
chords=("C3 E3 G3 C4" "A2 E3 A3 C4" "F2 C3 F3 A3" "G2 D3 G3 B3")
parts=()
n=0
while [ $((n * 4)) -lt "$seconds" ]; do
  set -- ${chords[$((n % 4))]}
  part="$work/chord$n.wav"
  sox -q -n -r "$rate" -b 16 -c 4 "$part" synth 4 pluck "$1" pluck "$2" sine "$3" pluck "$4" \
    remix 1,3v0.6 2,4v0.6 fade q 0.02 4 0.3 gain -n -3
  parts+=("$part")
  n=$((n + 1))
done
sox -q "${parts[@]}" "$work/music.wav" trim 0 "$seconds"
rm -f "${parts[@]}"

cpu_of() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }
stream_index() { pactl list sink-inputs | awk -v a="application.name = \"$app\"" '
  /^Sink Input #/ { sub("#", "", $3); idx = $3 } index($0, a) { print idx; exit }'; }
# What the player's sound waits before the card plays it, in ms, sampled while it plays:
# the stream's buffer and the sink's latency as the server reports them (PipeWire's pulse
# server reports no stream latency; its sink's latency stands for both there).
sample_latency() {
  local out=$1
  : >"$out"
  while kill -0 "$2" 2>/dev/null; do
    pactl list sink-inputs | awk -v a="application.name = \"$app\"" '
      /^Sink Input #/ { buf = 0; snk = 0; sink = "" } /^\tSink: / { sink = $2 }
      /Buffer Latency:/ { buf = $3 } /Sink Latency:/ { snk = $3 }
      index($0, a) { printf "%.1f %s\n", (buf + snk) / 1000, sink }' >>"$out"
    sleep 0.5
  done
}

# --- without any recorder: the player alone -----------------------------------------------
paplay --client-name="$app" "$work/music.wav" &
player=$!
sample_latency "$work/alone.lat" "$player"
wait "$player"

# --- tarnwick-record --app -----------------------------------------------------------------
mkdir -p "$work/tarnwick"
modules_before=$(pactl list short modules | wc -l)
/usr/bin/time -f "%U %S %M %w %c" -o "$work/tarnwick.time" \
  "$recorder" --app "$app" --folder "$work/tarnwick" --bitrate "$bitrate" --samplerate 44100 \
  --split-ms 300 --min-seconds 5 ${APP_RECORD_ARGS---no-loudness-tags} >"$work/tarnwick.log" 2>&1 &
recorder_pid=$!
for _ in $(seq 1 100); do
  grep -q "Waiting for" "$work/tarnwick.log" && break
  sleep 0.1
done
grep -q "Waiting for" "$work/tarnwick.log" || { echo "tarnwick-record did not start:" >&2; cat "$work/tarnwick.log" >&2; exit 1; }
[ "$(pactl get-default-sink)" = "$card" ] || { echo "the default device changed" >&2; exit 1; }
paplay --client-name="$app" "$work/music.wav" &
player=$!
sample_latency "$work/recorded.lat" "$player"
wait "$player"
sleep 0.5
modules_during=$(pactl list short modules | wc -l)
kill -INT "$(pgrep -P "$recorder_pid" -x tarnwick-record || echo "$recorder_pid")"
wait "$recorder_pid" || { echo "tarnwick-record failed:" >&2; cat "$work/tarnwick.log" >&2; exit 1; }
recorder_pid=

# --- parec --monitor-stream=N | lame --------------------------------------------------------
mkfifo "$work/pcm"
/usr/bin/time -f "%U %S %M %w %c" -o "$work/lame.time" \
  lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b "$bitrate" --cbr \
    --nores -t - "$work/pipeline.mp3" <"$work/pcm" &
lame_pid=$!
paplay --client-name="$app" "$work/music.wav" &
player=$!
for _ in $(seq 1 100); do [ -n "$(stream_index)" ] && break; sleep 0.02; done
/usr/bin/time -f "%U %S %M %w %c" -o "$work/parec.time" \
  parec --monitor-stream="$(stream_index)" --format=s16le --rate=44100 --channels=2 --latency-msec=35 >"$work/pcm" &
parec_pid=$!
wait "$player"
sleep 0.5
kill -INT "$(pgrep -P "$parec_pid" -x parec)" 2>/dev/null || true
wait "$parec_pid" || true
wait "$lame_pid"

# --- figures ----------------------------------------------------------------------------------
t_cpu=$(cpu_of "$work/tarnwick.time")
p_cpu=$(awk -v a="$(cpu_of "$work/parec.time")" -v b="$(cpu_of "$work/lame.time")" 'BEGIN { printf "%.3f", a + b }')
lat() { awk '{ print $1 }' "$1" | median; }
sinks() { awk '{ print $2 }' "$1" | sort -u | tr '\n' ' '; }
card_index=$(pactl list short sinks | awk -v s="$card" '$2 == s { print $1 }')
echo "One application: ${seconds} s of music, ${bitrate} kbit/s, server ${TARNWICK_SOUND_SERVER:-given}"
printf "%-30s %8s %12s\n" "" "CPU s" "CPU s per s"
printf "%-30s %8s %12s\n" "tarnwick-record --app" "$t_cpu" "$(awk -v c="$t_cpu" -v s="$seconds" 'BEGIN { printf "%.4f", c / s }')"
printf "%-30s %8s %12s\n" "parec --monitor-stream | lame" "$p_cpu" "$(awk -v c="$p_cpu" -v s="$seconds" 'BEGIN { printf "%.4f", c / s }')"
echo "CPU ratio tarnwick/pipeline: $(awk -v a="$t_cpu" -v b="$p_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')x (goal: at most 1.1x)"
echo "The player's stream played on sink(s) $(sinks "$work/recorded.lat")while recorded, $(sinks "$work/alone.lat")alone; the card is sink $card_index; modules before $modules_before, during $modules_during"
a=$(lat "$work/alone.lat"); r=$(lat "$work/recorded.lat")
echo "Stream latency reported (stream buffer + sink): alone ${a} ms, while recorded ${r} ms"
echo "Extra latency heard: $(awk -v a="$a" -v r="$r" 'BEGIN { d = r - a; if (d < 0) d = 0; printf "%.1f", d }') ms (nothing sits between the application and the card; goal 0 ms)"
