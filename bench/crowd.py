#!/usr/bin/env python3
"""crowd.py [--server PATH] [options]: thousands of clients against one nuboftpd on loopback.

Two workloads, each against a fresh server on a free port of 127.0.0.1 in a temporary --dir:

  idle    N control connections (--idle, default 10,000) log in and stay idle: the
          server's RSS before and after and per session, its CPU time over an idle
          period (--idle-seconds, default 5; the goal is none), how long the logins took,
          every connection refused or failed; then the login probe below runs for a few
          seconds beside the open sessions, and every session sends QUIT.
  crowd   N clients (--crowd, default 1,000) start at once, each logs in, TYPE I, PASV,
          RETR of a 1 MiB file (size and CRC-32 checked), 226, QUIT: completed clients,
          errors by kind, aggregate MB/s, the longest wait from RETR to the first data
          byte, the total time. Meanwhile a separate process logs in every
          --probe-interval seconds (default 0.2) and records connect-to-230 times.

Python's standard library only. Every loop has a fixed count and a time budget, every
socket a time-out, all traffic goes to 127.0.0.1, and the servers are stopped by their
PID. The exit code is 0 when every session, transfer and probe succeeded, 2 when the
descriptor limit is too low for the counts asked for. MB = 10^6 bytes.
"""
import argparse
import asyncio
import errno
import json
import os
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
from collections import Counter

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import nubo  # noqa: E402  the tests' helper: nuboftpd in a temporary --dir, stopped by its PID

HOST = "127.0.0.1"
USER, PASSWORD = "bench", "bench"
MB = 1e6
MIB = 1 << 20
SOCK_TIMEOUT = 30       # seconds: one connection's login, or one reply or data read
PROBE_TIMEOUT = 10      # seconds: one probe login
SPARE_FDS = 64          # the script's own files, the selector, the probe's pipes

# No limit on logged-in users (MaxUser=0) or on connections of one address not logged in
# yet (MaxPendingIP=0): every client comes from 127.0.0.1. Wrong passwords are never sent;
# no delay and no bans keep that from mattering should one be.
SETTINGS = nubo.TEST_SETTINGS + "MaxUser=0\r\nMaxPendingIP=0\r\nBanFailures=0\r\nLog=0\r\n"
ACCOUNT_LIMITS = "MaxUser=0\r\nMaxUserIP=0\r\nTime-Out=0\r\n"


# ---------------------------------------------------------------- the server's /proc

