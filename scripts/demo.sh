#!/usr/bin/env bash
# The main job: builds the module and kivhost, registers the module in a
# private registry and renders the demo screen to demo.png.
# Usage: scripts/demo.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
out=$(realpath -m "${1:-demo.png}")
reg=$(mktemp -d)/registry
trap 'rm -rf "$(dirname "$reg")"' EXIT
export KIV_REGISTRY="$reg"
build/bin/kivhost register
sed "s|@OUT@|$out|g" examples/demo.kiv | build/bin/kivhost run -
echo "demo screen written to $out"
