#!/usr/bin/env bash
# The plant demo, live: builds, registers the module in a private registry,
# starts the plant simulator (build/bin/plantsim) on a broker and serves
# examples/plant.kiv following it. Open the printed address in a browser;
# Ctrl-C ends it all.
# Usage: scripts/plant.sh [--broker HOST:PORT] [serve options such as --listen ADDR:PORT]
#   Without --broker: a mosquitto already listening on 127.0.0.1:1883, else a
#   private one started on that address (loopback only, anonymous, no
#   persistence) for as long as the demo runs.
set -euo pipefail
cd "$(dirname "$0")/.."
broker=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --broker) broker=${2:?--broker needs HOST:PORT}; shift 2 ;;
    --broker=*) broker=${1#--broker=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kivhost KivControl plantsim
source scripts/broker-lib.sh
kiv_workspace build/bin/kivhost
trap 'exit 0' INT TERM
if [ -z "$broker" ]; then
  broker=127.0.0.1:1883
  if ! kiv_listening 1883; then
    kiv_private_broker 1883
    echo "a private mosquitto listens on $broker"
  fi
fi
build/bin/plantsim --broker "$broker" &
pids+=("$!")
build/bin/kivhost serve examples/plant.kiv --broker "$broker" "${args[@]}" &
pids+=("$!")
wait "$!"
