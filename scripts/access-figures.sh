#!/usr/bin/env bash
# Measures what users and the journal cost a served screen: a login (one
# Argon2id verification at libsodium's interactive limits), and a command's
# round trip with its journal row committed (synchronous=FULL) on the
# disk of this folder beside the same on a tmpfs, where the commit's flush
# costs nothing. Prints the figures; nothing is asserted (the README quotes
# a run). Usage: scripts/access-figures.sh [COMMANDS]   (default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-200}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j4 --target kivhost KivControl >/dev/null
kivhost=$PWD/build/bin/kivhost
disk=$(mktemp -d "$PWD/build/access-figures.XXXXXX")
shm=$(mktemp -d /dev/shm/access-figures.XXXXXX)
trap 'rm -rf "$disk" "$shm"' EXIT
export KIV_REGISTRY="$disk/registry"
"$kivhost" register >/dev/null
sed '/^snapshot /d' examples/demo.kiv >"$disk/demo.kiv"
printf 'olga-pw\n' | "$kivhost" user add olga --role operator --users "$disk/users"
for journal in "$disk/demo.journal" "$shm/demo.journal"; do
  python3 - "$kivhost" "$disk/demo.kiv" "$disk/users" "$journal" "$count" <<'PY'
import http.client, json, statistics, subprocess, sys, time
kivhost, script, users, journal, count = sys.argv[1:6]
server = subprocess.Popen([kivhost, 'serve', script, '--listen', '127.0.0.1:0', '--users', users,
                           '--journal', journal], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    port = None
    for line in server.stdout:
        if line.startswith('serving '):
            port = int(line.split()[1].rsplit(':', 1)[1].rstrip('/'))
            break
    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
    def call(method, path, body, headers):
        conn.request(method, path, json.dumps(body), {'Content-Type': 'application/json', **headers})
        r = conn.getresponse()
        r.read()
        return r
    logins = []
    for _ in range(10):
        t = time.perf_counter()
        r = call('POST', '/api/login', {'user': 'olga', 'password': 'olga-pw'}, {})
        logins.append((time.perf_counter() - t) * 1000)
        assert r.status == 204, r.status
    auth = {'Cookie': r.getheader('Set-Cookie').split(';')[0], 'X-Kiv-Token': r.getheader('X-Kiv-Token')}
    commands = []
    for _ in range(int(count)):
        for action in ('down', 'up'):
            call('POST', '/api/pointer', {'x': 180, 'y': 85, 'button': 'left', 'action': action}, auth)
        t = time.perf_counter()
        r = call('POST', '/api/commands/flow', {'button': 2}, auth)
        commands.append((time.perf_counter() - t) * 1000)
        assert r.status == 200, r.status
    commands.sort()
    where = 'tmpfs' if journal.startswith('/dev/shm') else 'disk'
    print(f'journal on {where}: login median {statistics.median(logins):.1f} ms; '
          f'command median {statistics.median(commands):.2f} ms, '
          f'95th percentile {commands[int(len(commands) * 0.95)]:.2f} ms, max {commands[-1]:.2f} ms '
          f'({len(commands)} commands)')
finally:
    server.terminate()
    server.wait(timeout=20)
PY
done
