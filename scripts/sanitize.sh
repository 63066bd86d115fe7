#!/usr/bin/env bash
# Builds the C++ tests with the given sanitizers and runs the server and
# native unit and integration suites under them (X11 parts under Xvfb).
#
#   bash scripts/sanitize.sh address,undefined           build, then run
#   bash scripts/sanitize.sh thread                      (the server only)
#   bash scripts/sanitize.sh address,undefined --build   only configure and build
#   bash scripts/sanitize.sh address,undefined --run     only run what is built
#   bash scripts/sanitize.sh address,undefined --configure
#
# ASan+UBSan builds with clang and libFuzzer's instrumentation, so the same
# build holds the fuzz harnesses (<build>-address-undefined/fuzz/, which
# scripts/fuzz.sh runs) and one set of sanitized objects serves both. The
# instrumentation's hooks are no-ops in a test binary: the sanitizer runtime
# defines them, and only libFuzzer's main reads them. ThreadSanitizer builds
# the server and its tests alone, with the compiler of the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/sanitize.sh address,undefined|thread [--configure|--build|--run]"
sanitizers="${1:?$usage}"
what="${2:-all}"
build_dir="${MIRRANT_BUILD_DIR:-build}-${sanitizers//,/-}"
jobs="${MIRRANT_JOBS:-$(nproc)}"

configure() {
  local args=(-DCMAKE_BUILD_TYPE=Debug -DMIRRANT_SANITIZE="$sanitizers")
  case "$sanitizers" in
    address,undefined) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMIRRANT_FUZZ=ON) ;;
    thread) args+=(-DMIRRANT_BUILD_NATIVE=OFF) ;;
    *) echo "sanitize.sh: no build for $sanitizers (address,undefined or thread)" >&2; exit 2 ;;
  esac
  # -O1 keeps sanitizer builds quick to compile and still fast enough to run
  # (the tests' own code goes unoptimised: see CMakeLists.txt); line tables
  # alone (-g1) are all a report's stack needs, at two thirds of the time.
  cmake -S . -B "$build_dir" -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${args[@]}" >/dev/null
}

build() {
  configure
  cmake --build "$build_dir" -j"$jobs"
}

run() {
  [[ -f "$build_dir/CTestTestfile.cmake" ]] || { echo "sanitize.sh: nothing built in $build_dir (run with --build first)" >&2; exit 1; }
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
}

case "$what" in
  all)
    build
    run
    ;;
  --configure) configure ;;
  --build) build ;;
  --run) run ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
