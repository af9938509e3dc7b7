#!/usr/bin/env bash
# Configures and builds the tree into ./build: everything (what the tests and CI need), or with
# --program only the recorder and what it links.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${OSTREL_BUILD_DIR:-build}
program=false
for arg in "$@"; do
  case "$arg" in
    --program) program=true ;;
    *) echo "build: unknown option $arg" >&2; exit 2 ;;
  esac
done
whole_tree=(-DBUILD_TESTING=ON -DOSTREL_BENCHMARKS=ON -DOSTREL_ALL_SPEECH_FAMILIES=ON)
if [ ! -f "$build_dir/build.ninja" ]; then
  if $program; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DBUILD_TESTING=OFF -DOSTREL_BENCHMARKS=OFF -DOSTREL_ALL_SPEECH_FAMILIES=OFF
  else
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${whole_tree[@]}"
  fi
elif ! $program; then
  # A folder that was first configured for the program alone gets the whole tree back.
  for option in "${whole_tree[@]}"; do
    name=${option#-D}; name=${name%%=*}
    if ! grep -q "^$name:BOOL=ON$" "$build_dir/CMakeCache.txt"; then
      cmake "$build_dir" "${whole_tree[@]}"
      break
    fi
  done
fi
if $program; then
  cmake --build "$build_dir" --parallel "$(nproc)" --target ostrel-recorder
else
  cmake --build "$build_dir" --parallel "$(nproc)"
fi
