#!/usr/bin/env python3
"""frps's plugin calls at a steady rate, each timed, while something else
happens to the server (a sync pass, a burst of admin writes).

The calls are the five frps makes on its own, in shapes a real frps 0.70
sends, over many clients and rules of the seeded installation:
  NewProxy     35 %  a rule of a random client (tcp, udp, http or https), allowed
  CloseProxy   15 %  the same kind of rule, closed
  Ping         20 %  a random client's heartbeat
  Login        10 %  one of --logins clients whose secret the server already
                     remembers (each logged in once before the run)
  NewUserConn  20 %  to a tcp rule with allowed sources, from inside (allowed)
                     or outside (refused), or to one without (allowed)
Every answer is checked against the one expected; a sample of each kind is
checked before the run and a wrong one ends the probe with status 1.

--conns connections (kept alive, as frps keeps them) share --rate calls a
second, each on a fixed schedule: a late answer delays only its own
connection's next call. Prints "ready" once the warm-up logins are done, then
runs until SIGTERM or SIGINT and writes every sample to --out as JSON:
  {"ops": [...], "samples": [[sent (Unix s), op index, latency (ms), right], ...], ...}
"""

import argparse
import asyncio
import ipaddress
import json
import random
import signal
import sqlite3
import sys
import time

sys.dont_write_bytecode = True
from agents import read_response, request  # noqa: E402

OPS = ["NewProxy", "CloseProxy", "Ping", "Login", "NewUserConn"]
WEIGHTS = [35, 15, 20, 10, 20]
REFUSED = "来源地址未授权"


def envelope(op, content):
    return json.dumps({"version": "0.1.0", "op": op, "content": content}, ensure_ascii=False,
                      separators=(",", ":")).encode()


def user_block(cid, secret, run_id):
    return {"user": cid, "metas": {"client_id": cid, "client_key": secret}, "run_id": run_id}


class Calls:
    """The calls to choose from, each (op index, body, expect a refusal)."""

    def __init__(self, db_path, secret, login_first, logins, seed):
        rnd = random.Random(seed)
        db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
        has_sources = any(r[1] == "allowed_sources" for r in db.execute("PRAGMA table_info(proxies)"))
        rows = db.execute(
            "SELECT c.client_id, p.frp_name, p.type, p.remote_port, p.custom_domains, "
            + ("p.allowed_sources " if has_sources else "'' ")
            + "FROM proxies p JOIN clients c ON c.id = p.client_id WHERE p.enabled = 1 AND c.enabled = 1 "
              "AND p.type IN ('tcp', 'udp', 'http', 'https') ORDER BY p.id").fetchall()
        db.close()
        run_ids = {}

        def run_id(cid):
            return run_ids.setdefault(cid, f"{rnd.getrandbits(64):016x}")

        def proxy_content(cid, frp, typ, port, domains):
            content = {"user": user_block(cid, secret, run_id(cid)), "proxy_name": frp, "proxy_type": typ,
                       "use_encryption": False, "use_compression": False, "bandwidth_limit": "",
                       "bandwidth_limit_mode": "client", "group": "", "group_key": "", "metas": {}}
            if typ in ("tcp", "udp"):
                content["remote_port"] = port
            else:
                content["custom_domains"] = [d for d in domains.replace(",", " ").split() if d]
                content["subdomain"] = ""
                if typ == "http":
                    content["locations"] = []
            return content

        self.by_op = [[] for _ in OPS]
        picked = rnd.sample(rows, min(6000, len(rows)))
        for cid, frp, typ, port, domains, _ in picked[:4000]:
            self.by_op[0].append(envelope("NewProxy", proxy_content(cid, frp, typ, port, domains)))
        for cid, frp, typ, port, domains, _ in picked[4000:]:
            self.by_op[1].append(envelope("CloseProxy", {"user": user_block(cid, secret, run_id(cid)),
                                                        "proxy_name": frp}))
        clients = sorted({r[0] for r in rows})
        for cid in rnd.sample(clients, min(4000, len(clients))):
            self.by_op[2].append(envelope("Ping", {"user": user_block(cid, secret, run_id(cid)),
                                                  "timestamp": int(time.time()), "privilege_key": "0" * 32}))
        self.logins = []
        for i in range(login_first, login_first + logins):
            cid = f"c{i:05d}"
            self.logins.append(envelope("Login", {
                "version": "0.70.0", "hostname": f"host-{cid}", "os": "linux", "arch": "amd64", "user": cid,
                "privilege_key": "0" * 32, "timestamp": int(time.time()), "run_id": run_id(cid),
                "metas": {"client_id": cid, "client_key": secret}, "pool_count": 1,
                "client_address": f"127.0.0.1:{41000 + i % 20000}"}))
        self.by_op[3] = list(self.logins)
        listed = [(cid, frp, [ipaddress.ip_network(e, strict=False) for e in s.split(",")])
                  for cid, frp, typ, _, _, s in rows if typ == "tcp" and s]
        unlisted = [(cid, frp) for cid, frp, typ, _, _, s in rows if typ == "tcp" and not s]
        self.refused = set()
        for cid, frp, nets in rnd.sample(listed, min(1500, len(listed))):
            inside = rnd.random() < 0.5
            if inside:
                net = rnd.choice(nets)
                address = net[rnd.randrange(net.num_addresses)]
            else:
                while True:
                    address = ipaddress.IPv4Address(rnd.randint(0x0B000000, 0xDFFFFFFF))
                    if not any(address in n for n in nets if n.version == 4):
                        break
            self.add_user_conn(cid, frp, address, not inside, secret, run_id(cid), rnd)
        for cid, frp in rnd.sample(unlisted, min(1500, len(unlisted))):
            address = ipaddress.IPv4Address(rnd.randint(0x0B000000, 0xDFFFFFFF))
            self.add_user_conn(cid, frp, address, False, secret, run_id(cid), rnd)
        self.rules = len({json.loads(b)["content"]["proxy_name"] for b in self.by_op[0] + self.by_op[1]})
        self.clients = len(run_ids)

    def add_user_conn(self, cid, frp, address, refused, secret, run_id, rnd):
        port = rnd.randint(1024, 65535)
        remote = f"[{address}]:{port}" if address.version == 6 else f"{address}:{port}"
        body = envelope("NewUserConn", {"user": user_block(cid, secret, run_id), "proxy_name": frp,
                                        "proxy_type": "tcp", "remote_addr": remote})
        if refused:
            self.refused.add(body)
        self.by_op[4].append(body)


