#!/usr/bin/env bash
# Cross-builds the native host and its unit tests for Windows (mingw-w64)
# and runs the tests under Wine, in a Wine prefix of this run's own and on a
# private Xvfb. Needs what scripts/setup.sh installs and a built front end
# (web/dist) for the host executable itself.
#
#   bash scripts/test_windows.sh            build, then every Windows test
#   bash scripts/test_windows.sh -R Input   only the tests matching a pattern
#   bash scripts/test_windows.sh --build    only the cross-build
#   bash scripts/test_windows.sh --run      only the tests, of what is built
set -euo pipefail
cd "$(dirname "$0")/.."

what=all
if [[ "${1:-}" == --build || "${1:-}" == --run ]]; then
  what="${1#--}"
  shift
fi

BUILD_DIR="${MIRRANT_WINDOWS_BUILD_DIR:-build-mingw}"
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
[[ -x "$WINE64" ]] || { echo "test_windows.sh: no $WINE64; run scripts/setup.sh" >&2; exit 1; }

if [[ "$what" != run ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DMIRRANT_BUILD_SERVER=OFF -DMIRRANT_BUILD_TESTS=ON >/dev/null
  cmake --build "$BUILD_DIR" -j"${MIRRANT_JOBS:-$(nproc)}"
fi
[[ "$what" != build ]] || exit 0
[[ -f "$BUILD_DIR/CTestTestfile.cmake" ]] || { echo "test_windows.sh: nothing built in $BUILD_DIR (run with --build first)" >&2; exit 1; }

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

# Two monitors side by side, of sizes no default would give, so display
# listing and pointer placement must have read them. Xvfb alone has one
# CRTC, and Wine takes its monitors from XRandR whenever the server has it,
# so the layout is a Xephyr inside the Xvfb: two screens joined by Xinerama,
# without XRandR.
export MIRRANT_TEST_MONITORS="1680x1050+0+0,1280x1024+1680+0"
# SendInput end to end pairs a Windows driver with an X11 test of the Linux
# build, which watches the X server Wine draws on.
LINUX_BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"
export MIRRANT_WINE="$WINE64"
export MIRRANT_SEND_INPUT_DRIVER="$PWD/$BUILD_DIR/native/input/mirrant_send_input_driver.exe"
x_test="$LINUX_BUILD_DIR/native/input/mirrant_send_input_wine_test"
if [[ -f "$LINUX_BUILD_DIR/CMakeCache.txt" ]]; then
  cmake --build "$LINUX_BUILD_DIR" -j"$(nproc)" --target mirrant_send_input_wine_test
else
  echo "test_windows.sh: no Linux build in $LINUX_BUILD_DIR (scripts/build.sh); SendInput end to end is left out"
  x_test=""
fi
if [[ $# -gt 0 ]]; then x_test=""; fi  # a pattern picks among the Windows suites only

xvfb-run -a -s "-screen 0 3000x1100x24" bash -c '
  layout=$(mktemp -d)
  Xephyr -displayfd 3 -screen 1680x1050 -screen 1280x1024 +xinerama -extension RANDR \
    -ac -br -noreset 3>"$layout/display" >"$layout/xephyr.log" 2>&1 &
  xephyr=$!
  for _ in $(seq 100); do [[ -s "$layout/display" ]] && break; sleep 0.1; done
  [[ -s "$layout/display" ]] || { cat "$layout/xephyr.log" >&2; kill $xephyr; exit 1; }
  export DISPLAY=":$(cat "$layout/display")"

  status=0
  "$1" wineboot --init >/dev/null 2>&1 || status=1
  x_test=$2
  shift 2
  if ((status == 0)); then
    ctest --test-dir "$@" --output-on-failure -j"$(nproc)" || status=$?
    if [[ -n "$x_test" ]]; then
      echo "SendInput end to end (X server read back):"
      "$x_test" --gtest_brief=1 || status=1
    fi
  fi
  # The suites are done; the prefix server ends before its X server.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill $xephyr
  wait $xephyr 2>/dev/null || true
  rm -rf "$layout"
  exit $status
' wine-tests "$WINE64" "$x_test" "$BUILD_DIR" "$@"
