#!/usr/bin/env bash
# Runs clang-tidy's bug-finding checks (.clang-tidy) on the product code of build/ (made by
# scripts/build.sh); fails on any finding. The tests and benchmarks are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$(pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -j "$(nproc)" -quiet \
  "$root/(settings|engine|platform|routing|songs|update|ui|app|res)/.*\.cpp$" >"$log" 2>&1 || status=$?
# run-clang-tidy prints each file's command and the compiler's note counts; keep the findings.
if [ "$status" -ne 0 ] || grep -qE '(warning|error):' "$log"; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed|Use -header-filter|Enabled checks)' >&2
  echo "clang-tidy found problems in the product code" >&2
  exit 1
fi
echo "clang-tidy: no findings"
