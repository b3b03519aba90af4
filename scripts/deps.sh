#!/usr/bin/env bash
# Installs the Debian 12 packages Tarnwick needs to build, run and test (only those missing).
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
  libpulse-dev pulseaudio pulseaudio-utils
  libmp3lame-dev libmp3lame0 lame
  libmpg123-dev mpg123
  libtag1-dev dbus-bin
  libflac++-dev libopusenc-dev libopusfile-dev libsoxr-dev libebur128-dev flac opus-tools loudgain
  libgtest-dev libgmock-dev libbenchmark-dev
  sox xvfb xauth xdotool x11-utils
  pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
  python3 imagemagick openssl
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-gi
  dpkg-dev file appstream desktop-file-utils lintian man-db
  clang-tidy
  # The players the song tests record from, and a local radio station for them.
  flac mpv mpv-mpris vlc-bin vlc-plugin-base audacious audacious-plugins strawberry chromium
  icecast2 ezstream
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
