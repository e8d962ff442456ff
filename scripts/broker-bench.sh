#!/usr/bin/env bash
# The broker figures of the README, measured on this machine:
#  1. one kivhost serve screen whose trend follows one topic (each message
#     its pen value and its clock, so each one is a sample and changes
#     pixels), fed COUNT messages as fast as the broker takes them: the
#     messages applied a second and the frames a second it kept painting;
#     beside a bare QoS 1 subscriber (mosquitto_sub) taking the same COUNT
#     from the same broker: messages a second and µs of CPU a message each;
#  2. SCREENS kivhost serve processes on one broker, all following that
#     topic while it carries RATE messages a second for SECONDS seconds:
#     what each applied, how soon after the last publish all had it, their
#     frames a second, processor share and memory.
# A private mosquitto on a free loopback port carries it all.
# Usage: scripts/broker-bench.sh [SCREENS] [RATE] [SECONDS] [COUNT]
#        (defaults 20 1000 10 100000; SCREENS 0 measures the first part only)
# KIV_BENCH_BUILD names the build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
screens=${1:-20}
rate=${2:-1000}
seconds=${3:-10}
count=${4:-100000}
bash scripts/deps.sh --bench
build=${KIV_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKIV_BENCH=ON >/dev/null
cmake --build "$build" -j"${KIV_JOBS:-$(nproc)}" --target kivhost KivControl mqtt_load >/dev/null
bin=$PWD/$build/bin
source scripts/broker-lib.sh
kiv_workspace "$bin/kivhost"
kiv_private_broker 0 "max_queued_messages 1000000"
port=$broker_port

now() { date +%s.%N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
field() { sed -n "s/.*\"$2\":\([0-9]*\).*/\1/p" <<< "$1"; }
broker_state() { curl -s "http://127.0.0.1:$1/api/broker"; }
frame() { curl -s -D - -o /dev/null "http://127.0.0.1:$1/screen.png" | tr -d '\r' | awk -F': ' 'tolower($1) == "x-kiv-frame" {print $2}'; }

# Starts one screen following bench/load; sets $spid and $sport.
start_screen() {
  local n=$1 max=$2
  printf 'window 240 320\ncreate t Zevro.SimpleTrend.1 0 0 240 320\nset t Pen1MaxCalibration %s\nbind t Pen1Value bench/load\nbind t Clock bench/load\n' \
    "$max" > "$work/screen.kiv"
  "$bin/kivhost" serve "$work/screen.kiv" --listen 127.0.0.1:0 --broker "127.0.0.1:$port" \
    > "$work/serve$n.out" 2>&1 &
  spid=$!
  pids+=("$spid")
  sport=""
  for _ in $(seq 200); do
    sport=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve$n.out")
    [ -n "$sport" ] && [ "$(field "$(broker_state "$sport")" subscribed)" = "1" ] && return 0
    sleep 0.05
  done
  echo "screen $n did not come up" >&2
  cat "$work/serve$n.out" >&2
  exit 1
}

# Waits until every screen applied $1 messages (at most $2 seconds).
wait_applied() {
  local want=$1 limit=$2 deadline
  deadline=$(awk -v n="$(now)" -v l="$limit" 'BEGIN {printf "%.3f", n + l}')
  for p in "${ports[@]}"; do
    while [ "$(field "$(broker_state "$p")" applied)" != "$want" ]; do
      if awk -v n="$(now)" -v u="$deadline" 'BEGIN {exit !(n > u)}'; then return 1; fi
      sleep 0.01
    done
  done
}

# ---- 1. one screen, as fast as the broker takes them ------------------------------------------
start_screen 0 "$count"
ports=("$sport")
f0=$(frame "$sport"); c0=$(ticks "$spid"); t0=$(now)
"$bin/mqtt_load" 127.0.0.1 "$port" bench/load "$count" 0 > "$work/load1.out"
wait_applied "$count" 120 || { echo "the screen did not apply all $count: $(broker_state "$sport")" >&2; cat "$work/load1.out" "$work/serve0.out" >&2; exit 1; }
t1=$(now); f1=$(frame "$sport"); c1=$(ticks "$spid")
awk -v n="$count" -v t0="$t0" -v t1="$t1" -v f0="$f0" -v f1="$f1" -v c0="$c0" -v c1="$c1" \
    -v hz="$(getconf CLK_TCK)" -v pub="$(cat "$work/load1.out")" 'BEGIN {
  d = t1 - t0
  printf "one screen: %d messages applied in %.2f s: %.0f a second (publisher: %s)\n", n, d, n / d, pub
  printf "  frames meanwhile: %d, %.1f a second; kivhost used %.0f%% of one core\n", f1 - f0, (f1 - f0) / d, 100 * (c1 - c0) / hz / d
}'
kill "$spid"; wait "$spid" 2>/dev/null || true
awk -v n="$count" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v hz="$(getconf CLK_TCK)" 'BEGIN {
  printf "  kivhost: %.1f us of CPU a message\n", 1e6 * (c1 - c0) / hz / n }'

