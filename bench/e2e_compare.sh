#!/usr/bin/env bash
# End-to-end cost of a recording that is also heard: plays the same 60 s of music-like sound
# into a private sound server, once recorded by tarnwick-record (which also filters, splits
# and passes the sound through to the "sound card"), and once by the same audible work done
# with the server's own tools: `parec | lame` with the same MP3 settings recording a null
# sink's monitor while the server's own loopback (PulseAudio's module-loopback, PipeWire's
# pw-loopback) relays that sink to the card at the pass-through's latency. The sound server's
# processes (pulseaudio; pipewire, pipewire-pulse, wireplumber) are counted beside the
# clients in both, so that work moved into the server does not look free; the ratio of the
# whole machine's CPU for the same audible work is the figure (goal: at most 1.0x). For
# comparison it also runs the bare pipeline `parec | lame`, which plays nothing back, and a
# bare client pass-through, `parec | pacat`. Without a server given it runs on a private
# PulseAudio and a private PipeWire server in turn and ends with the medians of each.
#
#   bench/e2e_compare.sh [build-dir]        (default: build)
# Environment: E2E_SECONDS (default 60), E2E_BITRATE (128), E2E_SAMPLERATE (44100),
# E2E_RUNS (1): runs per server, E2E_SERVERS ("pulse pipewire"), E2E_LOOPBACK_MS (35): the
# loopback's latency, the pass-through's own; E2E_USER: run as this normal user (needs root;
# `useradd -M tarnwick-bench` makes one), E2E_KEEP=dir to keep the sound and the recordings
# there, E2E_RECORD_ARGS: more options for tarnwick-record (--no-pass-through, say, to see
# what the pass-through costs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Against private servers of our own unless one was given: every run on each server, then
# the medians.
if [ -z "${PULSE_SERVER:-}" ]; then
  build=$(realpath "${1:-$here/build}")
  runs=${E2E_RUNS:-1}
  as_user=()
  if [ -n "${E2E_USER:-}" ] && [ "$(id -un)" != "$E2E_USER" ]; then
    as_user=(runuser -u "$E2E_USER" -- env "E2E_SECONDS=${E2E_SECONDS:-60}" "E2E_BITRATE=${E2E_BITRATE:-128}"
      "E2E_SAMPLERATE=${E2E_SAMPLERATE:-44100}" "E2E_RECORD_ARGS=${E2E_RECORD_ARGS:-}"
      "E2E_LOOPBACK_MS=${E2E_LOOPBACK_MS:-35}" "PATH=$PATH")
  fi
  summary=()
  for server in ${E2E_SERVERS:-pulse pipewire}; do
    ratios=(); same_work=(); whole=()
    for run in $(seq 1 "$runs"); do
      echo "=== $server, run $run of $runs, as $(id -un "${E2E_USER:-$(id -un)}") ==="
      out=$("${as_user[@]}" "$here/scripts/with-$server.sh" "$here/bench/e2e_compare.sh" "$build" 2>&1) || {
        echo "$out" >&2; echo "run failed on $server" >&2; exit 1; }
      echo "$out"
      ratios+=("$(echo "$out" | sed -n 's/^CPU ratio tarnwick\/pipeline: \([0-9.]*\)x.*/\1/p')")
      same_work+=("$(echo "$out" | sed -n 's/^CPU ratio tarnwick\/(pipeline + parec | pacat): \([0-9.]*\)x.*/\1/p')")
      whole+=("$(echo "$out" | sed -n 's/^whole-machine CPU ratio, the same audible work: \([0-9.]*\)x.*/\1/p')")
    done
    summary+=("$server: whole-machine CPU for the same audible work (server included), median $(printf '%s\n' "${whole[@]}" | median)x of ${runs} run(s) (${whole[*]}); clients only: against parec | lame $(printf '%s\n' "${ratios[@]}" | median)x (${ratios[*]}), against it with parec | pacat $(printf '%s\n' "${same_work[@]}" | median)x (${same_work[*]})")
  done
  echo "=== summary (user $(id -un "${E2E_USER:-$(id -un)}"), goal at most 1.0x the same audible work) ==="
  printf '%s\n' "${summary[@]}"
  exit 0
fi

build=${1:-$here/build}
recorder="$build/tarnwick-record"
[ -x "$recorder" ] || { echo "No $recorder: build the target tarnwick-record first." >&2; exit 1; }
for tool in sox lame parec paplay pactl mpg123 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "Missing $tool (see scripts/deps.sh)." >&2; exit 1; }
done

