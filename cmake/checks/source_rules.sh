#!/usr/bin/env bash
# Source rules that keep the build lean and the code testable:
#  1. heavy or macro-polluting headers (libtorch, FFmpeg, libpulse, WebRTC, Xlib, Qt Quick)
#     are never included from a header, and only from .cpp files of the layer's one private
#     subfolder named after the family (platform/media/ffmpeg/, platform/audio/pulse/,
#     platform/ml/torch/, capture/aec/webrtc/ ...); nothing outside the layer includes a
#     header of that subfolder;
#  2. application code reads time through platform::Clock, never QTimer, steady_clock,
#     system_clock::now, Date::systemNow or QDateTime::currentDateTime directly;
#  3. a file includes another area's header only from a lower area (the order of OSTREL_AREAS
#     in the top CMakeLists.txt, lowest first) or from that area's model/ folder, so that a
#     header-only include across the layers cannot slip past the link graph;
#  4. no header opens an anonymous namespace: every file that includes it would define a type
#     of its own under one name (the unity batches silence the compiler's warning about classes
#     that hold such a type, since it takes the batched sources for headers).
#  5. inside session/, each folder includes only the folders below it: the interfaces and
#     records that publishing and the screens see (shared/) include no other; publishing and
#     the finishing steps see the recorder through them alone; the recorder and its parts
#     (recorder/) reach shared/, control/ and activity/, never publishing or the finishing.
#  6. the recording road drives the recorder's parts and its observed state, never the façade:
#     no source of the road includes the recorder's own header.
# Tests, benchmarks and test-support folders are exempt from rules 1 and 3.
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

status=0
heavy='#[[:space:]]*include[[:space:]]*[<"](torch/|ATen/|libavformat/|libavcodec/|libavutil/|libswresample/|pulse/|modules/audio_processing|api/|X11/|xcb/|QtQuick|QQuick)'
# One search over the tree per rule (a grep per file and rule took minutes): "file:match" lines
# of the files the rule covers, tests, benchmarks and test support left out.
search() { git grep --untracked -I "$@" | grep -vE '^([^:]*/)?(tests|bench|testing)/' || true; }
# The private folder's name for each family of heavy headers, after the file that includes it.
familyOf() {
  sed -E 's/^([^:]*):.*[<"]([A-Za-z0-9_]+).*/\1 \2/' |
    sed -E 's/ lib(av|sw).*/ ffmpeg/; s/ (torch|ATen)$/ torch/; s/ (modules|api)$/ webrtc/; s/ (X11|xcb)$/ x11/; s/ (QtQuick|QQuick.*)$/ quick/' |
    sort -u
}

while IFS= read -r file; do
  echo "source rules: $file is a header and includes a heavy header"
  status=1
done < <(search -lE "$heavy" -- '*.h' '*.hpp')

privateFolders=()
while read -r file family; do
  folder=$(dirname "$file")
  if [ "$(basename "$folder")" != "$family" ]; then
    echo "source rules: $file includes $family headers; move it into the layer's private folder $folder/$family/"
    status=1
  else
    privateFolders+=("$folder")
  fi
done < <(search -oE "$heavy" -- '*.cpp' | familyOf)

# A private folder's headers serve its own layer only.
for folder in $(printf '%s\n' "${privateFolders[@]}" | sort -u); do
  layer=$(dirname "$folder")
  while IFS= read -r hit; do
    file=${hit%%:*}
    case "$file" in "$layer"/*) ;; *)
      echo "source rules: $file includes a private header of $folder"
      status=1 ;;
    esac
  done < <(git grep --untracked -nE "#[[:space:]]*include[[:space:]]*\"$folder/" -- '*.h' '*.hpp' '*.cpp' || true)
done

appAreas=(app library capture session transcription backend meetings people diagnostics activity worklog ui)
existing=()
for area in "${appAreas[@]}"; do [ -d "$area" ] && existing+=("$area/*.cpp" "$area/*.h"); done
if [ ${#existing[@]} -gt 0 ]; then
  current=""
  while IFS= read -r hit; do
    file=${hit%%:*}
    if [ "$file" != "$current" ]; then
      echo "source rules: $file reads time directly; use platform::Clock:"
      current=$file
      status=1
    fi
    echo "    ${hit#*:}"
  done < <(search -nE '\bQTimer\b|steady_clock|system_clock::now|QDateTime::currentDateTime|Date::systemNow' -- "${existing[@]}")
fi

areas=($(sed -n '/^set(OSTREL_AREAS/,/)/p' CMakeLists.txt | sed 's/set(OSTREL_AREAS//; s/)//'))
declare -A rank
for i in "${!areas[@]}"; do rank[${areas[$i]}]=$i; done
includeRegex='#[[:space:]]*include[[:space:]]*"(([A-Za-z0-9_]+)/[^"]*)"'
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  [[ $rest =~ $includeRegex ]] || continue
  header=${BASH_REMATCH[1]}
  to=${BASH_REMATCH[2]}
  from=${file%%/*}
  [ -n "${rank[$from]:-}" ] && [ -n "${rank[$to]:-}" ] || continue
  [ "$from" = "$to" ] && continue
  [ "${rank[$to]}" -lt "${rank[$from]}" ] && continue
  case "$header" in "$to"/model/*) continue ;; esac
  echo "source rules: ${hit%%:*}:${rest%%:*} includes $header; $from sits below $to, so only $to/model/ is open to it"
  status=1
done < <(search -nE "#[[:space:]]*include[[:space:]]*\"($(IFS='|'; echo "${areas[*]}"))/" -- '*.h' '*.hpp' '*.cpp')

declare -A sessionOpen=(
  [shared]="shared"
  [activity]="activity"
  [control]="control"
  [publishing]="publishing shared"
  [finishing]="finishing publishing shared"
  [recorder]="recorder shared control activity"
)
sessionFolder='#[[:space:]]*include[[:space:]]*"session/([a-z_]+)/'
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  [[ $rest =~ $sessionFolder ]] || continue
  to=${BASH_REMATCH[1]}
  from=${file#session/}
  from=${from%%/*}
  [ -n "${sessionOpen[$from]:-}" ] || continue
  case " ${sessionOpen[$from]} " in *" $to "*) continue ;; esac
  echo "source rules: $file:${rest%%:*} includes session/$to/; session/$from/ sees only session/{${sessionOpen[$from]// /,}}/"
  status=1
done < <(search -nE '#[[:space:]]*include[[:space:]]*"session/' -- 'session/*.h' 'session/*.cpp')

while IFS= read -r hit; do
  echo "source rules: $hit includes the recorder's header; the road takes the parts and the observed state it drives"
  status=1
done < <(search -nE '#[[:space:]]*include[[:space:]]*"session/recorder/recorder_view_model\.h"' -- 'session/recorder/recording_road*' | cut -d: -f1,2)

while IFS= read -r hit; do
  echo "source rules: $hit opens an anonymous namespace in a header; name the namespace or move its code into a source"
  status=1
done < <(git grep --untracked -nE '^[[:space:]]*namespace[[:space:]]*(\{|$)' -- '*.h' '*.hpp' | cut -d: -f1,2 || true)

[ $status = 0 ] && echo "source rules: ok"
exit $status
