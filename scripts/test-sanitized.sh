#!/usr/bin/env bash
# Builds every layer and the tests with sanitizers and runs the tests under the private sound
# servers: `scripts/test-sanitized.sh asan-ubsan` (AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer, the default) or `scripts/test-sanitized.sh tsan`
# (ThreadSanitizer). Further arguments go to CTest, e.g. `-R Engine`.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-asan-ubsan}
shift || true
scripts/deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --preset "$preset" "${launcher[@]}" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libpulse is not built with TSan: its own threads race as TSan sees them from outside, before
# any of ours runs.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
dir=build-$preset
status=0
scripts/with-pulse.sh ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -LE 'sound-server|soak|package' "$@" || status=1
scripts/with-pulse.sh ctest --test-dir "$dir" --output-on-failure -L sound-server -LE soak "$@" || status=1
exit "$status"