# The same load to a bare QoS 1 subscriber: what the broker can deliver to one client.
# `times` in the subshell gives the subscriber's own CPU once it has ended.
( mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -t bench/load -C "$count" > /dev/null; times ) > "$work/sub.times" &
subpid=$!
pids+=("$subpid")
sleep 0.5
t0=$(now)
"$bin/mqtt_load" 127.0.0.1 "$port" bench/load "$count" 0 > "$work/load0.out"
wait "$subpid" || true
t1=$(now)
sub_cpu=$(sed -n 2p "$work/sub.times" | awk '{ split($1, u, "[ms]"); split($2, s, "[ms]"); print 60 * u[1] + u[2] + 60 * s[1] + s[2] }')
awk -v n="$count" -v t0="$t0" -v t1="$t1" -v cpu="$sub_cpu" 'BEGIN {
  d = t1 - t0
  printf "bare subscriber (mosquitto_sub -q 1): %d messages in %.2f s: %.0f a second; %.1f us of CPU a message\n", n, d, n / d, 1e6 * cpu / n }'
[ "$screens" -gt 0 ] || exit 0

# ---- 2. many screens, one topic, a steady rate -------------------------------------------
total=$((rate * seconds))
ports=(); spids=(); f0s=(); c0s=()
for n in $(seq "$screens"); do
  start_screen "$n" "$total"
  ports+=("$sport"); spids+=("$spid")
done
for i in "${!ports[@]}"; do f0s+=("$(frame "${ports[$i]}")"); c0s+=("$(ticks "${spids[$i]}")"); done
t0=$(now)
"$bin/mqtt_load" 127.0.0.1 "$port" bench/load "$total" "$rate" > "$work/load2.out"
t_end=$(now)
all_in=yes
wait_applied "$total" 60 || all_in=no
t_all=$(now)
{
  for i in "${!ports[@]}"; do
    s=$(broker_state "${ports[$i]}")
    echo "$(field "$s" applied) $(frame "${ports[$i]}") ${f0s[$i]} $(ticks "${spids[$i]}") ${c0s[$i]} $(rss_kib "${spids[$i]}")"
  done
} > "$work/screens.txt"
awk -v screens="$screens" -v total="$total" -v rate="$rate" -v t0="$t0" -v te="$t_end" -v ta="$t_all" \
    -v hz="$(getconf CLK_TCK)" -v all="$all_in" -v pub="$(cat "$work/load2.out")" '
  { applied[NR] = $1; fps[NR] = ($2 - $3) / (ta - t0); cpu[NR] = 100 * ($4 - $5) / hz / (ta - t0); rss[NR] = $6 }
  function lo(a,  i, m) { m = a[1]; for (i in a) if (a[i] < m) m = a[i]; return m }
  function hi(a,  i, m) { m = a[1]; for (i in a) if (a[i] > m) m = a[i]; return m }
  END {
    printf "%d screens following one topic at %d messages a second for %.1f s (%s):\n", screens, rate, te - t0, pub
    printf "  applied by each: %d ... %d of %d; all had the last one %.0f ms after it was published%s\n",
      lo(applied), hi(applied), total, 1000 * (ta - te), all == "yes" ? "" : " (NOT ALL)"
    printf "  frames a second each: %.1f ... %.1f; processor each: %.1f%% ... %.1f%% of one core; memory each: %d ... %d KiB\n",
      lo(fps), hi(fps), lo(cpu), hi(cpu), lo(rss), hi(rss)
  }' "$work/screens.txt"
