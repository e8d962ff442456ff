#!/usr/bin/env bash
# The plant demo, live: builds, registers the module in a private registry,
# starts the plant simulator (build/bin/plantsim) on a broker and serves
# examples/plant.kiv following it. Open the printed address in a browser;
# Ctrl-C ends it all.
# Usage: scripts/plant.sh [--broker HOST:PORT | --modbus[=HOST:PORT]] [serve options such as --listen ADDR:PORT]
#   Without --broker: a mosquitto already listening on 127.0.0.1:1883, else a
#   private one started on that address (loopback only, anonymous, no
#   persistence) for as long as the demo runs.
#   --modbus: no broker; the simulator serves the plant as a Modbus TCP
#   server (default 127.0.0.1:1502) and the same screen, with the tag table
#   of examples/plant_modbus.kiv in front, is fed by polling it.
set -euo pipefail
cd "$(dirname "$0")/.."
broker=""
modbus=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --broker) broker=${2:?--broker needs HOST:PORT}; shift 2 ;;
    --broker=*) broker=${1#--broker=}; shift ;;
    --modbus) modbus=127.0.0.1:1502; shift ;;
    --modbus=*) modbus=${1#--modbus=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kivhost KivControl plantsim
source scripts/broker-lib.sh
kiv_workspace build/bin/kivhost
trap 'exit 0' INT TERM
if [ -n "$modbus" ]; then
  build/bin/plantsim --modbus "$modbus" &
  pids+=("$!")
  screen=$work/plant-modbus.kiv
  sed "s/127\.0\.0\.1:1502/$modbus/g" examples/plant_modbus.kiv | cat - examples/plant.kiv > "$screen"
  build/bin/kivhost serve "$screen" "${args[@]}" &
  pids+=("$!")
  wait "$!"
  exit 0
fi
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
