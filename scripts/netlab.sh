#!/usr/bin/env bash
# The network lab by hand (root): a host site and a viewer site behind NATs,
# the signaling server and coturn on the wan; Ctrl-C tears it down.
# Options: see e2e/harness/netlab-cli.mjs (e.g. --nat symmetric --delay 25 --loss 1).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $EUID -ne 0 ]]; then
  echo "netlab.sh: the network lab needs root (namespaces, nft, tap devices)" >&2
  exit 1
fi
exec node e2e/harness/netlab-cli.mjs "$@"
