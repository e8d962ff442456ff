#!/usr/bin/env bash
# Measures the Modbus source against Debian's pymodbus server
# (tests/host/modbus/server.py) on a free loopback port, and prints:
#  1. tags a second polled from the one server: 500 holding registers
#     (four requests of up to 125) polled as fast as it answers;
#  2. the time from a register change to the frame event at a 100 ms poll
#     (bench/modbus_latency.py);
#  3. kivhost's CPU for a screen of 500 readouts, each bound to a tag the
#     server changes every 100 ms, polled every 100 ms.
# The server is Python (Debian's, /usr/bin/python3): the first figure is what
# it answers, the others are
# the screen's side. KIV_BENCH_BUILD names the build folder (default build-bench).
# Usage: scripts/modbus-bench.sh [SECONDS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
bash scripts/deps.sh --bench
build=${KIV_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build "$build" -j"${KIV_JOBS:-$(nproc)}" --target kivhost KivControl >/dev/null
bin=$PWD/$build/bin
source scripts/broker-lib.sh
kiv_workspace "$bin/kivhost"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { date +%s.%N; }
field() { sed -n "s/.*\"$2\":\([0-9]*\).*/\1/p" <<< "$1"; }

# Starts the server (extra arguments after its control folder); sets $mport.
start_server() {
  mport=$(free_port)
  mkdir -p "$work/mb"
  echo '{}' > "$work/mb/data.json"
  /usr/bin/python3 tests/host/modbus/server.py "$mport" "$work/mb/data.json" "$work/mb" "$@" > "$work/mb/server.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do kiv_listening "$mport" && return 0; sleep 0.1; done
  echo "the Modbus server did not start" >&2; cat "$work/mb/server.log" >&2; exit 1
}
# Serves $1 (a script); sets $spid and $sport.
start_screen() {
  "$bin/kivhost" serve "$1" --listen 127.0.0.1:0 > "$work/serve.out" 2>&1 &
  spid=$!
  pids+=("$spid")
  for _ in $(seq 200); do
    sport=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.out")
    [ -n "$sport" ] && return 0
    sleep 0.05
  done
  echo "the screen did not come up" >&2; cat "$work/serve.out" >&2; exit 1
}
# A screen of 500 readouts, 25 a row, bound to holding 0 ... 499, polled every $1 ms.
screen_500() {
  {
    echo "window 1000 400"
    echo "source plc modbus 127.0.0.1:$mport poll $1"
    for i in $(seq 0 499); do
      echo "tag t$i plc holding $i"
      echo "create r$i Zevro.Readout.1 $((i % 25 * 40)) $((i / 25 * 20)) $((i % 25 * 40 + 40)) $((i / 25 * 20 + 20))"
      echo "bind r$i Value1 t$i"
    done
  } > "$work/screen500.kiv"
}
modbus_state() { curl -s "http://127.0.0.1:$sport/api/modbus"; }

# ---- 1. tags a second -----------------------------------------------------------------------
start_server
screen_500 1
start_screen "$work/screen500.kiv"
sleep 2
s0=$(modbus_state); t0=$(now)
sleep "$seconds"
s1=$(modbus_state); t1=$(now)
awk -v p0="$(field "$s0" polls)" -v p1="$(field "$s1" polls)" -v q0="$(field "$s0" requests)" -v q1="$(field "$s1" requests)" \
    -v t0="$t0" -v t1="$t1" 'BEGIN { d = t1 - t0
  printf "500 tags polled back to back from one pymodbus server: %.0f polls a second, %.0f requests a second, %.0f tags a second\n", (p1 - p0) / d, (q1 - q0) / d, 500 * (p1 - p0) / d }'
kill "$spid"; wait "$spid" 2>/dev/null || true

# ---- 2. change to frame ---------------------------------------------------------------------
printf 'window 240 100\nsource plc modbus 127.0.0.1:%s poll 100\ntag level plc holding 0\ncreate r Zevro.Readout.1 0 0 240 100\nbind r Value1 level\n' "$mport" > "$work/one.kiv"
start_screen "$work/one.kiv"
/usr/bin/python3 bench/modbus_latency.py "$mport" "$sport" 30
kill "$spid"; wait "$spid" 2>/dev/null || true

# ---- 3. CPU of 500 changing tags ---------------------------------------------------------------
kill "${pids[@]}" 2>/dev/null || true
pids=()
start_server churn
screen_500 100
start_screen "$work/screen500.kiv"
sleep 2
c0=$(ticks "$spid"); s0=$(modbus_state); t0=$(now)
sleep "$seconds"
c1=$(ticks "$spid"); s1=$(modbus_state); t1=$(now)
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" \
    -v v0="$(field "$s0" changes)" -v v1="$(field "$s1" changes)" 'BEGIN { d = t1 - t0
  printf "500 readouts, each tag changing every 100 ms, polled every 100 ms: %.0f values a second applied, kivhost %.1f%% of one core\n", (v1 - v0) / d, 100 * (c1 - c0) / hz / d }'
