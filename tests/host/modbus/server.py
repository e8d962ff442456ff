#!/usr/bin/python3
"""A Modbus TCP server for the tests, on Debian's pymodbus: one unit (1),
0-based addresses, its datastore filled from a JSON file the test writes
({"holding": {"ADDRESS": WORD, ...}, "input": ..., "coil": {"ADDRESS": 0|1},
"discrete": ...}, 1000 of each kind, zero elsewhere).

In the control folder DIR the test steers it:
  DIR/requests   one line "KIND ADDRESS COUNT" is appended per read request
  DIR/fail       while it exists, every read is answered with an exception
                 (illegal data address)
  DIR/mute       while it exists, reads wait 3 s before answering (a time-out)
With a fourth argument "churn" every holding register 0 ... 999 takes the
next value every 100 ms (the measurements' changing screen).
Usage: server.py PORT DATASTORE.json DIR [churn]   (prints "ready" once it listens)
"""
import json
import os
import sys
import threading
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

SIZE = 1000
port, fill, control = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(fill) as f:
    data = json.load(f)
lock = threading.Lock()


def block(kind):
    values = [0] * SIZE
    for address, value in data.get(kind, {}).items():
        values[int(address)] = int(value)
    return ModbusSequentialDataBlock(0, values)


class Context(ModbusSlaveContext):
    def validate(self, fc_as_hex, address, count=1):
        if fc_as_hex in (1, 2, 3, 4) and os.path.exists(os.path.join(control, "fail")):
            return False
        return super().validate(fc_as_hex, address, count)

    def getValues(self, fc_as_hex, address, count=1):
        if fc_as_hex in (1, 2, 3, 4):
            kind = {1: "coil", 2: "discrete", 3: "holding", 4: "input"}[fc_as_hex]
            with lock, open(os.path.join(control, "requests"), "a") as log:
                log.write(f"{kind} {address} {count}\n")
            if os.path.exists(os.path.join(control, "mute")):
                time.sleep(3)
        return super().getValues(fc_as_hex, address, count)


store = Context(di=block("discrete"), co=block("coil"), hr=block("holding"), ir=block("input"), zero_mode=True)
context = ModbusServerContext(slaves={1: store}, single=False)
threading.Timer(0.3, lambda: print("ready", flush=True)).start()


def churn():
    value = 0
    while True:
        time.sleep(0.1)
        value = (value + 1) % 30000
        store.setValues(3, 0, [value] * SIZE)


if len(sys.argv) > 4 and sys.argv[4] == "churn":
    threading.Thread(target=churn, daemon=True).start()
StartTcpServer(context=context, address=("127.0.0.1", port))