def proc_status(pid):
    """VmRSS and VmHWM in KiB, context switches, from /proc/PID/status."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                out[key] = int(value.split()[0])
    return out


def cpu_seconds(pid):
    """utime + stime of the whole process, in seconds (clock-tick resolution)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    # after the command name: state is field 3, utime 14 and stime 15 (1-based)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_ns(pid):
    """Time on the CPU of every thread of the process, in ns (schedstat)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def fd_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return 0


# ---------------------------------------------------------------- replies

def final_replies(buf):
    """Splits complete lines off buf; returns (codes of the final reply lines, rest).
    A final line is three digits and a blank; "230-" lines only lead up to one."""
    finals = []
    while True:
        end = buf.find(b"\r\n")
        if end < 0:
            return finals, buf
        line, buf = buf[:end], buf[end + 2:]
        if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
            finals.append(line.decode("latin-1"))


# ---------------------------------------------------------------- idle sessions

class Idle:
    """Non-blocking control connections driven by one selector: connect, 220, USER,
    331, PASS, 230; at most `window` of them between connect and 230 at a time."""

    CONNECTING, GREETING, USER, PASS, READY, QUIT, DONE = range(7)
    NAMES = ["connect", "greeting", "USER", "PASS", "idle", "QUIT", "done"]

    def __init__(self, port, n, window):
        self.port, self.n, self.window = port, n, window
        self.sel = selectors.DefaultSelector()
        self.errors = Counter()
        self.examples = {}
        self.ready = []
        self.login_times = []

    def fail(self, conn, kind):
        self.errors[kind] += 1
        self.examples.setdefault(kind, "%s (after %.2f s)" % (self.NAMES[conn["state"]],
                                                              time.monotonic() - conn["t0"]))
        self.drop(conn)

    def drop(self, conn):
        try:
            self.sel.unregister(conn["sock"])
        except (KeyError, ValueError):
            pass
        conn["sock"].close()
        conn["state"] = self.DONE

    def start(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        conn = {"sock": s, "state": self.CONNECTING, "buf": b"", "t0": time.monotonic()}
        rc = s.connect_ex((HOST, self.port))
        if rc not in (0, errno.EINPROGRESS):
            self.fail(conn, "connect: " + errno.errorcode.get(rc, str(rc)))
            return None
        self.sel.register(s, selectors.EVENT_WRITE, conn)
        return conn

    def send(self, conn, line, state):
        try:
            # A few bytes into an empty send buffer: all of it goes or the socket is broken.
            if conn["sock"].send(line) != len(line):
                return self.fail(conn, "short send in " + self.NAMES[state])
        except OSError as e:
            return self.fail(conn, "send: " + (errno.errorcode.get(e.errno) or type(e).__name__))
        conn["state"] = state

    def on_event(self, conn, mask):
        s = conn["sock"]
        if conn["state"] == self.CONNECTING:
            err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                return self.fail(conn, "connect: " + errno.errorcode.get(err, str(err)))
            conn["state"] = self.GREETING
            self.sel.modify(s, selectors.EVENT_READ, conn)
            return
        try:
            data = s.recv(4096)
        except OSError as e:
            return self.fail(conn, "recv: " + (errno.errorcode.get(e.errno) or type(e).__name__))
        if not data:
            if conn["state"] == self.QUIT and conn.get("bye"):
                self.drop(conn)
                conn["ok"] = True
                return
            return self.fail(conn, "closed by the server in " + self.NAMES[conn["state"]])
        finals, conn["buf"] = final_replies(conn["buf"] + data)
        for reply in finals:
            code, state = reply[:3], conn["state"]
            expected = {self.GREETING: "220", self.USER: "331", self.PASS: "230", self.QUIT: "221"}.get(state)
            if code != expected:
                self.examples.setdefault("reply %s in %s" % (code, self.NAMES[state]), reply[:120])
                return self.fail(conn, "reply %s in %s" % (code, self.NAMES[state]))
            if state == self.GREETING:
                self.send(conn, b"USER %s\r\n" % USER.encode(), self.USER)
            elif state == self.USER:
                self.send(conn, b"PASS %s\r\n" % PASSWORD.encode(), self.PASS)
            elif state == self.PASS:
                self.login_times.append(time.monotonic() - conn["t0"])
                conn["state"] = self.READY
                self.sel.unregister(s)      # nothing to read until QUIT
                self.ready.append(conn)
            elif state == self.QUIT:
                conn["bye"] = True          # then the server's close

    def run(self, pred, budget, starting=0):
        """Runs the selector until pred() or the budget is spent; starts new connections
        while fewer than `window` are on their way and `starting` are still to come.
        Returns the connections not started."""
        deadline = time.monotonic() + budget
        pending = {}
        next_scan = time.monotonic() + 1
        while not pred() and time.monotonic() < deadline:
            while starting and len(pending) < self.window:
                starting -= 1
                conn = self.start()
                if conn:
                    pending[id(conn)] = conn
            for key, mask in self.sel.select(timeout=0.1):
                self.on_event(key.data, mask)
            for k in [k for k, c in pending.items() if c["state"] in (self.READY, self.DONE)]:
                del pending[k]
            now = time.monotonic()
            if now >= next_scan:
                next_scan = now + 1
                for k, c in list(pending.items()):
                    if now - c["t0"] > SOCK_TIMEOUT:
                        self.fail(c, "time-out in " + self.NAMES[c["state"]])
                        del pending[k]
        for c in pending.values():
            if c["state"] != self.DONE:
                self.fail(c, "time budget spent in " + self.NAMES[c["state"]])
        return starting


def idle_workload(a, data_root):
    out = {"ok": False}
    with nubo.NuboServer(settings=SETTINGS, users=nubo.account_text(USER, PASSWORD, home=data_root,
                                                                    extra=ACCOUNT_LIMITS)) as srv:
        pid = srv.proc.pid
        if fd_limit(pid) < a.idle + SPARE_FDS:
            print("idle: the server's descriptor limit %d is below %d sessions + %d: raise the hard limit "
                  "(ulimit -Hn) or lower --idle" % (fd_limit(pid), a.idle, SPARE_FDS))
            return out
        if not warm_up("idle", srv.port):
            return out
        time.sleep(0.5)
        rss0, fds0 = proc_status(pid)["VmRSS"], nubo.count_fds(pid)
        idle = Idle(srv.port, a.idle, a.window)
        t0 = time.monotonic()
        left = idle.run(lambda: len(idle.ready) + sum(idle.errors.values()) >= a.idle,
                        budget=a.login_budget, starting=a.idle)
        login_s = time.monotonic() - t0
        n_ready = len(idle.ready)
        print("idle: %d of %d sessions logged in in %.2f s (%.0f logins/s, at most %d on their way at once)%s"
              % (n_ready, a.idle, login_s, n_ready / login_s if login_s else 0, a.window,
                 "; %d never started: time budget spent" % left if left else ""), flush=True)
        if idle.login_times:
            lt = sorted(idle.login_times)
            print("idle: connect to 230 per session: median %.1f ms, 99th percentile %.1f ms, longest %.1f ms"
                  % (1e3 * statistics.median(lt), 1e3 * lt[int(0.99 * (len(lt) - 1))], 1e3 * lt[-1]))
        report_errors("idle: login", idle.errors, idle.examples)
        login_errors = sum(idle.errors.values()) + left

        time.sleep(a.settle)
        st1, fds1 = proc_status(pid), nubo.count_fds(pid)
        c0, n0, sw0 = cpu_seconds(pid), cpu_ns(pid), proc_status(pid)
        time.sleep(a.idle_seconds)
        c1, n1, sw1 = cpu_seconds(pid), cpu_ns(pid), proc_status(pid)
        per = (st1["VmRSS"] - rss0) / n_ready if n_ready else 0
        print("idle: server RSS %d KiB before, %d KiB with %d sessions logged in: %.1f KiB per session; "
              "descriptors %d before, %d with the sessions" % (rss0, st1["VmRSS"], n_ready, per, fds0, fds1))
        wake = (sw1["voluntary_ctxt_switches"] - sw0["voluntary_ctxt_switches"]
                + sw1["nonvoluntary_ctxt_switches"] - sw0["nonvoluntary_ctxt_switches"])
        print("idle: server CPU over %.1f s idle: %.3f s (utime+stime), %.1f ms on the CPU (schedstat), "
              "%d context switches (goal: 0 CPU)" % (a.idle_seconds, c1 - c0, (n1 - n0) / 1e6, wake), flush=True)

        # Nothing should have arrived on an idle session: a readable one was closed or spoken to.
        for conn in idle.ready:
            idle.sel.register(conn["sock"], selectors.EVENT_READ, conn)
        spoke = sum(1 for key, _ in idle.sel.select(timeout=0))
        if spoke:
            print("idle: %d sessions were closed by the server or got a reply while idle" % spoke)
        bad_probes = 0
        if a.idle_probe_seconds:
            t_probe = time.monotonic()
            probe = start_probe(srv.port, a.probe_interval, a.idle_probe_seconds + 5)
            time.sleep(max(0.0, a.idle_probe_seconds - (time.monotonic() - t_probe)))
            probes = stop_probe(probe, a.idle_probe_seconds + 30)
            bad_probes = report_probes("with the %d sessions idle" % n_ready, probes, t_probe, time.monotonic(),
                                       a.probe_interval)

        t1 = time.monotonic()
        for conn in idle.ready:
            conn["state"] = idle.QUIT
            idle.send(conn, b"QUIT\r\n", idle.QUIT)
        idle.errors.clear()
        idle.run(lambda: all(c["state"] == idle.DONE for c in idle.ready), budget=a.login_budget)
        for conn in idle.ready:
            if conn["state"] != idle.DONE:
                idle.fail(conn, "time budget spent in QUIT")
        bye = sum(1 for c in idle.ready if c.get("ok"))
        time.sleep(a.settle)
        st2, fds2 = proc_status(pid), nubo.count_fds(pid)
        print("idle: QUIT: %d of %d sessions got 221 and the server's close in %.2f s; server RSS then %d KiB "
              "(highest %d KiB), descriptors %d" % (bye, n_ready, time.monotonic() - t1 - a.settle,
                                                   st2["VmRSS"], st2["VmHWM"], fds2))
        report_errors("idle: QUIT", idle.errors, idle.examples)
        alive = srv.proc.poll() is None
        if not alive:
            print("idle: the server is gone:\n" + srv.output()[-3000:])
        idle.sel.close()
        out["ok"] = (alive and n_ready == a.idle and not login_errors and not spoke and not bad_probes
                     and bye == n_ready)
        if not out["ok"]:
            print("idle: last lines of the server's output:\n" + srv.output()[-2000:])
    return out


def report_errors(what, errors, examples):
    for kind, count in errors.most_common():
        print("%s: %d x %s%s" % (what, count, kind, " [%s]" % examples[kind] if kind in examples else ""))


# ---------------------------------------------------------------- the crowd

class Failure(Exception):
    pass


async def reply(reader, step):
    """The final line of the next reply."""
    while True:
        try:
            line = await asyncio.wait_for(reader.readline(), SOCK_TIMEOUT)
        except asyncio.TimeoutError:
            raise Failure("time-out waiting for the reply to " + step)
        if not line:
            raise Failure("closed by the server at " + step)
        if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
            return line.decode("latin-1").rstrip("\r\n")


async def command(reader, writer, line, expect, step=None):
    if line:
        writer.write(line.encode("latin-1") + b"\r\n")
    text = await reply(reader, step or line.split()[0])
    if text[:3] not in expect:
        raise Failure("reply %s to %s" % (text[:3], step or line.split()[0]), text[:120])
    return text


async def open_or_fail(port, what):
    """A connection to HOST:port, or a Failure that names what failed and how."""
    try:
        return await asyncio.wait_for(asyncio.open_connection(HOST, port), SOCK_TIMEOUT)
    except asyncio.TimeoutError:
        raise Failure("time-out at " + what)
    except OSError as e:
        raise Failure(what + ": " + (errno.errorcode.get(e.errno) or type(e).__name__))


async def crowd_client(i, port, files, stats):
    name, size, crc = files[i % len(files)]
    writer = dwriter = None
    try:
        reader, writer = await open_or_fail(port, "connect")
        await command(reader, writer, "", ("220",), "greeting")
        await command(reader, writer, "USER " + USER, ("331",))
        await command(reader, writer, "PASS " + PASSWORD, ("230",))
        await command(reader, writer, "TYPE I", ("200",))
        text = await command(reader, writer, "PASV", ("227",))
        nums = text[text.index("(") + 1:text.index(")")].split(",")
        host, dport = ".".join(nums[:4]), int(nums[4]) * 256 + int(nums[5])
        if host != HOST:
            raise Failure("PASV named another address", text)
        dreader, dwriter = await open_or_fail(dport, "data connection")
        t_retr = time.monotonic()
        writer.write(b"RETR " + name.encode() + b"\r\n")
        mark = asyncio.ensure_future(command(reader, writer, "", ("150", "125"), "RETR"))
        got, c, first = 0, 0, None
        while True:
            try:
                chunk = await asyncio.wait_for(dreader.read(1 << 18), SOCK_TIMEOUT)
            except asyncio.TimeoutError:
                mark.cancel()
                raise Failure("time-out reading data")
            if not chunk:
                break
            if first is None:
                first = time.monotonic() - t_retr
            got += len(chunk)
            c = zlib.crc32(chunk, c)
        dwriter.close()
        await mark
        await command(reader, writer, "", ("226",), "the end of RETR")
        if got != size:
            raise Failure("short or long data", "%d of %d bytes" % (got, size))
        if c != crc:
            raise Failure("data differs (CRC-32)")
        await command(reader, writer, "QUIT", ("221",))
        stats["first_byte"].append(first)
        stats["bytes"] += got
        stats["done"] += 1
    except Failure as e:
        stats["errors"][e.args[0]] += 1
        if len(e.args) > 1:
            stats["examples"].setdefault(e.args[0], e.args[1])
    except (ConnectionError, OSError) as e:
        kind = "%s" % (errno.errorcode.get(getattr(e, "errno", None) or 0) or type(e).__name__)
        stats["errors"][kind] += 1
    finally:
        for w in (dwriter, writer):
            if w:
                w.close()
    stats["end"] = time.monotonic()


async def crowd_run(port, n, files, budget):
    stats = {"done": 0, "bytes": 0, "first_byte": [], "errors": Counter(), "examples": {}}
    t0 = time.monotonic()
    tasks = [asyncio.ensure_future(crowd_client(i, port, files, stats)) for i in range(n)]
    _, late = await asyncio.wait(tasks, timeout=budget)
    for t in late:
        t.cancel()
    if late:
        stats["errors"]["time budget spent"] += len(late)
        await asyncio.wait(late, timeout=5)
    stats["seconds"] = stats.get("end", time.monotonic()) - t0
    return stats, t0


def make_files(root, count, size):
    files = []
    for k in range(count):
        data = os.urandom(size)
        name = "f%d.bin" % k
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
        files.append((name, size, zlib.crc32(data)))
    return files


def start_probe(port, interval, max_seconds):
    """The probe process; returns once its first login is done (or it failed to start)."""
    probe = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--probe-port", str(port),
                              "--probe-interval", str(interval), "--probe-max-seconds", str(max_seconds)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    first = probe.stdout.readline()
    if not first.startswith("ready"):
        print("probe: did not start: %r" % first)
    return probe


def stop_probe(probe, wait):
    """Closes the probe's stdin (its signal to end) and returns its logins."""
    try:
        rest, _ = probe.communicate(timeout=wait)
    except subprocess.TimeoutExpired:
        probe.kill()
        rest, _ = probe.communicate()
    return json.loads(rest.strip().splitlines()[-1]) if rest.strip() else []


