#!/usr/bin/env python3
"""Attacks a local server the way one hostile address range would, and checks that the owner's
side is still served: a player's download, a remote console login and a server browser query.

Attacks (each from its own loopback addresses, each bounded in time):
  upgrades  - WebSocket upgrades on the HTTP file port, held open and renewed (1,024 from 32 addresses)
  slots     - remote console connections that never log in and send a frame every 10 s (64 from 8)
  guesses   - remote console password guesses from 200 addresses, as fast as the server answers
"""
import argparse
import os
import socket
import statistics
import struct
import threading
import time

MAGIC = 0x54523402
KEY_REQUEST = (b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
stop = threading.Event()
counts = {}
counts_lock = threading.Lock()


def count(name, n=1):
    with counts_lock:
        counts[name] = counts.get(name, 0) + n


def connect(port, source, timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_head(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest


def ws_open(port, source, timeout=5.0):
    s = connect(port, source, timeout)
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + KEY_REQUEST)
    head, rest = read_head(s)
    if b" 101 " not in head.split(b"\r\n")[0]:
        s.close()
        raise ConnectionError(head.split(b"\r\n")[0].decode(errors="replace"))
    return s, rest


def ws_send(s, payload):
    mask = os.urandom(4)
    n = len(payload)
    header = bytes([0x82]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def ws_messages(s, buffered):
    """Yields the payloads of the frames the server sends."""
    data = buffered
    while True:
        while len(data) < 2 or len(data) < frame_length(data):
            chunk = s.recv(65536)
            if not chunk:
                return
            data += chunk
        n = frame_length(data)
        length = data[1] & 0x7F
        start = 2 if length < 126 else 4 if length == 126 else 10
        yield data[start:n]
        data = data[n:]


def frame_length(data):
    if len(data) < 2:
        return 1 << 30
    length = data[1] & 0x7F
    if length == 126:
        return 4 + struct.unpack(">H", data[2:4])[0] if len(data) >= 4 else 1 << 30
    if length == 127:
        return 10 + struct.unpack(">Q", data[2:10])[0] if len(data) >= 10 else 1 << 30
    return 2 + length


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        out += bytes([b | (0x80 if n else 0)])
        if not n:
            return out


def rcon_frame(message_id, text):
    raw = text.encode()
    return bytes([0x86]) + struct.pack("<II", MAGIC, message_id) + varint(len(raw)) + raw


def rcon_login(port, source, password, timeout=10.0):
    """True when the remote console accepted the password."""
    s, rest = ws_open(port, source, timeout)
    try:
        ws_send(s, rcon_frame(2, password))
        for payload in ws_messages(s, rest):
            if len(payload) >= 9 and struct.unpack("<II", payload[:8]) == (MAGIC, 2):
                return payload[8] == 1
        return False
    finally:
        s.close()


# The attacks ------------------------------------------------------------------------------------

def attack_upgrades(http_port, per_address):
    def worker(source):
        held = []
        while not stop.is_set():
            while len(held) < per_address and not stop.is_set():
                try:
                    s, _ = ws_open(http_port, source, 2.0)
                    held.append(s)
                    count("upgrades held")
                except (OSError, ConnectionError):
                    count("upgrades refused")
                    break
            for s in list(held):
                try:
                    s.settimeout(0.01)
                    if s.recv(1) == b"":
                        raise ConnectionError
                except socket.timeout:
                    continue
                except (OSError, ConnectionError):
                    held.remove(s)
                    s.close()
            stop.wait(0.2)
        for s in held:
            s.close()
    return [threading.Thread(target=worker, args=("127.0.1.%d" % i,), daemon=True) for i in range(1, 33)]


def attack_slots(rcon_port):
    def worker(source):
        held = []
        last_frame = 0.0
        while not stop.is_set():
            while len(held) < 8 and not stop.is_set():
                try:
                    s, _ = ws_open(rcon_port, source, 2.0)
                    held.append(s)
                    count("console slots taken")
                except (OSError, ConnectionError):
                    count("console slots refused")
                    break
            if time.time() - last_frame >= 10:
                last_frame = time.time()
                for s in list(held):
                    try:
                        ws_send(s, rcon_frame(0, ""))
                    except OSError:
                        held.remove(s)
                        s.close()
            stop.wait(0.2)
        for s in held:
            s.close()
    return [threading.Thread(target=worker, args=("127.0.2.%d" % i,), daemon=True) for i in range(1, 9)]


def attack_guesses(rcon_port, addresses, workers):
    def worker(first):
        i = first
        while not stop.is_set():
            source = "127.0.%d.%d" % (3 + i // 250, 1 + i % 250)
            i = (i + workers) % addresses
            try:
                rcon_login(rcon_port, source, "guess-%d" % i, 5.0)
                count("password guesses answered")
            except (OSError, ConnectionError):
                count("password guesses refused")
    return [threading.Thread(target=worker, args=(w,), daemon=True) for w in range(workers)]


# The owner's side -------------------------------------------------------------------------------

def download(http_port, path):
    s = connect(http_port, "127.0.0.1", 5.0)
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
        head, _ = read_head(s)
        return int(head.split(b" ")[1])
    finally:
        s.close()


def query(game_port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2.0)
    try:
        s.sendto(bytes([0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00, 0x01, 0x01, 0x01, 0x20, 0x01]), ("127.0.0.1", game_port))
        s.recvfrom(65536)
        return True
    except OSError:
        return False
    finally:
        s.close()


def timed(function, *args):
    started = time.monotonic()
    try:
        result = function(*args)
    except (OSError, ConnectionError) as error:
        result = error
    return result, (time.monotonic() - started) * 1000.0


def summary(name, results, ok):
    served = [ms for result, ms in results if ok(result)]
    line = "%-20s %d of %d served" % (name, len(served), len(results))
    if served:
        line += ", median %.1f ms, slowest %.1f ms" % (statistics.median(served), max(served))
    failures = sorted(set(repr(result) for result, _ in results if not ok(result)))
    if failures:
        line += "; not served: " + ", ".join(failures[:3])
    print(line)
    return bool(served)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--rcon-port", type=int, required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--file", required=True, help="path of a published client file on the HTTP port")
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()

    threads = attack_upgrades(args.http_port, 32) + attack_slots(args.rcon_port) + attack_guesses(args.rcon_port, 200, 40)
    for thread in threads:
        thread.start()
    # Let the attacks take hold before the owner's side starts asking.
    time.sleep(3)
    downloads, queries, logins = [], [], []
    end = time.monotonic() + args.seconds
    next_login = 0.0
    while time.monotonic() < end:
        downloads.append(timed(download, args.http_port, args.file))
        queries.append(timed(query, args.game_port))
        if time.monotonic() >= next_login:
            logins.append(timed(rcon_login, args.rcon_port, "127.0.0.1", args.password))
            next_login = time.monotonic() + 5
        time.sleep(0.5)
    stop.set()
    for thread in threads:
        thread.join(timeout=10)

    print("== attacks")
    for name in sorted(counts):
        print("%-28s %d" % (name, counts[name]))
    print("== served during the attacks")
    ok = summary("download", downloads, lambda r: r == 200)
    ok = summary("query", queries, lambda r: r is True) and ok
    ok = summary("console login", logins, lambda r: r is True) and ok
    print("all three were served during the attack" if ok else "NOT SERVED: see above")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
