#!/usr/bin/env bash
# The README's picture of the plant demo: a private mosquitto on a free
# loopback port, the simulator at four times the plant's pace (so a
# pressure excursion past the high alarm shows within seconds), the served
# plant screen, and the system's chromium taking a screenshot of the page
# with the pump's commands offered. Look at the picture before committing it.
# Usage: scripts/plant-screenshot.sh [OUT.png]   (default docs/plant.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/plant.png}")
bash scripts/deps.sh --browser
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kivhost KivControl plantsim >/dev/null
source scripts/broker-lib.sh
kiv_workspace build/bin/kivhost
kiv_private_broker 0
port=$broker_port
build/bin/kivhost serve examples/plant.kiv --listen 127.0.0.1:0 --broker "127.0.0.1:$port" --journal "$work/journal" > "$work/serve.out" &
pids+=("$!")
url=""
for _ in $(seq 200); do
  url=$(sed -n 's|^serving \(http://[^ ]*\) token .*|\1|p' "$work/serve.out")
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "kivhost serve did not come up" >&2; cat "$work/serve.out" >&2; exit 1; }
build/bin/plantsim --broker "127.0.0.1:$port" --rate 4 --speed 4 2>/dev/null &
pids+=("$!")
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 node plant.shot.mjs "$url" "$out" 9)
