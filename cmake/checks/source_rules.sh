#!/usr/bin/env bash
# Source rules that keep the build lean and the code testable:
#  1. heavy or macro-polluting headers (libtorch, FFmpeg, libpulse, WebRTC, Xlib, Qt Quick)
#     are never included from a header, and from at most one source file per folder;
#  2. application code reads time through platform::Clock, never QTimer, steady_clock,
#     system_clock::now or QDateTime::currentDateTime directly.
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

status=0
heavy='#[[:space:]]*include[[:space:]]*[<"](torch/|ATen/|libavformat/|libavcodec/|libavutil/|libswresample/|pulse/|modules/audio_processing|api/|X11/|xcb/|QtQuick|QQuick)'
sources() { git ls-files -co --exclude-standard -- "$@" | grep -vE '(^|/)(tests|bench)/' || true; }

while IFS= read -r file; do
  [ -f "$file" ] || continue
  if grep -qE "$heavy" "$file"; then
    echo "source rules: $file is a header and includes a heavy header"
    status=1
  fi
done < <(sources '*.h' '*.hpp')

declare -A perFolder=()
while IFS= read -r file; do
  [ -f "$file" ] || continue
  families=$(grep -oE "$heavy" "$file" | sed -E 's/.*[<"]([A-Za-z_]+).*/\1/' | sed -E 's/^lib(av|sw).*/ffmpeg/; s/^(torch|ATen)$/torch/' | sort -u) || true
  for family in $families; do
    key="$(dirname "$file"):$family"
    if [ -n "${perFolder[$key]:-}" ]; then
      echo "source rules: $family headers in both ${perFolder[$key]} and $file; keep them in one wrapping file"
      status=1
    else
      perFolder[$key]=$file
    fi
  done
done < <(sources '*.cpp')

appAreas=(app library capture session transcription backend meetings people diagnostics activity worklog ui)
existing=()
for area in "${appAreas[@]}"; do [ -d "$area" ] && existing+=("$area/*.cpp" "$area/*.h"); done
if [ ${#existing[@]} -gt 0 ]; then
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    if hits=$(grep -nE '\bQTimer\b|steady_clock|system_clock::now|QDateTime::currentDateTime' "$file"); then
      echo "source rules: $file reads time directly; use platform::Clock:"
      echo "$hits" | sed 's/^/    /'
      status=1
    fi
  done < <(sources "${existing[@]}")
fi

[ $status = 0 ] && echo "source rules: ok"
exit $status
