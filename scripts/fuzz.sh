#!/usr/bin/env bash
# Builds every libFuzzer harness with clang, ASan and UBSan, and runs each for
# the given number of seconds (default 60), as many side by side as there are
# cores (MIRRANT_JOBS to change).
#
#   bash scripts/fuzz.sh                 every harness, 60 s each
#   bash scripts/fuzz.sh 10              every harness, 10 s each (the test script's run)
#   bash scripts/fuzz.sh 600 identity_fuzz
#   bash scripts/fuzz.sh --coverage      line coverage of each harness's corpus so far
#
# Harnesses are registered with mirrant_add_fuzzer() (cmake/fuzzing.cmake) and
# land in <build>-address-undefined/fuzz/: the build of scripts/sanitize.sh
# address,undefined, which holds the sanitized tests too. Each keeps a growing
# corpus in <that build>/corpus/<name> (its checked-in seeds are read beside
# it), and anything that crashes is kept in <that build>/artifacts/<name>/.
# The script fails when any harness finds one.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${MIRRANT_BUILD_DIR:-build}-address-undefined"
jobs="${MIRRANT_JOBS:-$(nproc)}"

# Replays each corpus through a build with source-based coverage and reports
# the lines and branches of our own code it reached (libraries excluded).
if [[ "${1:-}" == --coverage ]]; then
  shift
  cov_dir="$build_dir-coverage"
  CXX=clang++ CC=clang cmake -S . -B "$cov_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRRANT_FUZZ=ON \
    -DMIRRANT_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
  cmake --build "$cov_dir" --target mirrant_fuzzers -j"$(nproc)" >/dev/null
  llvm_bin=$(dirname "$(readlink -f "$(command -v clang)")")
  for bin in "$cov_dir"/fuzz/*; do
    [[ -f "$bin" && -x "$bin" ]] || continue
    name=$(basename "$bin")
    [[ $# -eq 0 || " $* " == *" $name "* ]] || continue
    corpus="$build_dir/corpus/$name"
    [[ -d "$corpus" ]] || { echo "fuzz $name: no corpus yet (run the harness first)"; continue; }
    # libFuzzer keeps new finds in the corpus only; the seeds are replayed too.
    seeds=()
    [[ -d "$build_dir/fuzz/$name.seeds" ]] && seeds=("$build_dir/fuzz/$name.seeds/")
    LLVM_PROFILE_FILE="$cov_dir/$name.profraw" "$bin" -runs=0 "$corpus" "${seeds[@]}" >/dev/null 2>&1
    "$llvm_bin/llvm-profdata" merge -sparse "$cov_dir/$name.profraw" -o "$cov_dir/$name.profdata"
    echo "fuzz $name: coverage of $(find "$corpus" -type f | wc -l) corpus inputs"
    "$llvm_bin/llvm-cov" report "$bin" -instr-profile="$cov_dir/$name.profdata" \
      -ignore-filename-regex='^/usr/|_fuzz\.cpp$' | grep -vE '^-+$'
  done
  exit 0
fi

seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bash scripts/fuzz.sh [seconds] [harness...]" >&2; exit 2; }
shift || true

bash scripts/sanitize.sh address,undefined --configure
cmake --build "$build_dir" --target mirrant_fuzzers -j"$jobs" >/dev/null

harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for bin in "$build_dir"/fuzz/*; do
    [[ -f "$bin" && -x "$bin" ]] && harnesses+=("$(basename "$bin")")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One harness: its run's log, then its closing line in <log>.result.
fuzz_one() {
  local name=$1 bin="$build_dir/fuzz/$1"
  local corpus="$build_dir/corpus/$name" artifacts="$build_dir/artifacts/$name" log="$build_dir/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
  [[ -f "$bin.dict" ]] && args+=(-dict="$bin.dict")
  local dirs=("$corpus")
  [[ -d "$bin.seeds" ]] && dirs+=("$bin.seeds/")
  local status=ok
  "$bin" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || status="FOUND A CRASH (see $log and $artifacts/)"
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
  echo "fuzz $name: ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}: $status" >"$log.result"
  [[ "$status" == ok ]]
}

for name in "${harnesses[@]}"; do
  [[ -x "$build_dir/fuzz/$name" ]] || { echo "fuzz: no harness named $name" >&2; exit 2; }
  rm -f "$build_dir/logs/$name.log.result"
done
running=0
for name in "${harnesses[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait || true

failed=0
for name in "${harnesses[@]}"; do
  result="$build_dir/logs/$name.log.result"
  if [[ -f "$result" ]]; then
    cat "$result"
    grep -q ': ok$' "$result" || failed=1
  else
    echo "fuzz $name: the run ended without a result (see $build_dir/logs/$name.log)"
    failed=1
  fi
done
exit "$failed"
