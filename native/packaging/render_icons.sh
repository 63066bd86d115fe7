#!/usr/bin/env bash
# Renders mirrant.svg to the committed PNG icons (128 px and its double
# resolution, 256 px) with headless Chromium. Run after editing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
page="$(mktemp --suffix=.html)"
trap 'rm -f "$page"' EXIT
for size in 128 256; do
  cat > "$page" <<HTML
<html><body style="margin:0;background:transparent"><img src="file://$PWD/mirrant.svg" width="$size" height="$size" style="display:block"></body></html>
HTML
  chromium --headless "${sandbox[@]}" --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --hide-scrollbars \
    --default-background-color=00000000 --window-size="$size,$size" \
    --screenshot="$PWD/mirrant-$size.png" "$page" 2>/dev/null
done
