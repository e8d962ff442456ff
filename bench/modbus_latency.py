#!/usr/bin/python3
"""The time from a Modbus register change to the frame event that shows it.
Writes holding register 0 of the server (pymodbus's client) at a random
moment of the poll cycle and waits for the next `event: frame` on the
screen's /events stream, COUNT times; prints the median, p95 and worst.
Usage: modbus_latency.py SERVER_PORT SCREEN_PORT COUNT
"""
import http.client
import random
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient

server_port, screen_port, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
frames = []
cond = threading.Condition()


def follow():
    conn = http.client.HTTPConnection("127.0.0.1", screen_port)
    conn.request("GET", "/events")
    response = conn.getresponse()
    while True:
        line = response.fp.readline()
        if not line:
            return
        if line.startswith(b"event: frame"):
            with cond:
                frames.append(time.monotonic())
                cond.notify_all()


threading.Thread(target=follow, daemon=True).start()
client = ModbusTcpClient("127.0.0.1", port=server_port)
client.connect()
time.sleep(1)
delays = []
for i in range(1, count + 1):
    time.sleep(0.3 + random.random() * 0.1)
    with cond:
        seen = len(frames)
    t0 = time.monotonic()
    client.write_register(0, i, slave=1)
    with cond:
        cond.wait_for(lambda: len(frames) > seen and frames[-1] > t0, timeout=5)
        if len(frames) > seen and frames[-1] > t0:
            delays.append(frames[-1] - t0)
delays.sort()
if not delays:
    print("no frame followed a change")
    sys.exit(1)
ms = lambda d: 1000 * d
print("register change to frame event at a 100 ms poll: median %.0f ms, p95 %.0f ms, worst %.0f ms (%d changes)"
      % (ms(delays[len(delays) // 2]), ms(delays[int(len(delays) * 0.95) - 1]), ms(delays[-1]), len(delays)))
