#!/usr/bin/env bash
# Installs everything the build, the product and the tests need on Debian.
# Idempotent and quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git
  libboost-dev libboost-system-dev nlohmann-json3-dev libssl-dev libbrotli-dev brotli libhiredis-dev
  redis-server coturn
  libgtest-dev libgmock-dev clang-format clang libclang-rt-14-dev
  libx11-dev libxtst-dev libxrandr-dev libxi-dev
  chromium xvfb xserver-xephyr xauth xdotool x11-xserver-utils xclip openssl iproute2 nftables vde2
  g++-mingw-w64-x86-64 googletest wine64
  nodejs npm
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# A machine may bring its own Node.js outside Debian's packages.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front-end toolchain (Vite, jsdom) needs Node.js 20.19 or newer; older
# distributions ship an older one, so say so instead of failing mid-build.
node_version=$(node --version 2>/dev/null | sed 's/^v//')
IFS=. read -r node_major node_minor _ <<<"${node_version:-0.0.0}"
if ((node_major < 20 || (node_major == 20 && node_minor < 19))); then
  echo "setup: Node.js 20.19 or newer is needed (found ${node_version:-none}); install it and run again." >&2
  exit 1
fi

if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
fi
