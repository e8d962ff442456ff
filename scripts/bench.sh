#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs them: our fill against
# cairo's on the same picture, a text box, and the trend's sampling writes
# through IDispatch::Invoke beside the bare shift of its histories. Extra
# arguments go to each benchmark (e.g. --benchmark_filter=Fill).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_gdi bench_trend
build-bench/bin/bench_gdi "$@"
build-bench/bin/bench_trend "$@"