def report_probes(what, probes, t0, t1, interval):
    """Prints the logins that started between t0 and t1; returns the number that failed."""
    during = [p for p in probes if t0 <= p["t"] <= t1]
    lat = sorted(p["s"] for p in during if p["s"] is not None)
    bad = Counter(p["err"] for p in during if p["err"])
    print("probe: %d logins %s, every %.0f ms: median %.1f ms, longest %.1f ms, %d over 100 ms"
          % (len(lat), what, 1e3 * interval, 1e3 * statistics.median(lat) if lat else 0,
             1e3 * lat[-1] if lat else 0, sum(1 for x in lat if x > 0.1)))
    if not during:
        print("probe: none fell %s, which was shorter than the probe interval" % what)
    report_errors("probe", bad, {})
    return sum(bad.values())


def crowd_workload(a, data_root):
    out = {"ok": False}
    files = make_files(data_root, a.files, a.file_kib * 1024)
    with nubo.NuboServer(settings=SETTINGS, users=nubo.account_text(USER, PASSWORD, home=data_root,
                                                                    extra=ACCOUNT_LIMITS)) as srv:
        pid = srv.proc.pid
        if fd_limit(pid) < 2 * a.crowd + SPARE_FDS:
            print("crowd: the server's descriptor limit %d is below 2 x %d clients + %d: raise the hard limit "
                  "(ulimit -Hn) or lower --crowd" % (fd_limit(pid), a.crowd, SPARE_FDS))
            return out
        if not warm_up("crowd", srv.port):
            return out
        probe = start_probe(srv.port, a.probe_interval, a.crowd_budget + 30)
        try:
            cpu0, st0 = cpu_seconds(pid), proc_status(pid)
            stats, t0 = asyncio.run(crowd_run(srv.port, a.crowd, files, a.crowd_budget))
            t_end = time.monotonic()
            cpu1, st1 = cpu_seconds(pid), proc_status(pid)
        finally:
            probes = stop_probe(probe, PROBE_TIMEOUT + 10)

        n_err = sum(stats["errors"].values())
        secs = stats["seconds"]
        print("crowd: %d of %d clients completed (%s MiB each, %d files) in %.2f s: %.1f MB/s aggregate"
              % (stats["done"], a.crowd, a.file_kib / 1024, a.files, secs, stats["bytes"] / MB / secs if secs else 0))
        fb = sorted(stats["first_byte"])
        if fb:
            print("crowd: RETR to the first data byte: median %.1f ms, longest %.1f ms"
                  % (1e3 * statistics.median(fb), 1e3 * fb[-1]))
        report_errors("crowd", stats["errors"], stats["examples"])
        print("crowd: server CPU %.2f s over the run; RSS %d KiB before, %d KiB after, highest %d KiB"
              % (cpu1 - cpu0, st0["VmRSS"], st1["VmRSS"], st1["VmHWM"]))

        bad = report_probes("during the crowd", probes, t0, t_end, a.probe_interval)
        alive = srv.proc.poll() is None
        if not alive:
            print("crowd: the server is gone")
        out["ok"] = alive and stats["done"] == a.crowd and not n_err and not bad
        if not out["ok"]:
            print("crowd: last lines of the server's output:\n" + srv.output()[-2000:])
    return out


