#!/usr/bin/env bash
# Installs what is missing, then configures and builds Tarnwick in build/ with every core.
# Arguments go to `cmake --build` (for example `--target tarnwick`).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)" "$@"
