#!/usr/bin/env python3
"""A stand-in for frps's dashboard API on loopback, answering in the shapes a
real frps 0.70 answers: every client of the seeded database online, and every
rule listed under its type with the day's traffic. Each pass (each
/api/serverinfo while online) sees every rule's traffic counters grown, as
frps's cumulative counters grow, for the first --passes passes; later passes
see the last counters again.

  GET /api/serverinfo, /api/clients, /api/proxy/<type>   the dashboard API

Bench controls (not frps's):
  GET /bench/mode?set=online|down   online: the answers above; down: 503 to
                                    every dashboard request (frps unreachable)
  GET /bench/log                    every dashboard request so far:
                                    [[path, received, answered], ...] (Unix s)

Starts down. Prints "ready <port>" once the answers are built.
"""

import argparse
import json
import sqlite3
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

MAX_BODY = 8 << 20  # what the server reads of one answer
TYPES = ["tcp", "udp", "http", "https", "stcp", "sudp", "tcpmux", "xtcp"]


def run_id(i: int) -> str:
    return f"{(i * 2654435761) & 0xFFFFFFFFFFFFFFFF:016x}"


def proxy_conf(frp_name, typ, remote_port, domains):
    conf = {
        "name": frp_name,
        "type": typ,
        "transport": {"bandwidthLimit": "", "bandwidthLimitMode": "client"},
        "loadBalancer": {"group": ""},
        "healthCheck": {"type": "", "intervalSeconds": 0},
        "localIP": "127.0.0.1",
        "plugin": None,
    }
    if typ in ("tcp", "udp"):
        conf["remotePort"] = remote_port
    else:
        conf["customDomains"] = [d for d in domains.split(",") if d]
        if typ == "http":
            conf["hostHeaderRewrite"] = ""
    return conf


def build(db_path, passes):
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    clients = db.execute("SELECT id, client_id FROM clients ORDER BY id").fetchall()
    rules = db.execute(
        "SELECT p.frp_name, p.type, p.remote_port, p.custom_domains, c.client_id, c.id "
        "FROM proxies p JOIN clients c ON c.id = p.client_id ORDER BY p.id").fetchall()
    db.close()

    connected = 1797356459
    client_list = [{
        "key": f"{cid}.{run_id(row)}", "user": cid, "clientID": run_id(row), "runID": run_id(row),
        "version": "0.70.0", "wireProtocol": "v1", "hostname": f"host-{cid}", "clientIP": "127.0.0.1",
        "firstConnectedAt": connected, "lastConnectedAt": connected, "online": True,
    } for row, cid in clients]

    enc = lambda v: json.dumps(v, ensure_ascii=False, separators=(",", ":")).encode()
    variants = []
    for n in range(passes):
        per_type = {t: [] for t in TYPES}
        total_in = total_out = 0
        for k, (frp_name, typ, port, domains, cid, row) in enumerate(rules):
            tin = 10_000 + (k * 7919) % 90_000_000 + n * (1000 + k % 5000)
            tout = 20_000 + (k * 104729) % 180_000_000 + n * (3000 + k % 7000)
            total_in += tin
            total_out += tout
            per_type.setdefault(typ, []).append({
                "name": frp_name, "conf": proxy_conf(frp_name, typ, port, domains), "user": cid,
                "clientID": run_id(row), "todayTrafficIn": tin, "todayTrafficOut": tout, "curConns": k % 3,
                "lastStartTime": "12-15 17:40:59", "lastCloseTime": "", "status": "online",
            })
        variants.append(answers(per_type, total_in, total_out, len(rules), client_list, enc))
    return variants, {t: len(v) for t, v in per_type.items()}


def answers(per_type, total_in, total_out, rule_count, client_list, enc):
    info = {
        "version": "0.70.0", "bindPort": 7000, "vhostHTTPPort": 80, "vhostHTTPSPort": 443,
        "tcpmuxHTTPConnectPort": 0, "kcpBindPort": 0, "quicBindPort": 0, "subdomainHost": "",
        "maxPoolCount": 5, "maxPortsPerClient": 0, "heartbeatTimeout": -1,
        "totalTrafficIn": total_in, "totalTrafficOut": total_out, "curConns": rule_count // 3,
        "clientCounts": len(client_list),
        "proxyTypeCount": {t: len(v) for t, v in per_type.items() if v},
    }
    bodies = {"/api/serverinfo": enc(info), "/api/clients": enc(client_list)}
    for t, items in per_type.items():
        bodies[f"/api/proxy/{t}"] = enc({"proxies": items})
    return bodies


class State:
    def __init__(self, variants):
        self.variants = variants
        self.passes = 0
        self.bodies = variants[0]
        self.online = False
        self.log = []
        self.lock = threading.Lock()


def handler_for(state: State):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def answer(self, status, body, ctype="application/json"):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            received = time.time()
            url = urlsplit(self.path)
            if url.path == "/bench/mode":
                mode = parse_qs(url.query).get("set", [""])[0]
                if mode in ("online", "down"):
                    state.online = mode == "online"
                return self.answer(200, json.dumps({"online": state.online}).encode())
            if url.path == "/bench/log":
                with state.lock:
                    body = json.dumps(state.log).encode()
                return self.answer(200, body)
            if not state.online:
                self.answer(503, b"frps stopped\n", "text/plain")
            elif url.path in state.bodies:
                if url.path == "/api/serverinfo":
                    with state.lock:
                        state.bodies = state.variants[min(state.passes, len(state.variants) - 1)]
                        state.passes += 1
                self.answer(200, state.bodies[url.path])
            elif url.path.startswith("/api/proxy/"):
                self.answer(200, b'{"proxies":[]}')
            else:
                self.answer(404, b"404 page not found\n", "text/plain; charset=utf-8")
            if url.path.startswith("/api/"):
                with state.lock:
                    state.log.append([url.path, received, time.time()])

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--passes", type=int, default=3)
    a = ap.parse_args()
    variants, counts = build(a.db, a.passes)
    for bodies in variants:
        for path, body in bodies.items():
            if len(body) > MAX_BODY:
                sys.exit(f"{path}: {len(body)} bytes, more than the server reads ({MAX_BODY})")
    bodies = variants[-1]
    sizes = ", ".join(f"{t} {n} ({len(bodies['/api/proxy/' + t]) / 1e6:.1f} MB)" for t, n in counts.items() if n)
    print(f"stand-in answers: clients {len(bodies['/api/clients']) / 1e6:.1f} MB; proxies {sizes}", flush=True)
    server = ThreadingHTTPServer(("127.0.0.1", a.port), handler_for(State(variants)))
    server.daemon_threads = True
    print(f"ready {a.port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
