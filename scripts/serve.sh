#!/usr/bin/env bash
# Serves the demo screen live: builds, registers the module in a private
# registry and runs `kivhost serve` on examples/demo.kiv (without its
# snapshot line). Open the printed address in a browser; Ctrl-C ends it.
# Usage: scripts/serve.sh [--listen ADDR:PORT]   (default 127.0.0.1:8270)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
build/bin/kivhost register >/dev/null
sed '/^snapshot /d' examples/demo.kiv >"$work/demo.kiv"
# Not exec: the trap removes the private registry when serving ends.
build/bin/kivhost serve "$work/demo.kiv" "$@"
