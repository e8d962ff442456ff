#!/usr/bin/env bash
# Builds every libFuzzer target (clang, in build-fuzz/) and runs each for N
# seconds, then reports which targets found a crash, a leak or UB.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (or KIV_FUZZ_SECONDS=N; default 20)
# Crashing inputs and logs land in build-fuzz/findings/, the growing corpus
# of each target in build-fuzz/corpus/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${KIV_FUZZ_SECONDS:-20}"
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi
bash scripts/deps.sh --fuzz || exit 1
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -fno-omit-frame-pointer" >/dev/null || exit 1
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$build/findings"
mkdir -p "$findings"
failed=()
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$findings/$t.log"
  echo "== $t: ${seconds}s"
  "$build/bin/$t" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -artifact_prefix="$findings/$t-" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  stats=$(grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | awk '{printf "%s ", $2}')
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1)
  if ((rc != 0)); then
    failed+=("$t")
    summary+=("$t: FINDING (exit $rc), see $log; $(grep -m1 -E 'ERROR:|runtime error|SUMMARY' "$log")")
  else
    summary+=("$t: ok; executions, new units: ${stats:-?}; ${cov:-cov ?}")
  fi
done
echo
printf '%s\n' "${summary[@]}"
((${#failed[@]} == 0))
