#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ unit and integration tests (X11
# parts under Xvfb), the same under ASan+UBSan and the server's under TSan,
# short runs of the fuzz harnesses, the Windows cross-build with its tests
# under Wine, front-end unit tests and the end-to-end journeys in Chromium.
#
#   bash scripts/test.sh             every step, on all cores
#   bash scripts/test.sh --cores 2   the same pinned to the first two cores, as
#                                    on the smallest machine the suite must pass on
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --cores ]]; then
  cores="${2:?--cores needs a number}"
  [[ "$cores" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: --cores takes a whole number" >&2; exit 2; }
  exec taskset -c "0-$((cores - 1))" bash "$0"
fi
[[ $# -eq 0 ]] || { echo "usage: bash scripts/test.sh [--cores N]" >&2; exit 2; }

# Each step says how long it took, so a slow machine shows where its time goes.
step_name="set-up and build"
step_started=$SECONDS
step() {
  echo "== $step_name: $((SECONDS - step_started)) s"
  step_name="$1"
  step_started=$SECONDS
  echo "== $1"
}

bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"

step "formatting"
npm run --silent format:check
git ls-files '*.cpp' '*.h' '*.hpp' | xargs clang-format --dry-run --Werror

step "front-end layering (ESLint) and the end-to-end harness's types"
npm run --silent lint
npm run --silent -w e2e typecheck

step "front-end unit tests"
npm run --silent -w web test

step "C++ tests"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh address,undefined

step "server tests under ThreadSanitizer"
bash scripts/sanitize.sh thread

step "fuzzing (short runs)"
bash scripts/fuzz.sh 10

step "Windows cross-build and tests under Wine"
bash scripts/test_windows.sh

step "end-to-end journeys"
MIRRANT_BUILD_DIR="$BUILD_DIR" npm run --silent -w e2e test
echo "== $step_name: $((SECONDS - step_started)) s"
echo "== every step passed in $SECONDS s"
