#!/usr/bin/env python3
"""Many agents against one tollgard-web, on raw HTTP/1.1 over asyncio streams.

1. Authenticates clients c00000 … (POST /api/client/v1/auth) over a few
   kept-alive connections; the server counts failed-until-confirmed attempts
   per address, so no more than --auth-concurrency run at once.
2. Measures the server's RSS (VmRSS) with no agent connected.
3. Opens one connection per agent, spread evenly over --ramp-seconds, and
   holds a configuration long-poll on each (GET /api/client/v1/config?version=
   <current>); an "unchanged" answer at the server's deadline is asked again
   at once, as an agent does, so the re-polls come at a steady rate.
4. With every agent waiting: the server's RSS, and its CPU time
   (utime + stime of /proc/<pid>/stat) over --cpu-seconds.
5. Saves frps's settings as an admin (POST /api/admin/settings/frps with the
   session cookie and CSRF token given) and times from sending the save until
   every agent has received a 200 with a document of a newer version.

Prints one JSON object with the figures.
"""

import argparse
import asyncio
import json
import os
import resource
import sys
import time

HZ = os.sysconf("SC_CLK_TCK")


def vmrss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def open_fds(pid: int) -> int:
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


async def read_response(reader: asyncio.StreamReader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size = int((await reader.readuntil(b"\r\n")).strip().split(b";")[0], 16)
            if size == 0:
                await reader.readuntil(b"\r\n")
                break
            body += await reader.readexactly(size)
            await reader.readexactly(2)
    else:
        body = await reader.readexactly(int(headers.get("content-length", "0")))
    return status, headers, body


def request(method: str, path: str, host: str, headers=None, body: bytes = b"") -> bytes:
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host}", "User-Agent: tollgard-bench-agent"]
    for k, v in (headers or {}).items():
        lines.append(f"{k}: {v}")
    if body or method == "POST":
        lines.append("Content-Type: application/json")
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


