#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ unit and integration tests (X11
# parts under Xvfb), the same under ASan+UBSan and the server's under TSan,
# short runs of the fuzz harnesses, the Windows cross-build with its tests
# under Wine, front-end unit tests and the end-to-end journeys in Chromium.
#
#   bash scripts/test.sh             every step, on all cores
#   bash scripts/test.sh --cores 2   the same pinned to the first two cores, as
#                                    on the smallest machine the suite must pass on
#
# After the set-up, the front-end bundle and its unit tests, the steps run in
# lanes side by side; within a lane each step waits for the one before. The sanitized and
# Windows builds run at the lowest CPU priority, so they take only the cores
# the other lanes leave idle: on 8 cores or more the journeys, which watch
# frame rates and time their waits, run beside them as if alone (on fewer,
# after them); every test step keeps its normal priority.
# Each step's output goes to a log of its own (<build>-test-logs/) and is
# printed whole when the step ends, with its time; a summary of every step's
# time and the wall time closes the run. A failed step fails the run; the
# steps after it in its lane are not run, the other lanes go on.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --cores ]]; then
  cores="${2:?--cores needs a number}"
  [[ "$cores" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: --cores takes a whole number" >&2; exit 2; }
  exec taskset -c "0-$((cores - 1))" bash "$0"
fi
[[ $# -eq 0 ]] || { echo "usage: bash scripts/test.sh [--cores N]" >&2; exit 2; }

BUILD_DIR="${MIRRANT_BUILD_DIR:-build}"
export MIRRANT_BUILD_DIR="$BUILD_DIR"
# nproc follows the affinity that --cores set.
export MIRRANT_JOBS="${MIRRANT_JOBS:-$(nproc)}"
log_dir="$BUILD_DIR-test-logs"
rm -rf "$log_dir"
mkdir -p "$log_dir"
started_at=$SECONDS
load_at_start=$(cut -d' ' -f1 /proc/loadavg)

# step NAME COMMAND...: runs COMMAND with its output in NAME's log, then
# prints the log whole and the step's time, one step at a time. A lane whose
# step failed runs none of its later steps (each says so).
blocked_by=""
step() {
  local name=$1
  shift
  local log="$log_dir/$(tr -cs 'A-Za-z0-9' '-' <<<"$name" | sed 's/-$//').log"
  if [[ -n "$blocked_by" ]]; then
    report "$name" "not run ($blocked_by failed)" ""
    echo "$name|not run" >>"$log_dir/summary"
    return 0
  fi
  local begun=$SECONDS rc=0
  # In the background, so that the command keeps errexit: in a condition
  # (`cmd || rc=$?`) bash would ignore it in every function the command runs.
  "$@" >"$log" 2>&1 </dev/null &
  wait $! || rc=$?
  local took=$((SECONDS - begun))
  if ((rc == 0)); then
    report "$name" "$took s" "$log"
    echo "$name|$took s" >>"$log_dir/summary"
  else
    report "$name" "FAILED after $took s (exit status $rc; log in $log)" "$log"
    echo "$name|FAILED after $took s" >>"$log_dir/summary"
    blocked_by=$name
  fi
}

report() {
  {
    flock 9
    echo "== $1"
    [[ -z "$3" ]] || cat "$3"
    echo "== $1: $2"
  } 9>"$log_dir/.print"
}

# A lane that needs another lane's step waits for that step's line, and
# runs nothing more if it failed.
wait_for() {
  wait_for_end "$1"
  grep -q "^$1|[0-9]" "$log_dir/summary" || blocked_by=$1
}

# Waits until each step named has ended, passed or not.
wait_for_end() {
  local name
  for name in "$@"; do
    until grep -q "^$name|" "$log_dir/summary" 2>/dev/null; do sleep 1; done
  done
}

formatting() {
  npm run --silent format:check
  git ls-files '*.cpp' '*.h' '*.hpp' | xargs clang-format --dry-run --Werror
}

lint_and_types() {
  npm run --silent lint
  npm run --silent -w e2e typecheck
}

lane_checks() {
  step "formatting" formatting
  step "front-end layering (ESLint) and the end-to-end harness's types" lint_and_types
}

lane_main() {
  step "build" bash scripts/build.sh --cmake-only
  step "C++ tests" xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$MIRRANT_JOBS"
  # On a small machine even builds at the lowest priority slow the journeys
  # past their waits (on 2 cores a desktop-app journey missed its 10 s wait
  # beside them, and passed alone), so there they run once every other lane
  # is done.
  if ((MIRRANT_JOBS < 8)); then
    wait_for_end "fuzzing (short runs)" "Windows tests under Wine"
  fi
  step "end-to-end journeys" npm run --silent -w e2e test
}

# One ASan+UBSan build (clang) holds the sanitized tests and the fuzz harnesses.
lane_address() {
  step "ASan+UBSan build, with the fuzz harnesses" nice -n 19 bash scripts/sanitize.sh address,undefined --build
  step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer" bash scripts/sanitize.sh address,undefined --run
  step "fuzzing (short runs)" bash scripts/fuzz.sh 10
}

lane_thread_and_windows() {
  # Half the jobs: gcc takes up to 2 GB for each of the server's larger files
  # under ThreadSanitizer, and this build runs beside two others.
  step "TSan build (the server)" env MIRRANT_JOBS=$(((MIRRANT_JOBS + 1) / 2)) \
    nice -n 19 bash scripts/sanitize.sh thread --build
  step "server tests under ThreadSanitizer" bash scripts/sanitize.sh thread --run
  step "Windows cross-build" nice -n 19 bash scripts/test_windows.sh --build
  # SendInput end to end reads an X11 test of the Linux build.
  wait_for "build"
  step "Windows tests under Wine" bash scripts/test_windows.sh --run
}

step "set-up" bash scripts/setup.sh
step "front-end bundle" npm run --silent -w web build
if [[ -n "$blocked_by" ]]; then
  echo "== stopped: $blocked_by failed"
  exit 1
fi
# Alone, before the lanes: some of these tests time short timers, which a
# build beside them can hold up (a 10 ms timeout not fired after 30 ms). The
# lanes need none of it, so they run whatever it gave.
step "front-end unit tests" npm run --silent -w web test
blocked_by=""

lanes=()
for lane in lane_checks lane_main lane_address lane_thread_and_windows; do
  "$lane" &
  lanes+=($!)
done
# A lane ends with an error only where something outside its steps failed.
broken_lanes=0
for pid in "${lanes[@]}"; do
  wait "$pid" || broken_lanes=$((broken_lanes + 1))
done

wall=$((SECONDS - started_at))
echo "== steps and their times ($MIRRANT_JOBS cores; load average $load_at_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end):"
while IFS='|' read -r name outcome; do
  printf '   %-70s %s\n' "$name" "$outcome"
done <"$log_dir/summary"
failed=$(grep -cv '|[0-9]' "$log_dir/summary" || true)
if ((broken_lanes > 0)); then
  echo "== lanes that ended with an error of their own (see above): $broken_lanes"
  failed=$((failed + broken_lanes))
fi
if ((failed == 0)); then
  echo "== every step passed in $wall s"
else
  echo "== steps failed or not run: $failed; $wall s in all"
  exit 1
fi
