#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent: when everything is already present it changes nothing.
# python3-torch (the same libtorch as the build's) converts the makers' reference checkpoints in
# the tests, and writes the speech benchmarks' real-compute random-weight model set.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld pkg-config git ccache python3 universal-ctags
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-declarative-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qt6-httpserver-dev qt6-websockets-dev qcoro-qt6-dev libgl-dev
  libsqlite3-dev nlohmann-json3-dev libicu-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libpulse-dev pulseaudio pulseaudio-utils
  libtgowt-dev libtorch-dev libopenblas0-openmp libfftw3-dev libeigen3-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev ca-certificates libyaml-cpp-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libsystemd-dev systemd
  libxcb1-dev libxcb-ewmh-dev libxss-dev libx11-dev libxtst-dev libsm-dev libice-dev
  libtesseract-dev tesseract-ocr-jpn tesseract-ocr-eng libcld2-dev libzip-dev libmd4c-dev
  xvfb xauth trayer dunst libnotify-bin xdg-utils fonts-noto-cjk fonts-symbola espeak-ng sox
  qt6-translations-l10n
  chromium python3-torch
)
if (($#)); then
  echo "install-deps: unknown option $1" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all packages present"
fi

# libtorch must load the OpenMP build of OpenBLAS; the pthread build would win the
# alternative by priority if anything pulled it in.
arch_dir=/usr/lib/x86_64-linux-gnu
select_alt() {
  local name=$1 target=$2
  [ -e "$target" ] || return 0
  if [ "$(readlink -f "/etc/alternatives/$name" 2>/dev/null)" != "$(readlink -f "$target")" ]; then
    update-alternatives --set "$name" "$target"
  fi
}
select_alt libblas.so.3-x86_64-linux-gnu "$arch_dir/openblas-openmp/libblas.so.3"
select_alt liblapack.so.3-x86_64-linux-gnu "$arch_dir/openblas-openmp/liblapack.so.3"
