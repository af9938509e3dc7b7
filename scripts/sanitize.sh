#!/usr/bin/env bash
# Builds tests under a sanitizer in a build folder of their own and runs them once. Not part
# of CI: a run takes a fresh build of most of the tree.
#
#   bash scripts/sanitize.sh thread [BUILD_DIR]     ThreadSanitizer on the capture, transcription
#                                                   and session tests (BUILD_DIR: build-tsan)
#   bash scripts/sanitize.sh address [BUILD_DIR]    AddressSanitizer and UndefinedBehaviorSanitizer
#                                                   on the tests that hold the seeded tables of
#                                                   hostile input, the crafted checkpoints among
#                                                   them (BUILD_DIR: build-asan)
#
# Arguments after BUILD_DIR go to ctest.
# The compiler launcher, if any, comes from CMAKE_C_COMPILER_LAUNCHER and
# CMAKE_CXX_COMPILER_LAUNCHER in the environment, as CMake reads them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
case "$mode" in
  thread)
    dir=${2:-$root/build-tsan}
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    # Qt and the other system libraries are not instrumented: their own accesses are not
    # checked (their locks still order ours); what remains of them would be listed in the
    # suppressions, each entry naming its library.
    export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp halt_on_error=0 second_deadlock_stack=1 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
    # Qt's own event loop instead of GLib's, whose wake-ups through an eventfd the checker
    # cannot follow.
    export QT_NO_GLIB=1
    tests='^(capture|transcription|session)_'
    link="-fsanitize=thread"
    ;;
  address)
    dir=${2:-$root/build-asan}
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    # Leaks are another matter than the faults these runs look for, and the toolkits' own
    # caches would drown them.
    export ASAN_OPTIONS="detect_leaks=0 abort_on_error=1 ${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
    tests='^(platform_(json|settings|ml|store)|vantrel_asr_nemo|library_model|library|transcription|transcription_diarization|backend|worklog|activity|meetings|meetings_qt|capture|diagnostics|diagnostics_export)_tests$'
    link="-fsanitize=address,undefined"
    ;;
  *)
    echo "usage: $0 thread|address [BUILD_DIR]" >&2
    exit 2
    ;;
esac

mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link" > "$dir/configure.log"
# Each test is the binary of the same name; the services' set-up and clean-up steps that
# CTest lists with them are not.
mapfile -t targets < <(ctest --test-dir "$dir" -N -R "$tests" | awk '/Test +#/ {print $3}' | grep -E "$tests")
cmake --build "$dir" --target "${targets[@]}"
ctest --test-dir "$dir" -R "$tests" --output-on-failure "${@:3}"
