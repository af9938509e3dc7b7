#!/usr/bin/env bash
# Installs what is missing, builds the recorder if it is out of date, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --program
build_dir=${OSTREL_BUILD_DIR:-build}
# Without a display the recorder still runs, on Qt's offscreen platform.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$build_dir/app/ostrel-recorder" "$@"
