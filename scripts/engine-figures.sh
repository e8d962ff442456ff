#!/usr/bin/env bash
# Measures the HTTP engine under attack from one machine, against kivhost
# serve of a small screen on loopback: a slowloris (300 connections from one
# address trickling a header byte every 0.5 s while another address asks),
# a header flood (a million header lines on one connection) and stalled
# streams (20 event streams that never read while taps offer 100 kB
# labels). Prints the figures; nothing is asserted (the README quotes a run).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target kivhost KivControl >/dev/null
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export KIV_REGISTRY="$work/registry"
build/bin/kivhost register >/dev/null
cat >"$work/screen.kiv" <<'KIV'
window 200 160
create flow Zevro.BarGraph.1 0 0 100 160
set flow ControlType 1
set flow ControlButton1Tag "valve.open"
KIV
build/bin/kivhost serve "$work/screen.kiv" --listen 127.0.0.1:0 >"$work/out" &
pid=$!
for _ in $(seq 100); do grep -q '^serving' "$work/out" && break; sleep 0.1; done
line=$(grep '^serving' "$work/out")
port=$(sed -E 's|.*:([0-9]+)/ token.*|\1|' <<<"$line")
token=$(sed -E 's|.* token ||' <<<"$line")
python3 - "$port" "$token" "$pid" <<'PY'
import json, socket, sys, time
port, token, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def rss():
    for l in open(f"/proc/{pid}/status"):
        if l.startswith("VmRSS:"):
            return int(l.split()[1])

def conn(src="127.0.0.1", rcvbuf=0):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((src, 0))
    s.connect(("127.0.0.1", port))
    return s

def get(path="/api/controls", src="127.0.0.2"):
    t = time.monotonic()
    s = conn(src)
    s.settimeout(10)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
    data = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except OSError:
        pass
    s.close()
    return data.startswith(b"HTTP/1.1 200"), (time.monotonic() - t) * 1000

def request(method, path, body):
    s = conn()
    b = json.dumps(body).encode()
    s.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kiv-Token: {token}\r\n"
              f"Content-Type: application/json\r\nContent-Length: {len(b)}\r\nConnection: close\r\n\r\n".encode() + b)
    while s.recv(65536):
        pass
    s.close()

# slowloris
tricklers = []
for _ in range(300):
    s = conn()
    s.setblocking(False)
    try:
        s.send(b"GET / HTTP/1.1\r\nX-Slow: ")
    except OSError:
        pass
    tricklers.append(s)
start = time.monotonic()
lat, ok, asked = [], 0, 0
while time.monotonic() - start < 15:
    for s in tricklers:
        try:
            s.send(b"a")
        except OSError:
            pass
    good, ms = get()
    asked += 1
    ok += good
    lat.append(ms)
    time.sleep(0.5)
open_left = 0
for s in tricklers:
    try:
        s.send(b"a")
        time.sleep(0)
        open_left += s.recv(1) != b""
    except BlockingIOError:
        open_left += 1
    except OSError:
        pass
    s.close()
lat.sort()
print(f"slowloris: 300 tricklers from one address for 15 s; {ok}/{asked} GETs from another address answered, "
      f"median {lat[len(lat)//2]:.1f} ms, max {lat[-1]:.1f} ms; tricklers still open after 15 s: {open_left}")

# header flood
before = rss()
s = conn()
chunk = b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 20000
sent, t = 0, time.monotonic()
s.settimeout(5)
try:
    for _ in range(50):
        s.sendall(chunk)
        sent += 20000
except OSError:
    pass
answer = b""
try:
    answer = s.recv(4096)
except OSError:
    pass
s.close()
status = answer.split(b"\r\n")[0].decode(errors="replace")
print(f"header flood: {sent} header lines offered, answer '{status}' after {(time.monotonic()-t)*1000:.0f} ms; "
      f"VmRSS {before} KiB before, {rss()} KiB after")

# stalled streams
request("PUT", "/api/controls/flow/properties/ControlButton1Label", {"value": "L" * 100000})
streams = []
for _ in range(20):
    s = conn(rcvbuf=4096)
    s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    streams.append(s)
time.sleep(0.5)
before = rss()
peak = before
for _ in range(60):
    for action in ("down", "up"):
        request("POST", "/api/pointer", {"x": 50, "y": 80, "button": "left", "action": action})
    peak = max(peak, rss())
for s in streams:
    s.close()
time.sleep(1)
print(f"stalled streams: 20 non-reading streams, 60 taps offering 100 kB labels; VmRSS {before} KiB before, "
      f"peak {peak} KiB, {rss()} KiB after they were closed")
PY
kill -TERM "$pid"
t0=$(date +%s%N)
wait "$pid"; status=$?
echo "SIGTERM: exit $status after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
pid=""
