#!/usr/bin/env python3
"""The churn soak: one server, built with LeakSanitizer, under an hour (or any number of
minutes) of what a public server lives through, then a report.

  - waves of bots joining, chatting, syncing and quitting, from four loopback addresses;
  - the example game mode's two resources restarted in turn every minute (console "restart");
  - connection floods (silent peers that never join) and server query floods from 127.0.0.2;
  - garbage datagrams from 127.0.0.3;
  - /metrics scraped every minute (it also shows what the limits turned away).

The report: whether the server stayed up and left cleanly, what LeakSanitizer found, the RSS
after the first wave and at the end (both measured with no player on), and the limit counts.
Run it through bench/soak.sh, which builds the programs.
"""
import argparse
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

WAVE_SLOTS = 4
WAVE_BOTS = 15
WAVE_SECONDS = 40
WAVE_PAUSE = 10
QUIET_SECONDS = 15


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Soak:
    def __init__(self, args):
        self.args = args
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.waves = {"runs": 0, "ready": 0, "refused": 0, "dropped": 0, "failed": 0}
        self.floods = 0
        self.queries = [0, 0]
        self.garbage = 0
        self.restarts = 0
        self.scrapes = [0, 0]
        self.samples = []

    def start_server(self):
        self.work = tempfile.mkdtemp(prefix="astrel-soak-")
        shutil.copytree(os.path.join(self.args.source, "examples", "resources"), os.path.join(self.work, "resources"))
        shutil.copy(self.args.server, os.path.join(self.work, "Server"))
        self.port = free_port(socket.SOCK_DGRAM)
        self.http = free_port(socket.SOCK_STREAM)
        with open(os.path.join(self.work, "server.xml"), "w") as f:
            f.write("<server><servername>Soak</servername><maxplayers>127</maxplayers><metrics>true</metrics>"
                    "<resources><resource src='freeroam'/><resource src='freeroam_lua'/></resources></server>\n")
        env = dict(os.environ)
        env.setdefault("LSAN_OPTIONS", "detect_leaks=1:exitcode=23")
        self.log = open(os.path.join(self.work, "server.log"), "w")
        self.server = subprocess.Popen([os.path.join(self.work, "Server"), "-port", str(self.port), "-httpport", str(self.http)],
                                       cwd=self.work, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.time() + 60
        while time.time() < deadline:
            with open(os.path.join(self.work, "server.log")) as f:
                if "Resources loaded" in f.read():
                    return True
            if self.server.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def console(self, line):
        try:
            self.server.stdin.write((line + "\n").encode())
            self.server.stdin.flush()
        except OSError:
            pass

    def bots(self, *extra):
        command = [self.args.bots, "--server", "127.0.0.1:%d" % self.port, "--pid", str(self.server.pid)] + list(extra)
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout

    def wave(self, slot, seconds):
        out = self.bots("--count", str(WAVE_BOTS), "--duration", str(seconds), "--chat-ms", "3000", "--prefix", "w%d_" % slot,
                        "--bind", "127.0.1.%d" % (slot + 1))
        m = re.search(r"bots: (\d+) admitted and ready, (\d+) refused, (\d+) dropped", out)
        with self.lock:
            self.waves["runs"] += 1
            if m:
                self.waves["ready"] += int(m.group(1))
                self.waves["refused"] += int(m.group(2))
                self.waves["dropped"] += int(m.group(3))
            else:
                self.waves["failed"] += 1

    def wave_slot(self, slot):
        time.sleep(slot * (WAVE_SECONDS + WAVE_PAUSE) / WAVE_SLOTS)
        while not self.stop.is_set():
            self.wave(slot, WAVE_SECONDS)
            self.stop.wait(WAVE_PAUSE)

    def connection_floods(self):
        while not self.stop.wait(30):
            self.bots("--silent", "--count", "40", "--duration", "15", "--bind", "127.0.0.2", "--prefix", "flood")
            with self.lock:
                self.floods += 1

    def query_flood(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.2", 0))
            s.setblocking(False)
            query = bytes([0xFF, 0xFF, 0x4B, 0x56, 0x52, 0x00, 0x01, 0x01, 0x0B, 0x7F, 0x03])
            while not self.stop.is_set():
                for _ in range(50):
                    try:
                        s.sendto(query, ("127.0.0.1", self.port))
                        self.queries[0] += 1
                    except OSError:
                        break
                try:
                    while True:
                        s.recv(65536)
                        self.queries[1] += 1
                except BlockingIOError:
                    pass
                time.sleep(0.05)

    def garbage_datagrams(self):
        rng = random.Random(7)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.3", 0))
            while not self.stop.is_set():
                for _ in range(20):
                    size = rng.choice([1, 2, 4, 8, 12, 48, 200, 1400])
                    data = bytearray(os.urandom(size))
                    if rng.random() < 0.3:
                        data[0:2] = b"\xff\xff"
                    try:
                        s.sendto(bytes(data), ("127.0.0.1", self.port))
                        self.garbage += 1
                    except OSError:
                        pass
                time.sleep(0.1)

    def scrape(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.http, timeout=10) as r:
                text = r.read().decode()
            self.scrapes[0] += 1
            return text
        except Exception:
            self.scrapes[1] += 1
            return ""

    def quiet_rss(self):
        # Everyone has left and the server has had its second-long ticks to let go of them.
        time.sleep(QUIET_SECONDS)
        return rss_kib(self.server.pid)

    def run(self):
        if not self.start_server():
            print("soak: the server did not start; see", os.path.join(self.work, "server.log"))
            return 1
        start = time.time()
        print("soak: server pid %d on port %d, %d minutes, work folder %s" % (self.server.pid, self.port, self.args.minutes, self.work), flush=True)
        rss_start = rss_kib(self.server.pid)

        # The first wave: every slot at once, then a quiet moment for the baseline.
        first = [threading.Thread(target=self.wave, args=(slot, WAVE_SECONDS)) for slot in range(WAVE_SLOTS)]
        for t in first:
            t.start()
        for t in first:
            t.join()
        rss_baseline = self.quiet_rss()
        print("soak: after the first wave RSS %.1f MiB (at start %.1f MiB)" % (rss_baseline / 1024, rss_start / 1024), flush=True)

        threads = [threading.Thread(target=self.wave_slot, args=(slot,)) for slot in range(WAVE_SLOTS)]
        threads += [threading.Thread(target=f) for f in (self.connection_floods, self.query_flood, self.garbage_datagrams)]
        for t in threads:
            t.start()
        end = start + self.args.minutes * 60
        minute = 0
        crashed = False
        while time.time() < end:
            time.sleep(min(60, max(0, end - time.time())))
            if self.server.poll() is not None:
                crashed = True
                break
            minute += 1
            self.console("restart " + ("freeroam" if minute % 2 else "freeroam_lua"))
            self.restarts += 1
            self.scrape()
            rss = rss_kib(self.server.pid)
            self.samples.append(rss)
            with self.lock:
                print("soak: minute %d RSS %.1f MiB, waves %d (%d ready, %d dropped), floods %d, queries %d sent %d answered, garbage %d"
                      % (minute, rss / 1024, self.waves["runs"], self.waves["ready"], self.waves["dropped"], self.floods,
                         self.queries[0], self.queries[1], self.garbage), flush=True)
        self.stop.set()
        for t in threads:
            t.join()
        if not crashed and self.server.poll() is not None:
            crashed = True
        rss_end = self.quiet_rss() if not crashed else 0
        metrics = self.scrape() if not crashed else ""
        self.console("exit")
        try:
            code = self.server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.server.kill()
            code = self.server.wait()
        self.log.close()
        with open(os.path.join(self.work, "server.log"), errors="replace") as f:
            log = f.read()
        leaks = len(re.findall(r"^(?:Direct|Indirect) leak of", log, re.M))
        leak_error = "ERROR: LeakSanitizer" in log
        growth = 100.0 * (rss_end - rss_baseline) / rss_baseline if rss_baseline and rss_end else float("nan")

        print("== soak report (%.1f minutes)" % ((time.time() - start) / 60))
        print("crashes: %d (server exit code %d)" % (1 if crashed or code not in (0,) else 0, code))
        print("leaks: %d (LeakSanitizer %s)" % (leaks, "reported" if leak_error else "found none"))
        print("rss: start %.1f MiB, after the first wave %.1f MiB, end %.1f MiB, growth %.2f%% (target at most 5%%)"
              % (rss_start / 1024, rss_baseline / 1024, rss_end / 1024, growth))
        print("load: %d waves (%d bots ready, %d refused, %d dropped, %d runs failed), %d connection floods, %d queries sent (%d answered), %d garbage datagrams, %d restarts, %d scrapes (%d failed)"
              % (self.waves["runs"], self.waves["ready"], self.waves["refused"], self.waves["dropped"], self.waves["failed"], self.floods,
                 self.queries[0], self.queries[1], self.garbage, self.restarts, self.scrapes[0], self.scrapes[1]))
        for line in metrics.splitlines():
            if line.startswith(("astrel_limit_drops_total", "astrel_query_replies", "astrel_players ", "astrel_peers ")):
                print("metrics:", line)
        print("log and work folder:", self.work)
        ok = not crashed and code == 0 and leaks == 0 and not leak_error and growth <= 5.0
        return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--server", required=True)
    parser.add_argument("--bots", required=True)
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    sys.exit(Soak(args).run())


if __name__ == "__main__":
    main()
