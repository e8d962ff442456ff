#!/usr/bin/env bash
# Measures the runtime's figures against kivhost serve of the demo screen:
# frames a second while 1,000 values a second are written, the time from a
# PUT to its frame event, and the memory over 100,000 writes. Prints them;
# nothing is asserted (the README quotes a run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target serve_figures kivhost KivControl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed '/^snapshot /d' examples/demo.kiv >"$work/demo.kiv"
build-bench/bin/serve_figures "$work/demo.kiv"