# ---------------------------------------------------------------- the probe process

def login_once(port):
    """Connect, 220, USER, 331, PASS, 230, QUIT: (seconds from connect to 230, None) or
    (None, what went wrong)."""
    t = time.monotonic()
    try:
        c = socket.create_connection((HOST, port), timeout=PROBE_TIMEOUT)
        try:
            buf = b""
            for line, want in ((None, "220"), ("USER " + USER, "331"), ("PASS " + PASSWORD, "230")):
                if line:
                    c.sendall(line.encode() + b"\r\n")
                finals = []
                while not finals:
                    data = c.recv(4096)
                    if not data:
                        raise EOFError("closed by the server")
                    finals, buf = final_replies(buf + data)
                if finals[0][:3] != want:
                    raise ValueError("reply " + finals[0][:3])
            s = time.monotonic() - t
            c.sendall(b"QUIT\r\n")
            return s, None
        finally:
            c.close()
    except (EOFError, ValueError) as e:
        return None, str(e)
    except OSError as e:
        return None, type(e).__name__


def warm_up(what, port):
    """One untimed login first: the account's first login replaces its plain password by
    a slow hash and every later one is checked against a remembered result, so the
    figures show the steady state."""
    s, err = login_once(port)
    print("%s: first login (hashes the stored password): %s" % (what, "%.0f ms" % (1e3 * s) if s else err),
          flush=True)
    return err is None


