#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs them: every control's paint
# beside cairo replaying its drawing log (the table of bench/README.md), our
# fills against cairo's and against memset, a text box, and the trend's
# sampling writes through IDispatch::Invoke beside the bare shift of its
# histories. Extra arguments go to each benchmark (e.g.
# --benchmark_filter=readout, --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_paint bench_gdi bench_trend
# Google Benchmark before 1.8 (Debian's is 1.7.1) takes the minimum time as
# a plain number of seconds and, given "0.05s", warns and runs its default:
# a minimum time in seconds is passed in the form the installed one reads.
version=$(pkg-config --modversion benchmark 2>/dev/null || echo 0)
args=()
for a in "$@"; do
  if [[ $a =~ ^--benchmark_min_time=([0-9.]+)s$ ]] && [ "$(printf '%s\n' "$version" 1.8 | sort -V | head -1)" != 1.8 ]; then
    a="--benchmark_min_time=${BASH_REMATCH[1]}"
  fi
  args+=("$a")
done
build-bench/bin/bench_paint "${args[@]}"
build-bench/bin/bench_gdi "${args[@]}"
build-bench/bin/bench_trend "${args[@]}"
