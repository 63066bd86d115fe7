#!/usr/bin/env bash
# Builds the front end, then the native host and the signaling server (which
# embed or serve it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"

npm run --silent -w web build
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
