#!/usr/bin/env bash
# Builds the front end, then the native host and the signaling server (which
# embed or serve it).
#
#   bash scripts/build.sh               both
#   bash scripts/build.sh --cmake-only  the C++ build alone, on the front end
#                                       already in web/dist
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"

case "${1:-}" in
  "") npm run --silent -w web build ;;
  --cmake-only) ;;
  *) echo "usage: bash scripts/build.sh [--cmake-only]" >&2; exit 2 ;;
esac
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"${MIRRANT_JOBS:-$(nproc)}"
