#!/usr/bin/env bash
# Configures a throw-away project three times: a Qt-free target that links Qt directly or
# through another target must fail at configure time, one that does not must pass.
set -uo pipefail
root="$(cd "${1:-$(dirname "$0")/../..}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for case in direct indirect clean; do
  out="$work/$case.log"
  cmake -S "$root/cmake/checks/qt_free_link" -B "$work/$case" -G Ninja -DCASE="$case" \
        -DOSTREL_CMAKE_DIR="$root/cmake" >"$out" 2>&1
  rc=$?
  if [ "$case" = clean ]; then
    if [ $rc -ne 0 ]; then echo "qt-free link check: the clean target was refused"; cat "$out"; status=1; fi
  elif [ $rc -eq 0 ] || ! grep -q "model is declared Qt-free but links Qt: model -> .*Qt6::Core" "$out"; then
    echo "qt-free link check: the $case link to Qt was not refused"; cat "$out"; status=1
  fi
done
[ $status = 0 ] && echo "qt-free link check: ok"
exit $status