seconds=${E2E_SECONDS:-60}
bitrate=${E2E_BITRATE:-128}
samplerate=${E2E_SAMPLERATE:-44100}
work=$(mktemp -d /tmp/tarnwick-e2e.XXXXXX)
cleanup() {
  [ -n "${recorder_pid:-}" ] && kill "$recorder_pid" 2>/dev/null || true
  if [ -n "${E2E_KEEP:-}" ]; then mkdir -p "$E2E_KEEP" && cp -r "$work"/. "$E2E_KEEP"/; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Music-like sound: a chord progression of plucked and sustained tones, each chord with its
# own attack and decay, with no silence long enough to split a track.
chords=("C3 E3 G3 C4" "A2 E3 A3 C4" "F2 C3 F3 A3" "G2 D3 G3 B3")
parts=()
n=0
while [ $((n * 4)) -lt "$seconds" ]; do
  set -- ${chords[$((n % 4))]}
  part="$work/chord$n.wav"
  sox -q -n -r 44100 -b 16 -c 4 "$part" synth 4 pluck "$1" pluck "$2" sine "$3" pluck "$4" \
    remix 1,3v0.6 2,4v0.6 fade q 0.02 4 0.3 gain -n -3
  parts+=("$part")
  n=$((n + 1))
done
sox -q "${parts[@]}" "$work/music.wav" trim 0 "$seconds"
rm -f "${parts[@]}"

real_sink=$(pactl get-default-sink)

# Reads "user system maxrss_kb voluntary involuntary" written by /usr/bin/time: the
# context switches (all threads) count the wake-ups, a steadier figure than the CPU time on a
# machine whose kernel time varies from run to run.
cpu_of() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }
rss_of() { awk '{ print $3 }' "$1"; }
wakeups_of() { awk '{ print $4 }' "$1"; }
switches_of() { awk '{ print $4 + $5 }' "$1"; }
decoded_seconds() {
  local total=0 f
  for f in "$@"; do
    total=$((total + $(mpg123 -q -s "$f" 2>/dev/null | wc -c)))
  done
  awk -v b="$total" -v r="$samplerate" 'BEGIN { printf "%.1f", b / (r * 4) }'
}

