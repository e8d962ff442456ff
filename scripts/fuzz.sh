#!/usr/bin/env bash
# Builds every libFuzzer target (clang, in build-fuzz/) and runs each for N
# seconds from its seed corpus, then reports which targets found a crash, a
# leak or UB.
# Usage: scripts/fuzz.sh [--replay] [SECONDS] [TARGET...]   (or KIV_FUZZ_SECONDS=N; default 20)
#   --replay  runs every seed once (fuzz/corpus/<target>/, and for the
#             script fuzzer the host scripts of tests/host/) and fuzzes nothing.
# The growing corpus of each target lives in build-fuzz/corpus/<target>/,
# seeded from fuzz/corpus/<target>/; crashing inputs and logs land in
# build-fuzz/findings/. Targets whose inputs must grow to reach deep
# states (whole scripts, control operations) run with -len_control=0.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${KIV_FUZZ_SECONDS:-20}"
replay=0
if [ "${1:-}" = "--replay" ]; then replay=1; shift; fi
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
  seeds=()
  # Absolute: the script fuzzer works in a folder of its own.
  [ -d "fuzz/corpus/$t" ] && seeds+=("$PWD"/fuzz/corpus/"$t"/*)
  [ "$t" = fuzz_host_script ] && seeds+=("$PWD"/tests/host/*.kiv)
  options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$PWD/$findings/$t-")
  case "$t" in
    fuzz_registry | fuzz_resources | fuzz_typelib) options+=(-max_len=65536) ;;
    fuzz_host_script | fuzz_controls | fuzz_control_load) options+=(-max_len=8192 -len_control=0) ;;
    *) options+=(-max_len=8192) ;;
  esac
  log="$findings/$t.log"
  if ((replay)); then
    echo "== $t: ${#seeds[@]} seeds"
    if ((${#seeds[@]} == 0)); then summary+=("$t: no seeds"); continue; fi
    "$build/bin/$t" "${options[@]}" "${seeds[@]}" >"$log" 2>&1
    rc=$?
    if ((rc != 0)); then
      failed+=("$t")
      summary+=("$t: FINDING in a seed (exit $rc), see $log; $(grep -m1 -E 'ERROR:|runtime error|SUMMARY' "$log")")
    else
      summary+=("$t: ${#seeds[@]} seeds ok")
    fi
    continue
  fi
  corpus="$PWD/$build/corpus/$t"
  mkdir -p "$corpus"
  ((${#seeds[@]})) && cp -n "${seeds[@]}" "$corpus/" 2>/dev/null
  echo "== $t: ${seconds}s"
  "$build/bin/$t" "$corpus" -max_total_time="$seconds" "${options[@]}" -print_final_stats=1 >"$log" 2>&1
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
