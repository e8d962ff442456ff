# Shared by the broker scripts (plant.sh, broker-bench.sh, plant-screenshot.sh);
# sourced, not run. A work folder with a private registry, the processes to
# end on exit, and a private mosquitto on loopback.

# Makes $work, registers the module ($1: kivhost) in a registry there, and
# ends every process in $pids and removes $work on exit.
kiv_workspace() {
  work=$(mktemp -d)
  pids=()
  trap kiv_cleanup EXIT
  export KIV_REGISTRY="$work/registry"
  "$1" register >/dev/null
}
kiv_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Whether something accepts connections on 127.0.0.1:$1.
kiv_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts mosquitto on 127.0.0.1 (loopback only, anonymous, no persistence)
# on port $1, or on a free port when $1 is 0, with extra configuration
# lines in $2; sets $broker_port. Fails when no broker could start.
kiv_private_broker() {
  local want=$1 extra=${2:-} mosquitto=/usr/sbin/mosquitto try pid
  [ -x "$mosquitto" ] || mosquitto=mosquitto
  broker_port=""
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    try=$want
    [ "$try" = 0 ] && try=$((20000 + RANDOM % 30000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n%s\n' "$try" "$extra" \
      > "$work/mosquitto.conf"
    "$mosquitto" -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
    pid=$!
    for _ in $(seq 50); do
      if kiv_listening "$try"; then broker_port=$try; break; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -n "$broker_port" ]; then
      pids+=("$pid")
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    [ "$want" = 0 ] || break
  done
  echo "no broker could start:" >&2
  cat "$work/mosquitto.log" >&2
  return 1
}