def right(op, body, status, payload, refused):
    if status != 200:
        return False
    try:
        answer = json.loads(payload)
    except ValueError:
        return False
    if op == 4 and body in refused:
        return answer.get("reject") is True and answer.get("reject_reason") == REFUSED
    return answer.get("reject") is False


async def call(reader, writer, host, body):
    writer.write(request("POST", "/plugin?version=0.1.0", host, {"Content-Type": "application/json"}, body))
    return await read_response(reader)


async def main_async(a):
    calls = Calls(a.db, a.secret, a.login_first, a.logins, a.seed)
    host = f"127.0.0.1:{a.port}"

    # The secrets remembered first (one bcrypt check each), then one call
    # of each kind checked.
    reader, writer = await asyncio.open_connection("127.0.0.1", a.port)
    for body in calls.logins:
        status, _, payload = await call(reader, writer, host, body)
        if not right(3, body, status, payload, calls.refused):
            sys.exit(f"probe: warm-up login answered {status} {payload[:200]!r}")
    for op, bodies in enumerate(calls.by_op):
        for body in bodies[:20] + [b for b in bodies if b in calls.refused][:5]:
            status, _, payload = await call(reader, writer, host, body)
            if not right(op, body, status, payload, calls.refused):
                sys.exit(f"probe: {OPS[op]} answered {status} {payload[:300]!r} to {body[:300]!r}")
    writer.close()

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    samples = []
    period = a.conns / a.rate

    async def worker(w):
        rnd = random.Random(a.seed * 100 + w)
        reader, writer = await asyncio.open_connection("127.0.0.1", a.port)
        due = time.perf_counter() + period * w / a.conns
        while not stop.is_set():
            wait = due - time.perf_counter()
            if wait > 0:
                try:
                    await asyncio.wait_for(stop.wait(), wait)
                    break
                except asyncio.TimeoutError:
                    pass
            op = rnd.choices(range(len(OPS)), WEIGHTS)[0]
            body = rnd.choice(calls.by_op[op])
            sent_wall = time.time()
            started = time.perf_counter()
            status, _, payload = await call(reader, writer, host, body)
            took = (time.perf_counter() - started) * 1000
            samples.append((round(sent_wall, 4), op, round(took, 3), right(op, body, status, payload, calls.refused)))
            due = max(due + period, time.perf_counter())
        writer.close()

    print("ready", flush=True)
    await asyncio.gather(*(worker(w) for w in range(a.conns)))
    with open(a.out, "w") as f:
        json.dump({"ops": OPS, "weights": WEIGHTS, "rate": a.rate, "conns": a.conns, "clients": calls.clients,
                   "rules": calls.rules, "samples": samples}, f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--secret", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rate", type=float, default=300)
    ap.add_argument("--conns", type=int, default=6)
    ap.add_argument("--login-first", type=int, default=1000, help="first client with a cheap (cost-4) hash")
    ap.add_argument("--logins", type=int, default=300)
    ap.add_argument("--seed", type=int, default=20261219)
    asyncio.run(main_async(ap.parse_args()))


if __name__ == "__main__":
    main()
