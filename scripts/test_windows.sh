#!/usr/bin/env bash
# Cross-builds the native host and its unit tests for Windows (mingw-w64)
# and runs the tests under Wine, in a Wine prefix of this run's own and on a
# private Xvfb. Needs what scripts/setup.sh installs and a built front end
# (web/dist) for the host executable itself.
#
#   bash scripts/test_windows.sh            build, then every Windows test
#   bash scripts/test_windows.sh -R Input   only the tests matching a pattern
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${MIRRANT_WINDOWS_BUILD_DIR:-build-mingw}"
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
[[ -x "$WINE64" ]] || { echo "test_windows.sh: no $WINE64; run scripts/setup.sh" >&2; exit 1; }

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DMIRRANT_BUILD_SERVER=OFF -DMIRRANT_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

# One prefix per run: nothing left over from another run or another user of
# Wine on this machine, and created once for all the suites.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/mirrant-wine-XXXXXX")
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing of ours needs them, and Wine would offer to
# download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# A size no default would give, so the display listing must have read it.
export MIRRANT_TEST_SCREEN=1680x1050
xvfb-run -a -s "-screen 0 ${MIRRANT_TEST_SCREEN}x24" bash -c '
  set -e
  "$1" wineboot --init >/dev/null 2>&1
  shift
  status=0
  ctest --test-dir "$@" --output-on-failure -j"$(nproc)" || status=$?
  # The suites are done; the prefix server ends with the X server.
  /usr/lib/wine/wineserver -w
  exit $status
' wine-tests "$WINE64" "$BUILD_DIR" "$@"
