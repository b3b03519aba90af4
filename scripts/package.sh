#!/usr/bin/env bash
# Builds the Debian package build/tarnwick_<version>_amd64.deb: installs what is missing,
# builds only what the package holds, then runs CPack on the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tarnwick tarnwick-record tarnwick_user_guide tarnwick_icons \
  tarnwick_packaging_files
cpack --config build/CPackConfig.cmake -G DEB -B build
