#!/usr/bin/env bash
# Builds the C++ tests with the given sanitizers and runs the server and
# native unit and integration suites under them (X11 parts under Xvfb).
#
#   bash scripts/sanitize.sh address,undefined
#   bash scripts/sanitize.sh thread            (the server only)
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizers="${1:?usage: scripts/sanitize.sh address,undefined|thread}"
build_dir="${MIRRANT_BUILD_DIR:-build}-${sanitizers//,/-}"

native=ON
[[ "$sanitizers" == thread ]] && native=OFF
# -O1 keeps sanitizer builds quick to compile and still fast enough to run.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DMIRRANT_SANITIZE="$sanitizers" \
  -DMIRRANT_BUILD_NATIVE="$native" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