class Bench:
    def __init__(self, a):
        self.a = a
        self.host = f"{a.host}:{a.port}"
        self.tokens = [None] * a.agents
        self.versions = [0] * a.agents
        self.sent = 0          # agents whose first long-poll is on the wire
        self.waiting = 0       # long-polls sent and not yet answered
        self.repolls = 0       # "unchanged" answers asked again
        self.errors = []
        self.save_sent = None  # monotonic time the settings save was sent
        self.got_doc = []      # monotonic times agents received a new document
        self.all_done = asyncio.Event()
        self.stop = asyncio.Event()

    def note_error(self, what):
        if len(self.errors) < 20:
            self.errors.append(what)

    async def authenticate(self):
        queue = asyncio.Queue()
        for i in range(self.a.agents):
            queue.put_nowait(i)
        throttled = 0

        async def worker():
            nonlocal throttled
            reader, writer = await asyncio.open_connection(self.a.host, self.a.port)
            while True:
                try:
                    i = queue.get_nowait()
                except asyncio.QueueEmpty:
                    break
                body = json.dumps({"client_id": f"c{i:05d}", "client_key": self.a.secret,
                                   "agent_version": "bench", "hostname": f"agent-{i}", "os": "linux"}).encode()
                for attempt in range(20):
                    writer.write(request("POST", "/api/client/v1/auth", self.host, body=body))
                    status, headers, answer = await read_response(reader)
                    if headers.get("connection", "").lower() == "close":
                        writer.close()
                        reader, writer = await asyncio.open_connection(self.a.host, self.a.port)
                    if status == 429:
                        throttled += 1
                        await asyncio.sleep(0.05)
                        continue
                    break
                if status != 200:
                    self.note_error(f"auth c{i:05d}: {status} {answer[:100]!r}")
                    continue
                doc = json.loads(answer)
                self.tokens[i] = doc["token"]
                self.versions[i] = doc["config_version"]
            writer.close()

        started = time.monotonic()
        await asyncio.gather(*(worker() for _ in range(self.a.auth_concurrency)))
        return time.monotonic() - started, throttled

    async def agent(self, i: int, delay: float, connect_gate: asyncio.Semaphore):
        await asyncio.sleep(delay)
        token = self.tokens[i]
        known = self.versions[i]
        path = f"/api/client/v1/config?version={known}"
        req = request("GET", path, self.host, {"Authorization": f"Bearer {token}"})
        async with connect_gate:
            try:
                reader, writer = await asyncio.open_connection(self.a.host, self.a.port)
            except OSError as e:
                self.note_error(f"connect agent {i}: {e}")
                return
            writer.write(req)
            await writer.drain()
        self.sent += 1
        self.waiting += 1
        try:
            while not self.stop.is_set():
                status, headers, body = await read_response(reader)
                self.waiting -= 1
                if status != 200:
                    self.note_error(f"poll agent {i}: {status} {body[:100]!r}")
                    return
                doc = json.loads(body)
                if doc.get("unchanged") or doc.get("version", 0) <= known:
                    self.repolls += 1
                    if headers.get("connection", "").lower() == "close":
                        writer.close()
                        reader, writer = await asyncio.open_connection(self.a.host, self.a.port)
                    writer.write(req)
                    self.waiting += 1
                    continue
                self.got_doc.append(time.monotonic())
                if len(self.got_doc) == self.sent_total:
                    self.all_done.set()
                await self.stop.wait()
                return
        except (asyncio.IncompleteReadError, ConnectionError) as e:
            if not self.stop.is_set():
                self.note_error(f"agent {i}: {type(e).__name__}")
        finally:
            writer.close()

    async def save_settings(self):
        reader, writer = await asyncio.open_connection(self.a.host, self.a.port)
        body = json.dumps({"frps.log_max_days": str(self.a.log_max_days)}).encode()
        headers = {"Cookie": f"tollgard_session={self.a.cookie}", "X-CSRF-Token": self.a.csrf}
        self.save_sent = time.monotonic()
        writer.write(request("POST", "/api/admin/settings/frps", self.host, headers, body))
        status, _, answer = await read_response(reader)
        answered = time.monotonic() - self.save_sent
        writer.close()
        if status != 200:
            self.note_error(f"settings save: {status} {answer[:200]!r}")
        return status, answered

    async def run(self):
        a = self.a
        out = {"agents": a.agents}
        out["auth_seconds"], out["auth_throttled"] = await self.authenticate()
        ready = [i for i in range(a.agents) if self.tokens[i]]
        out["authenticated"] = len(ready)
        self.sent_total = len(ready)
        await asyncio.sleep(1.0)
        out["rss_before_kib"] = vmrss_kib(a.pid)
        out["fds_before"] = open_fds(a.pid)

        connect_gate = asyncio.Semaphore(a.connect_concurrency)
        started = time.monotonic()
        step = a.ramp_seconds / max(1, len(ready))
        tasks = [asyncio.create_task(self.agent(i, k * step, connect_gate)) for k, i in enumerate(ready)]
        while self.sent < len(ready) and time.monotonic() - started < a.ramp_seconds + 120:
            await asyncio.sleep(0.05)
            if all(t.done() for t in tasks):
                break
        out["connect_seconds"] = time.monotonic() - started
        await asyncio.sleep(a.settle)  # let the server take every request in
        out["waiting_at_rss"] = self.waiting
        out["rss_waiting_kib"] = vmrss_kib(a.pid)
        out["fds_waiting"] = open_fds(a.pid)

        ticks0, t0 = cpu_ticks(a.pid), time.monotonic()
        self.repolls = 0
        await asyncio.sleep(a.cpu_seconds)
        ticks1, t1 = cpu_ticks(a.pid), time.monotonic()
        out["cpu_window_seconds"] = t1 - t0
        out["cpu_percent"] = 100.0 * (ticks1 - ticks0) / HZ / (t1 - t0)
        out["repolls_in_window"] = self.repolls
        out["waiting_after_cpu"] = self.waiting

        status, answered = await self.save_settings()
        out["save_status"] = status
        out["save_answer_seconds"] = answered
        try:
            await asyncio.wait_for(self.all_done.wait(), timeout=a.push_timeout)
        except asyncio.TimeoutError:
            pass
        out["docs_received"] = len(self.got_doc)
        if self.got_doc and self.save_sent is not None:
            out["push_all_seconds"] = max(self.got_doc) - self.save_sent
            ordered = sorted(self.got_doc)
            out["push_median_seconds"] = ordered[len(ordered) // 2] - self.save_sent
        out["rss_after_push_kib"] = vmrss_kib(a.pid)

        self.stop.set()
        await asyncio.sleep(0.2)
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        usage = resource.getrusage(resource.RUSAGE_SELF)
        out["agents_process_cpu_seconds"] = usage.ru_utime + usage.ru_stime
        out["errors"] = self.errors
        return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--pid", type=int, required=True, help="the server's process id")
    ap.add_argument("--agents", type=int, default=10000)
    ap.add_argument("--secret", required=True)
    ap.add_argument("--cookie", required=True, help="admin session cookie value")
    ap.add_argument("--csrf", required=True)
    ap.add_argument("--auth-concurrency", type=int, default=8)
    ap.add_argument("--connect-concurrency", type=int, default=200)
    ap.add_argument("--ramp-seconds", type=float, default=15.0,
                    help="spread the agents' first long-polls over this long (the server's deadline is 15 s), "
                         "so that their re-polls come at a steady rate as real agents' do")
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--cpu-seconds", type=float, default=10.0)
    ap.add_argument("--push-timeout", type=float, default=30.0)
    ap.add_argument("--log-max-days", type=int, default=9)
    a = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < a.agents + 100:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        if hard < a.agents + 100:
            sys.exit(f"open-file limit {hard} is too low for {a.agents} agents")
    out = asyncio.run(Bench(a).run())
    print(json.dumps(out))


if __name__ == "__main__":
    main()
