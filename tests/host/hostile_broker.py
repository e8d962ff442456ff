#!/usr/bin/python3
"""A broker that misbehaves, for the MQTT client's tests: it takes TCP
connections on a loopback port and answers each in one of these ways:

  garbage  CONNACK (accepted), then a packet of a reserved type
  silent   nothing at all, ever
  huge     CONNACK, a SUBACK for each SUBSCRIBE, then a PUBLISH whose header
           announces 256 MiB, followed by a trickle of payload bytes
  v311     an MQTT 3.1.1 broker that refuses MQTT 5 (CONNACK 1, as 3.1.1
           says) and otherwise answers the subscriptions and stays quiet

It answers in the protocol version the CONNECT asked for (5 or 3.1.1).

Each connection accepted appends one line to COUNTFILE. With PORT 0 it
listens on a port the system chooses and writes its number to PORTFILE
(written whole, then renamed into place), so no other process can take the
port between its choice and the listen.
Usage: hostile_broker.py MODE PORT COUNTFILE [PORTFILE]   (prints "ready" once it listens)
"""
import os
import socket
import sys
import threading
import time

mode, port, count_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def read_packet(conn):
    """One MQTT packet's type and body, or None at the end."""
    head = conn.recv(1)
    if not head:
        return None
    length, shift = 0, 0
    while True:
        b = conn.recv(1)
        if not b:
            return None
        length |= (b[0] & 0x7F) << shift
        shift += 7
        if not b[0] & 0x80:
            break
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return head[0] >> 4, body


def serve(conn):
    try:
        if mode == "silent":
            while conn.recv(4096):
                pass
            return
        connect = read_packet(conn)
        if connect is None:
            return
        v5 = connect[1][6] == 5  # the protocol level after the name "MQTT"
        if mode == "v311" and v5:
            conn.sendall(bytes([0x20, 0x02, 0x00, 0x01]))  # unacceptable protocol level
            return
        # CONNACK, accepted (MQTT 5 adds an empty property list)
        conn.sendall(bytes([0x20, 0x03, 0x00, 0x00, 0x00]) if v5 else bytes([0x20, 0x02, 0x00, 0x00]))
        if mode == "garbage":
            conn.sendall(bytes([0xF0, 0x00]))  # type 15: reserved in MQTT 3.1.1
            while conn.recv(4096):
                pass
            return
        # huge: answer the subscriptions, then announce 256 MiB.
        conn.settimeout(0.5)
        try:
            while True:
                packet = read_packet(conn)
                if packet is None:
                    return
                kind, body = packet
                if kind == 8:  # SUBSCRIBE: packet id, then topics with their QoS
                    if v5:
                        conn.sendall(bytes([0x90, 0x04]) + body[:2] + bytes([0x00, 0x01]))
                    else:
                        conn.sendall(bytes([0x90, 0x03]) + body[:2] + bytes([0x01]))
        except socket.timeout:
            pass
        if mode == "v311":
            conn.settimeout(None)
            while conn.recv(4096):
                pass
            return
        length = 256 * 1024 * 1024 - 1
        header = bytearray([0x30])
        while True:
            byte = length & 0x7F
            length >>= 7
            header.append(byte | (0x80 if length else 0))
            if not length:
                break
        conn.sendall(bytes(header) + b"\x00\x01t")
        for _ in range(400):
            conn.sendall(b"x" * 65536)
            time.sleep(0.01)
    except OSError:
        pass
    finally:
        conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(16)
if len(sys.argv) > 4:
    with open(sys.argv[4] + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(sys.argv[4] + ".new", sys.argv[4])
print("ready", flush=True)
while True:
    conn, _ = listener.accept()
    with open(count_file, "a") as f:
        f.write("connection\n")
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
