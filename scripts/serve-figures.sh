#!/usr/bin/env bash
# Measures the runtime's figures against real kivhost serve processes:
# browsers x frames x writes (1, 8 and 32 browsers on the demo screen at
# 1,000 writes a second, 1 and 16 on a 1920 x 1080 screen with one changing
# bar), each for the frames as deltas and beside them for the whole PNG a
# frame; the controls' thread's CPU and the process's, changed pixels and
# bytes a frame, the CPU each added browser costs, the time from a PUT to
# the browser's pixels, the key frame, and the memory over 100,000 writes.
# Prints Markdown tables; nothing is asserted (bench/README.md and the
# README quote a run). Takes about two minutes after the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target serve_figures kivhost KivControl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed '/^snapshot /d' examples/demo.kiv >"$work/demo.kiv"
build-bench/bin/serve_figures "$work/demo.kiv"
