#!/usr/bin/env bash
# Installs what is missing, builds what is out of date, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir=${OSTREL_BUILD_DIR:-build}
# A failing test binary prints only its failures, so that they stay in view in a long log.
export GTEST_BRIEF=${GTEST_BRIEF:-1}
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@"
