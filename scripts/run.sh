#!/usr/bin/env bash
# Sets up, builds and runs Mirrant: the signaling server on 127.0.0.1:8787
# (which also serves the front end to browser viewers) and the desktop app.
# Arguments go to the desktop app (see README.md: --server, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"

"$BUILD_DIR/server/mirrant-signal" --listen 127.0.0.1:8787 --static-dir web/dist &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT

if [[ -n "${DISPLAY:-}" && -x "$BUILD_DIR/native/mirrant" ]]; then
  "$BUILD_DIR/native/mirrant" "$@"
else
  echo "No display for the desktop app; open http://127.0.0.1:8787/ in a browser."
  wait "$server_pid"
fi
