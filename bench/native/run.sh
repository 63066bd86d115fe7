#!/usr/bin/env bash
# Measures the native bridge: round trips page -> native -> page for
# sequential inject_input calls, and start-up from launch to the page's
# first script. Needs a built tree (scripts/build.sh or the shell build dir).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"
HOST="$BUILD_DIR/bench/native/mirrant_bench_host"
CALLS="${CALLS:-10000}"
STARTUP_RUNS="${STARTUP_RUNS:-5}"
[[ -x "$HOST" ]] || { echo "bench: $HOST not built" >&2; exit 1; }
# As root (CI) the host starts only when told its browser has no sandbox.
HOST_ARGS=()
[[ "$(id -u)" == 0 ]] && HOST_ARGS=(--allow-root)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

# Page side of the round trip: one call at a time, as the host page sends
# one input message after another.
read -r -d '' ROUND_TRIP <<JS || true
(async () => {
  const perms = { allow_control: true, allow_clipboard: false, allow_file_transfer: false, allow_audio: false };
  await mirrantNative.invoke('set_session_permissions', { permissions: perms });
  const call = (i) => mirrantNative.invoke('inject_input', { event: { kind: 'mouse_move', x: (i % 100) / 100, y: 0.5 } });
  for (let i = 0; i < 500; i++) await call(i);
  const n = ${CALLS};
  const times = new Float64Array(n);
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await call(i);
    times[i] = performance.now() - t;
  }
  const total = performance.now() - start;
  times.sort();
  const at = (q) => times[Math.min(n - 1, Math.floor(n * q))];
  return { n, p50: at(0.5), p90: at(0.9), p99: at(0.99), max: times[n - 1], mean: total / n };
})()
JS

STARTUP='(() => { const nav = performance.getEntriesByType("navigation")[0]; return { origin: performance.timeOrigin, firstScript: nav.domContentLoadedEventStart, loaded: nav.loadEventStart }; })()'

result_of() { sed -n 's/^MIRRANT_TEST_RESULT //p'; }

echo "cores: $(nproc)"
echo "browser: $(chromium --version 2>/dev/null || echo unknown)"

rt="$(MIRRANT_DATA_DIR="$work/rt" MIRRANT_TEST_SCRIPT="$ROUND_TRIP" "$HOST" "${HOST_ARGS[@]}" 2>/dev/null | result_of)"
node -e '
  const r = JSON.parse(process.argv[1]);
  const f = (v) => v.toFixed(3).padStart(8);
  console.log(`bridge round trip, ${r.n} sequential inject_input calls (ms):`);
  console.log(`            p50      p90      p99      max     mean`);
  console.log(`measured ${f(r.p50)} ${f(r.p90)} ${f(r.p99)} ${f(r.max)} ${f(r.mean)}`);
  console.log(`target   ${f(0.3)}        -        -        -        -`);
' "$rt"

echo "start-up, launch to the page's first script (ms; run 1 on a fresh profile):"
for run in $(seq 1 "$STARTUP_RUNS"); do
  launched="$(date +%s%3N)"
  st="$(MIRRANT_DATA_DIR="$work/startup" MIRRANT_TEST_SCRIPT="$STARTUP" "$HOST" "${HOST_ARGS[@]}" 2>/dev/null | result_of)"
  node -e '
    const [launched, run, text] = process.argv.slice(1);
    const s = JSON.parse(text);
    const at = (t) => (s.origin + t - Number(launched)).toFixed(0).padStart(6);
    console.log(`run ${run}: navigation start ${at(0)}  first script ${at(s.firstScript)}  load ${at(s.loaded)}`);
  ' "$launched" "$run" "$st"
done
