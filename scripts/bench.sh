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
build-bench/bin/bench_paint "$@"
build-bench/bin/bench_gdi "$@"
build-bench/bin/bench_trend "$@"
