#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs them: our fill against
# cairo's on the same picture, and a text box. Extra arguments go to the
# benchmark (e.g. --benchmark_filter=Fill).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_gdi
build-bench/bin/bench_gdi "$@"