# The sound server's own processes, and the CPU they have used so far in clock ticks.
server_pids() {
  if [ -n "${TARNWICK_SERVER_PID:-}" ]; then
    echo "$TARNWICK_SERVER_PID"
  elif [ -f "$(dirname "${XDG_RUNTIME_DIR:-/nonexistent}")/server.pids" ]; then
    cat "$(dirname "$XDG_RUNTIME_DIR")/server.pids"
  fi
}
server_ticks() {
  local total=0 pid
  for pid in $(server_pids); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
ticks=$(getconf CLK_TCK)
seconds_of_ticks() { awk -v t="$1" -v k="$ticks" 'BEGIN { printf "%.3f", t / k }'; }
[ -n "$(server_pids)" ] || echo "the sound server's processes are unknown: its CPU is not counted" >&2

# --- Tarnwick ---------------------------------------------------------------------------
mkdir -p "$work/tarnwick"
server_before=$(server_ticks)
/usr/bin/time -f "%U %S %M %w %c" -o "$work/tarnwick.time" \
  "$recorder" --folder "$work/tarnwick" --bitrate "$bitrate" --samplerate "$samplerate" \
  --split-ms 300 --min-seconds 5 ${E2E_RECORD_ARGS:-} >"$work/tarnwick.log" 2>&1 &
recorder_pid=$!
# It is ready once the default playback device is its virtual device.
for _ in $(seq 1 100); do
  [ "$(pactl get-default-sink)" = tarnwick_fennick ] && break
  sleep 0.1
done
if [ "$(pactl get-default-sink)" != tarnwick_fennick ]; then
  echo "tarnwick-record did not switch the default device:" >&2
  cat "$work/tarnwick.log" >&2
  exit 1
fi
sleep 0.5
paplay "$work/music.wav"
sleep 0.5
# /usr/bin/time passes no signal on; its child is the recorder.
kill -INT "$(pgrep -P "$recorder_pid" -x tarnwick-record || echo "$recorder_pid")"
wait "$recorder_pid" || { echo "tarnwick-record failed:" >&2; cat "$work/tarnwick.log" >&2; exit 1; }
recorder_pid=
t_server=$(seconds_of_ticks $(( $(server_ticks) - server_before )))
if [ "$(pactl get-default-sink)" != "$real_sink" ]; then
  echo "tarnwick-record left the default device on $(pactl get-default-sink)" >&2
  exit 1
fi

# --- parec | lame -----------------------------------------------------------------------
mkdir -p "$work/pipeline"
khz=$(awk -v r="$samplerate" 'BEGIN { printf "%g", r / 1000 }')
mkfifo "$work/pcm"
/usr/bin/time -f "%U %S %M %w %c" -o "$work/lame.time" \
  lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b "$bitrate" --cbr \
    --nores -t --resample "$khz" - "$work/pipeline/pipeline.mp3" <"$work/pcm" &
lame_pid=$!
/usr/bin/time -f "%U %S %M %w %c" -o "$work/parec.time" \
  parec -d "$real_sink.monitor" --format=s16le --rate=44100 --channels=2 --latency-msec=80 >"$work/pcm" &
parec_pid=$!
sleep 1
paplay "$work/music.wav"
sleep 0.5
kill -INT "$(pgrep -P "$parec_pid" -x parec)"
wait "$parec_pid" || true # parec ends by the signal
wait "$lame_pid"

# --- parec | pacat: the bare pass-through -------------------------------------------------
# The pipeline above keeps nothing audible; the recorder also relays the sound to the card.
# Here the player plays into a null sink of its own, as into the virtual device, and
# parec | pacat relays its monitor to the card at the pass-through's own latency: 35 ms
# deliveries from the device, 70 ms held by the card, asked for 35 ms at a time.
pactl load-module module-null-sink sink_name=bench_player_sink >"$work/bench_sink.module"
mkfifo "$work/relay"
/usr/bin/time -f "%U %S %M %w %c" -o "$work/pacat.time" \
  pacat -d "$real_sink" --format=s16le --rate=44100 --channels=2 --latency-msec=70 --process-time-msec=35 \
    <"$work/relay" &
pacat_pid=$!
/usr/bin/time -f "%U %S %M %w %c" -o "$work/relay_parec.time" \
  parec -d bench_player_sink.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=35 >"$work/relay" &
relay_pid=$!
sleep 1
paplay -d bench_player_sink "$work/music.wav"
sleep 0.5
kill -INT "$(pgrep -P "$relay_pid" -x parec)"
wait "$relay_pid" || true
wait "$pacat_pid" || true
pactl unload-module "$(cat "$work/bench_sink.module")"

# --- parec | lame with the server's own loopback: the same audible work -----------------
# The player plays into a null sink of its own, as into the virtual device; the server's
# loopback relays it to the card at the pass-through's latency while parec | lame records
# its monitor.
loopback_ms=${E2E_LOOPBACK_MS:-35}
pactl load-module module-null-sink sink_name=bench_fair_sink >"$work/fair_sink.module"
loopback_pid=""
if [ "${TARNWICK_SOUND_SERVER:-}" = pipewire ] && command -v pw-loopback >/dev/null; then
  loopback_kind="pw-loopback, ${loopback_ms} ms"
  /usr/bin/time -f "%U %S %M %w %c" -o "$work/loopback.time" \
    pw-loopback --latency="$loopback_ms" --capture-props='stream.capture.sink=true' -C bench_fair_sink \
      -P "$real_sink" &
  loopback_pid=$!
else
  loopback_kind="module-loopback, ${loopback_ms} ms"
  pactl load-module module-loopback source=bench_fair_sink.monitor sink="$real_sink" \
    latency_msec="$loopback_ms" >"$work/loopback.module"
  echo "0 0 0 0 0" >"$work/loopback.time"
fi
mkfifo "$work/fair_pcm"
mkdir -p "$work/fair"
/usr/bin/time -f "%U %S %M %w %c" -o "$work/fair_lame.time" \
  lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b "$bitrate" --cbr \
    --nores -t --resample "$khz" - "$work/fair/fair.mp3" <"$work/fair_pcm" &
fair_lame_pid=$!
/usr/bin/time -f "%U %S %M %w %c" -o "$work/fair_parec.time" \
  parec -d bench_fair_sink.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=80 >"$work/fair_pcm" &
fair_parec_pid=$!
sleep 1
server_before=$(server_ticks)
paplay -d bench_fair_sink "$work/music.wav"
sleep 0.5
f_server=$(seconds_of_ticks $(( $(server_ticks) - server_before )))
kill -INT "$(pgrep -P "$fair_parec_pid" -x parec)"
wait "$fair_parec_pid" || true
wait "$fair_lame_pid"
if [ -n "$loopback_pid" ]; then
  kill -INT "$(pgrep -P "$loopback_pid" -x pw-loopback)" 2>/dev/null || true
  wait "$loopback_pid" || true
else
  pactl unload-module "$(cat "$work/loopback.module")"
fi
pactl unload-module "$(cat "$work/fair_sink.module")"

# --- figures ----------------------------------------------------------------------------
t_cpu=$(cpu_of "$work/tarnwick.time")
t_rss=$(rss_of "$work/tarnwick.time")
p_cpu=$(awk -v a="$(cpu_of "$work/parec.time")" -v b="$(cpu_of "$work/lame.time")" 'BEGIN { printf "%.3f", a + b }')
p_rss=$(( $(rss_of "$work/parec.time") + $(rss_of "$work/lame.time") ))
r_cpu=$(awk -v a="$(cpu_of "$work/relay_parec.time")" -v b="$(cpu_of "$work/pacat.time")" 'BEGIN { printf "%.3f", a + b }')
shopt -s nullglob
t_files=("$work"/tarnwick/*.mp3)
t_len=$(decoded_seconds "${t_files[@]}")
p_len=$(decoded_seconds "$work/pipeline/pipeline.mp3")

echo "E2E: ${seconds} s of music, ${bitrate} kbit/s, ${samplerate} Hz, server ${TARNWICK_SOUND_SERVER:-given}"
printf "%-18s %12s %14s %12s %10s\n" "" "CPU s" "CPU s per s" "peak RSS" "decoded"
printf "%-18s %12s %14s %9s MB %8s s\n" "tarnwick-record" "$t_cpu" \
  "$(awk -v c="$t_cpu" -v s="$seconds" 'BEGIN { printf "%.4f", c / s }')" \
  "$(awk -v k="$t_rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$t_len"
printf "%-18s %12s %14s %9s MB %8s s\n" "parec | lame" "$p_cpu" \
  "$(awk -v c="$p_cpu" -v s="$seconds" 'BEGIN { printf "%.4f", c / s }')" \
  "$(awk -v k="$p_rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$p_len"
printf "%-18s %12s %14s\n" "parec | pacat" "$r_cpu" \
  "$(awk -v c="$r_cpu" -v s="$seconds" 'BEGIN { printf "%.4f", c / s }')"
ratio=$(awk -v a="$t_cpu" -v b="$p_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')
echo "CPU ratio tarnwick/pipeline: ${ratio}x (target: at most 1.2x, never above 1.5x)"
echo "CPU ratio tarnwick/(pipeline + parec | pacat): $(awk -v a="$t_cpu" -v b="$p_cpu" -v r="$r_cpu" 'BEGIN { if (b + r > 0) printf "%.2f", a / (b + r); else print "inf" }')x (the same work done by the bare tools)"
echo "Memory ratio tarnwick/pipeline: $(awk -v a="$t_rss" -v b="$p_rss" 'BEGIN { printf "%.2f", a / b }')x"
per_s() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.0f", n / s }'; }
echo "wake-ups per s of audio (voluntary switches; all switches): tarnwick-record $(per_s "$(wakeups_of "$work/tarnwick.time")"); $(per_s "$(switches_of "$work/tarnwick.time")"), parec | lame $(per_s $(( $(wakeups_of "$work/parec.time") + $(wakeups_of "$work/lame.time") ))); $(per_s $(( $(switches_of "$work/parec.time") + $(switches_of "$work/lame.time") )))"
echo "tarnwick-record tracks: ${#t_files[@]}; user/system CPU s: $(awk '{ print $1 "/" $2 }' "$work/tarnwick.time")"
echo "parec user/system: $(awk '{ print $1 "/" $2 }' "$work/parec.time"); lame user/system: $(awk '{ print $1 "/" $2 }' "$work/lame.time")"
echo "parec | pacat wake-ups per s: $(per_s $(( $(wakeups_of "$work/relay_parec.time") + $(wakeups_of "$work/pacat.time") )))"

# The same audible work on the whole machine: clients and the sound server's processes.
f_clients=$(awk -v a="$(cpu_of "$work/fair_parec.time")" -v b="$(cpu_of "$work/fair_lame.time")" \
  -v c="$(cpu_of "$work/loopback.time")" 'BEGIN { printf "%.3f", a + b + c }')
t_whole=$(awk -v a="$t_cpu" -v b="$t_server" 'BEGIN { printf "%.3f", a + b }')
f_whole=$(awk -v a="$f_clients" -v b="$f_server" 'BEGIN { printf "%.3f", a + b }')
echo
printf "%-40s %12s %12s %12s\n" "the same audible work (CPU s)" "clients" "server" "whole"
printf "%-40s %12s %12s %12s\n" "tarnwick-record" "$t_cpu" "$t_server" "$t_whole"
printf "%-40s %12s %12s %12s\n" "parec | lame + $loopback_kind" "$f_clients" "$f_server" "$f_whole"
echo "whole-machine CPU ratio, the same audible work: $(awk -v a="$t_whole" -v b="$f_whole" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }')x (goal: at most 1.0x)"
