#!/usr/bin/env bash
# Re-renders the golden pictures in tests/golden/ from the examples. Look at
# each refreshed PNG before committing it: a golden picture is only as right
# as the eye that accepted it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
KIV_GOLDEN_REFRESH=1 ctest --test-dir build -R '^golden\.' --output-on-failure