def probe_main(port, interval, max_seconds):
    """Logs in every `interval` seconds until stdin closes or max_seconds; prints "ready"
    after the first probe and, at the end, one JSON list of {t, s, err}."""
    import select
    results = []
    end = time.monotonic() + max_seconds
    nxt = time.monotonic()
    while time.monotonic() < end and len(results) < max_seconds / interval + 10:
        t = time.monotonic()
        s, err = login_once(port)
        results.append({"t": t, "s": s, "err": err})
        if len(results) == 1:
            print("ready", flush=True)
        nxt += interval
        wait = max(0.0, nxt - time.monotonic())
        if wait == 0:
            nxt = time.monotonic()
        if select.select([sys.stdin], [], [], wait)[0] and not sys.stdin.read(1):
            break
    print(json.dumps(results), flush=True)
    return 0


# ---------------------------------------------------------------- main

def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    default_server = os.environ.get("NUBOFTPD") or os.path.join(TOP, "build-release", "app", "nuboftpd")
    ap.add_argument("--server", default=default_server,
                    help="the nuboftpd binary (default: $NUBOFTPD, else build-release/app/nuboftpd)")
    ap.add_argument("--idle", type=int, default=10000, help="idle logged-in sessions (default 10000; 0 skips)")
    ap.add_argument("--idle-seconds", type=float, default=5, help="idle period measured (default 5 s)")
    ap.add_argument("--idle-probe-seconds", type=float, default=3,
                    help="probe logins with the idle sessions open, after the CPU figure (default 3 s; 0: none)")
    ap.add_argument("--window", type=int, default=256, help="idle logins on their way at once (default 256)")
    ap.add_argument("--crowd", type=int, default=1000, help="clients downloading at once (default 1000; 0 skips)")
    ap.add_argument("--file-kib", type=int, default=1024, help="size of each file (KiB, default 1024)")
    ap.add_argument("--files", type=int, default=4, help="distinct files, client i gets file i mod this (default 4)")
    ap.add_argument("--probe-interval", type=float, default=0.2, help="seconds between probe logins (default 0.2)")
    ap.add_argument("--login-budget", type=float, default=300, help="time budget of the idle logins, and of QUIT (s)")
    ap.add_argument("--crowd-budget", type=float, default=300, help="time budget of the crowd (s)")
    ap.add_argument("--settle", type=float, default=1, help="pause before a figure is read (s, default 1)")
    ap.add_argument("--data-dir", help="folder for the temporary data (default: the system's)")
    ap.add_argument("--probe-port", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--probe-max-seconds", type=float, default=330, help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.probe_port:
        return probe_main(a.probe_port, a.probe_interval, a.probe_max_seconds)
    if not (0 <= a.idle <= 60000 and 0 <= a.crowd <= 20000 and 1 <= a.window <= 4096 and 1 <= a.files <= 100
            and 1 <= a.file_kib <= 65536 and 0.05 <= a.probe_interval <= 10 and 0 < a.idle_seconds <= 120
            and 0 <= a.idle_probe_seconds <= 120
            and 1 <= a.login_budget <= 3600 and 1 <= a.crowd_budget <= 3600 and 0 <= a.settle <= 30):
        sys.exit("crowd: idle 0..60000, crowd 0..20000, window 1..4096, files 1..100, file-kib 1..65536, "
                 "probe-interval 0.05..10, idle-seconds up to 120, budgets 1..3600 s")
    if not os.access(a.server, os.X_OK):
        sys.exit("crowd: no server binary at %s (--server PATH or NUBOFTPD)" % a.server)
    nubo.BINARY = os.path.abspath(a.server)

    # Raised before the server starts: it inherits the limit (and raises its own to the hard one).
    limit = raise_fd_limit()
    need = max(a.idle, 2 * a.crowd) + SPARE_FDS
    if limit < need:
        print("crowd: the descriptor limit is %d (hard limit %d), and %d clients need %d: raise the hard limit "
              "(ulimit -Hn as root, or LimitNOFILE) or ask for fewer" % (limit, resource.getrlimit(
                  resource.RLIMIT_NOFILE)[1], max(a.idle, a.crowd), need))
        return 2
    with open("/proc/loadavg") as f:
        print("# %s on %s, %d cores, descriptor limit %d, load average %s"
              % (a.server, HOST, os.cpu_count() or 0, limit, " ".join(f.read().split()[:3])), flush=True)

    root = tempfile.mkdtemp(prefix="nubo-crowd-", dir=a.data_dir)
    ok = True
    try:
        if a.idle:
            ok &= idle_workload(a, root)["ok"]
        if a.crowd:
            ok &= crowd_workload(a, root)["ok"]
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("crowd: %s" % ("every session, transfer and probe succeeded" if ok else "FAILED (see above)"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
