#!/usr/bin/env python3
"""The load bench's measurements against a running, seeded tollgard-web, each
beside its reference from the same run.

run.sh starts the server twice and calls this once per server:
  --phase a   a fresh server: /healthz beside nginx, plugin NewUserConn over
              12,000 distinct requests, plugin NewProxy, 1,000 frpc logins
              twice, then 10,000 agents (authenticated, waiting, and pushed a
              new document by a settings save)
  --phase b   a fresh server again (its RSS not inflated by phase a): the
              admin lists over 50,000 rules and 180,000 traffic rows, then,
              with frps's plugin calls probed throughout (probe.py), two
              bursts of admin writes and two synchronisation passes with
              everything online
  --table     the markdown table of both phases
The run's facts (ports, process id, admin password, client secret, paths)
come from the JSON file given with --env, written by run.sh; every raw figure
goes to the JSON file --raw, which each phase extends.
"""

import argparse
import asyncio
import http.client
import ipaddress
import json
import os
import random
import re
import signal
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ beside the bench
sys.path.insert(0, HERE)
from agents import read_response, request, vmrss_kib  # noqa: E402


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


# ---------- wrk ----------

def wrk(url, script=None, seconds=10, threads=2, conns=50):
    cmd = ["wrk", f"-t{threads}", f"-c{conns}", f"-d{seconds}s", "--latency"]
    if script:
        cmd += ["-s", script]
    cmd.append(url)
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99_ms = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    m = re.search(r"^\s+50%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p50_ms = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    total = re.search(r"(\d+) requests in", out)
    return {"rps": rps, "p99_ms": p99_ms, "p50_ms": p50_ms, "requests": int(total.group(1)) if total else 0,
            "non2xx": int(non2xx.group(1)) if non2xx else 0, "socket_errors": errors.group(0) if errors else ""}


# ---------- plain HTTP ----------

class Admin:
    def __init__(self, port):
        self.port = port
        self.cookie = ""
        self.csrf = ""
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def call(self, method, path, body=None):
        headers = {}
        if self.cookie:
            headers["Cookie"] = f"tollgard_session={self.cookie}"
        if self.csrf and method != "GET":
            headers["X-CSRF-Token"] = self.csrf
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        started = time.perf_counter()
        try:
            self.conn.request(method, path, body=data, headers=headers)
            res = self.conn.getresponse()
            payload = res.read()
        except (http.client.HTTPException, OSError):
            self.conn.close()
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
            self.conn.request(method, path, body=data, headers=headers)
            res = self.conn.getresponse()
            payload = res.read()
        took = time.perf_counter() - started
        return res.status, res, payload, took

    def login(self, user, password):
        status, res, payload, _ = self.call("POST", "/api/admin/login", {"username": user, "password": password})
        if status != 200:
            sys.exit(f"admin login failed: {status} {payload[:200]!r}")
        for value in res.headers.get_all("Set-Cookie") or []:
            m = re.match(r"tollgard_session=([^;]+)", value)
            if m:
                self.cookie = m.group(1)
        self.csrf = json.loads(payload)["csrf_token"]


def get_json(url):
    with urllib.request.urlopen(url, timeout=30) as r:
        return json.loads(r.read())


def timed_gets(admin, path, runs=5):
    times, size, status, payload = [], 0, 0, b""
    for _ in range(runs):
        status, _, payload, took = admin.call("GET", path)
        times.append(took * 1000)
        size = len(payload)
    return {"status": status, "median_ms": statistics.median(times), "min_ms": min(times),
            "max_ms": max(times), "bytes": size, "payload": payload}


def fsync_probe(directory, seconds=2.0):
    """What one small write and fdatasync costs on the data directory's disk:
    SQLite in WAL mode does one per committed transaction."""
    path = os.path.join(directory, "fsync-probe")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    times = []
    block = b"x" * 4096
    ends = time.perf_counter() + seconds
    try:
        while time.perf_counter() < ends:
            started = time.perf_counter()
            os.write(fd, block)
            os.fdatasync(fd)
            times.append(time.perf_counter() - started)
    finally:
        os.close(fd)
        os.unlink(path)
    return {"per_second": len(times) / sum(times), "median_ms": statistics.median(times) * 1000,
            "p99_ms": sorted(times)[int(len(times) * 0.99)] * 1000}


# ---------- user connections through the plugin ----------

USER_CONN_PATH = "/plugin?op=NewUserConn&version=0.1.0"
SOURCE_REFUSED = "来源地址未授权"


def random_v4(rnd):
    return ipaddress.IPv4Address(rnd.randint(0x0B000000, 0xDFFFFFFF))  # 11.0.0.0 – 223.255.255.255


def random_v6(rnd):
    return ipaddress.IPv6Address((0x2 << 125) | rnd.getrandbits(125))  # 2000::/3


def address_in(rnd, network):
    return network[rnd.randrange(network.num_addresses)]


def remote_addr(rnd, address):
    port = rnd.randint(1024, 65535)
    return f"[{address}]:{port}" if address.version == 6 else f"{address}:{port}"


def user_conn_requests(db_path, secret, count=12000, seed=20261218):
    """`count` distinct NewUserConn envelopes as frps sends them, with the
    answer each should get. Half go to the rules with an allowed_sources list
    (every such rule, half of them from an address inside the list, half from
    one outside: refused), half to as many different tcp and https rules
    without a list, from anywhere. So a quarter are refused. Outside and
    unlisted sources are IPv6 one time in four; inside ones come from a
    random entry of the list, so IPv6 as often as the lists name it.
    Returns None when the schema has no allowed_sources."""
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    if not any(row[1] == "allowed_sources" for row in db.execute("PRAGMA table_info(proxies)")):
        return None
    rows = db.execute("SELECT c.client_id, p.frp_name, p.type, p.allowed_sources FROM proxies p "
                      "JOIN clients c ON c.id = p.client_id "
                      "WHERE p.enabled = 1 AND c.enabled = 1 AND p.type IN ('tcp', 'https') ORDER BY p.id").fetchall()
    db.close()
    rnd = random.Random(seed)
    listed = [(cid, frp, typ, [ipaddress.ip_network(e, strict=False) for e in sources.split(",")])
              for cid, frp, typ, sources in rows if sources]
    unlisted = [(cid, frp, typ, None) for cid, frp, typ, sources in rows if not sources]
    if not listed:
        return None
    run_ids = {}
    out = []

    def add(rule, address):
        cid, frp, typ, nets = rule
        run_id = run_ids.setdefault(cid, f"{rnd.getrandbits(64):016x}")
        body = json.dumps({"version": "0.1.0", "op": "NewUserConn", "content": {
            "user": {"user": cid, "metas": {"client_id": cid, "client_key": secret}, "run_id": run_id},
            "proxy_name": frp, "proxy_type": typ, "remote_addr": remote_addr(rnd, address)}},
            ensure_ascii=False, separators=(",", ":"))
        allowed = nets is None or any(address in n for n in nets if n.version == address.version)
        out.append({"body": body, "allowed": allowed, "v6": address.version == 6, "listed": nets is not None,
                    "reqid": f"{rnd.getrandbits(64):016x}"})

    half = count // 2
    rnd.shuffle(listed)
    for k in range(half):
        rule = listed[k % len(listed)]
        if k % 2 == 0:
            add(rule, address_in(rnd, rnd.choice(rule[3])))
        else:
            while True:
                address = random_v6(rnd) if rnd.random() < 0.25 else random_v4(rnd)
                if not any(address in n for n in rule[3] if n.version == address.version):
                    break
            add(rule, address)
    for rule in rnd.sample(unlisted, min(count - half, len(unlisted))):
        add(rule, random_v6(rnd) if rnd.random() < 0.25 else random_v4(rnd))
    rnd.shuffle(out)
    return out


def check_user_conns(port, sample):
    """Sends the sample over one kept-alive connection and compares every
    answer with the expected one; returns the mismatches and one answer of
    each kind."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    wrong, seen = [], {}
    for req in sample:
        conn.request("POST", USER_CONN_PATH, body=req["body"].encode(),
                     headers={"Content-Type": "application/json", "X-Frp-Reqid": req["reqid"]})
        res = conn.getresponse()
        payload = res.read().decode()
        try:
            answer = json.loads(payload) if res.status == 200 else {}
        except ValueError:
            answer = {}
        refused = answer.get("reject")
        good = res.status == 200 and refused is (not req["allowed"]) and \
            (answer.get("reject_reason") == (SOURCE_REFUSED if refused else ""))
        seen.setdefault("refused" if refused else "allowed", payload)
        if not good:
            wrong.append({"request": req["body"], "expected": "allow" if req["allowed"] else "refuse",
                          "status": res.status, "answer": payload})
    conn.close()
    return wrong, seen


def user_conn_script(work, requests):
    """A wrk script that sends the requests in turn, each thread from its own
    starting point; they are formatted once, when the thread starts."""
    data = os.path.join(work, "newuserconn.txt")
    with open(data, "w", encoding="utf-8") as f:
        for req in requests:
            f.write(f"{req['reqid']} {req['body']}\n")
    script = os.path.join(work, "newuserconn.lua")
    with open(script, "w") as f:
        f.write(f"""local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end

local requests, n, i = {{}}, 0, 0
function init(args)
  for line in io.lines("{data}") do
    local reqid, body = line:match("^(%x+) (.*)$")
    n = n + 1
    requests[n] = wrk.format("POST", "{USER_CONN_PATH}", {{
      ["Host"] = wrk.host .. ":" .. wrk.port, ["User-Agent"] = "Go-http-client/1.1",
      ["Content-Type"] = "application/json", ["X-Frp-Reqid"] = reqid, ["Accept-Encoding"] = "gzip"}}, body)
  end
  i = (id * 7919) % n
end

function request()
  i = i % n + 1
  return requests[i]
end
""")
    return script


def decision_counts(admin_url):
    """The server's NewUserConn answers so far, by result, from /metrics."""
    text = urllib.request.urlopen(admin_url + "/metrics", timeout=30).read().decode()
    counts = {"allow": 0, "reject": 0}
    for m in re.finditer(r'^tollgard_plugin_decisions_total\{([^}]*)\}\s+(\d+)', text, re.M):
        labels = m.group(1)
        if 'op="NewUserConn"' in labels:
            counts["reject" if 'result="reject"' in labels else "allow"] += int(m.group(2))
    return counts


def measure_user_conns(env, raw, admin_url, plugin_url):
    requests = user_conn_requests(os.path.join(env["work"], "data", "tollgard.db"), env["secret"])
    if requests is None:
        log("NewUserConn: no rule has allowed_sources here (older schema); not measured")
        return
    mix = {"requests": len(requests), "rules": len({json.loads(r["body"])["content"]["proxy_name"] for r in requests}),
           "refused": sum(not r["allowed"] for r in requests), "v6": sum(r["v6"] for r in requests),
           "to_listed_rules": sum(r["listed"] for r in requests)}
    log(f"NewUserConn: {mix['requests']:,} requests to {mix['rules']:,} rules, {mix['refused']:,} to refuse, "
        f"{mix['v6']:,} from IPv6; checking a sample")
    sample = requests[::20]
    wrong, seen = check_user_conns(env["plugin_port"], sample)
    raw["user_conn_answers"] = seen
    if wrong:
        for w in wrong[:5]:
            log(f"  wrong answer: {w}")
        sys.exit(f"NewUserConn: {len(wrong)} of {len(sample)} sample answers are not the expected ones")
    mix["sample"] = len(sample)
    mix["sample_refused"] = sum(not r["allowed"] for r in sample)
    script = user_conn_script(env["work"], requests)
    before = decision_counts(admin_url)
    rounds = []
    for _ in range(2):
        log("wrk plugin NewUserConn")
        rounds.append(wrk(plugin_url + USER_CONN_PATH, script=script))
    after = decision_counts(admin_url)
    answered = {k: after[k] - before[k] for k in after}
    raw["newuserconn"] = dict(max(rounds, key=lambda r: r["rps"]), rounds=rounds, mix=mix, answered=answered)
    total = sum(answered.values())
    log(f"  {raw['newuserconn']['rps']:,.0f}/s; {answered['reject'] / max(total, 1):.1%} of {total:,} refused")


# ---------- frpc logins through the plugin ----------

def login_body(cid, secret, port):
    return json.dumps({"version": "0.1.0", "op": "Login", "content": {
        "version": "0.70.0", "hostname": f"host-{cid}", "os": "linux", "arch": "amd64", "user": cid,
        "privilege_key": "ed9ab521177349a4c97ffd3cfb34ba11", "timestamp": int(time.time()),
        "metas": {"client_id": cid, "client_key": secret}, "client_spec": {}, "pool_count": 1,
        "client_address": f"127.0.0.1:{port}"}}, separators=(",", ":")).encode()


async def login_round(port, clients, secret, concurrency):
    queue = asyncio.Queue()
    for i in clients:
        queue.put_nowait(i)
    refused, failed = [], []
    host = f"127.0.0.1:{port}"

    async def worker(w):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        while True:
            try:
                i = queue.get_nowait()
            except asyncio.QueueEmpty:
                break
            cid = f"c{i:05d}"
            writer.write(request("POST", "/plugin?op=Login&version=0.1.0", host,
                                 {"X-Frp-Reqid": f"{i:016x}"}, login_body(cid, secret, 40000 + w)))
            status, _, body = await read_response(reader)
            if status != 200:
                failed.append((cid, status))
            elif json.loads(body).get("reject"):
                refused.append((cid, json.loads(body).get("reject_reason")))
        writer.close()

    started = time.perf_counter()
    await asyncio.gather(*(worker(w) for w in range(concurrency)))
    return {"seconds": time.perf_counter() - started, "refused": len(refused), "failed": len(failed),
            "first_refusal": refused[:1] or failed[:1]}


# ---------- the synchronisation pass ----------

def runtime(admin):
    status, _, payload, _ = admin.call("GET", "/api/admin/runtime")
    return json.loads(payload) if status == 200 else {}


def sync_pass(admin, standin, since_index, previous, wait=45):
    """Waits for the next pass to start (the stand-in's first /api/serverinfo
    after since_index) and for its end (/api/admin/runtime shows a new
    last_sync). Both clocks are this machine's wall clock."""
    deadline = time.time() + wait
    start = None
    while time.time() < deadline:
        entries = get_json(f"{standin}/bench/log")
        for path, received, _ in entries[since_index:]:
            if path == "/api/serverinfo":
                start = received
                break
        if start:
            break
        time.sleep(0.02)
    if start is None:
        return None
    snap = {}
    while time.time() < deadline + 60:
        snap = runtime(admin)
        if snap.get("last_sync") and snap.get("last_sync") != previous:
            break
        time.sleep(0.01)
    end = time.time()
    entries = get_json(f"{standin}/bench/log")
    fetched = max(answered for path, received, answered in entries if received >= start)
    return {"start": start, "end": end, "seconds": end - start, "fetch_seconds": fetched - start,
            "after_fetch_seconds": end - fetched,
            "runtime": snap, "log_index": len(entries)}


# ---------- plugin calls probed while the server is busy ----------

def metric_value(admin_url, name):
    """One unlabelled sample of /metrics; None when absent."""
    text = urllib.request.urlopen(admin_url + "/metrics", timeout=30).read().decode()
    m = re.search(rf"^{re.escape(name)}\s+([\d.e+]+)$", text, re.M)
    return float(m.group(1)) if m else None


def start_probe(env):
    """probe.py against the plugin listener; returns once its warm-up is done."""
    out = os.path.join(env["work"], "probe.json")
    cmd = [sys.executable, os.path.join(HERE, "probe.py"), "--db", os.path.join(env["work"], "data", "tollgard.db"),
           "--port", str(env["plugin_port"]), "--secret", env["secret"], "--out", out,
           "--login-first", str(env["login_clients"])]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if line.strip() != "ready":
        proc.wait()
        sys.exit(f"probe.py did not start ({proc.returncode})")
    return proc, out


def stop_probe(proc, out):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"probe.py failed ({proc.returncode})")
    with open(out) as f:
        return json.load(f)


CLIENT_BOOLS = ["enabled", "allow_tcp", "allow_udp", "allow_http", "allow_https", "allow_stcp", "allow_sudp",
                "allow_remote_port", "allow_custom_domain", "allow_subdomain", "registered_only"]
CLIENT_TEXTS = ["name", "allowed_ports", "bandwidth_limit", "remark"]
RULE_BOOLS = ["use_encryption", "use_compression", "enabled"]
RULE_TEXTS = ["name", "type", "local_ip", "custom_domains", "subdomain", "locations", "bandwidth_limit",
              "allowed_sources"]


def burst_targets(db_path, seed=20261219):
    """What the admin bursts change, each a different row: udp and http rules
    (switched off and on again, or given another local port) and clients
    (another remark). The tcp rules the probe's user connections go to are
    left alone: a rule switched off lets any source through."""
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    db.row_factory = sqlite3.Row
    rules = [dict(r) for r in db.execute("SELECT * FROM proxies WHERE enabled = 1 AND type IN ('udp', 'http')")]
    clients = [dict(r) for r in db.execute("SELECT * FROM clients WHERE enabled = 1")]
    db.close()
    rnd = random.Random(seed)
    rnd.shuffle(rules)
    rnd.shuffle(clients)
    return rules, clients


def admin_burst(admin, rules, clients, seconds, k0):
    """Admin writes one after another for `seconds`, each on its own row:
    in turn a rule switched off and on (two writes), a rule edited, a
    client edited. Returns the window and what was written."""
    counts = {"toggle": 0, "rule_edit": 0, "client_edit": 0}
    failed = []
    start = time.time()
    k = k0
    while time.time() - start < seconds:
        kind = k % 3
        if kind == 0:
            rule = rules[k % len(rules)]
            for enabled in (False, True):
                status, _, payload, _ = admin.call("POST", f"/api/admin/proxies/{rule['id']}/toggle",
                                                   {"enabled": enabled})
                counts["toggle"] += 1
                if status != 200:
                    failed.append((status, payload[:200]))
        elif kind == 1:
            rule = rules[(k + len(rules) // 2) % len(rules)]
            body = {f: rule[f] or "" for f in RULE_TEXTS}
            body.update({f: bool(rule[f]) for f in RULE_BOOLS})
            body["local_port"] = 9000 + k % 1000
            body["remote_port"] = rule["remote_port"]
            status, _, payload, _ = admin.call("PUT", f"/api/admin/proxies/{rule['id']}", body)
            counts["rule_edit"] += 1
            if status != 200:
                failed.append((status, payload[:200]))
        else:
            client = clients[k % len(clients)]
            body = {f: client[f] or "" for f in CLIENT_TEXTS}
            body.update({f: bool(client[f]) for f in CLIENT_BOOLS})
            body["max_proxies"] = client["max_proxies"]
            body["remark"] = f"load bench edit {k}"
            status, _, payload, _ = admin.call("PUT", f"/api/admin/clients/{client['id']}", body)
            counts["client_edit"] += 1
            if status != 200:
                failed.append((status, payload[:200]))
        k += 1
    end = time.time()
    if failed:
        log(f"  admin writes refused: {len(failed)}, first {failed[0]}")
    return {"start": start, "end": end, "writes": sum(counts.values()), "counts": counts,
            "failed": len(failed), "next": k}


def percentile(values, q):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * q))]


def probe_summary(probe, windows):
    """The probe's samples split by the windows they were sent in
    (name -> [(start, end)]), and "outside" for the rest: count, p50, p99,
    max and wrong answers of each, and the p99 of each operation."""
    ops = probe["ops"]
    groups = {name: [] for name in windows}
    groups["outside"] = []
    for sent, op, ms, ok in probe["samples"]:
        name = next((n for n, spans in windows.items() if any(a <= sent <= b for a, b in spans)), "outside")
        groups[name].append((op, ms, ok))
    out = {}
    for name, rows in groups.items():
        times = [ms for _, ms, _ in rows]
        out[name] = {"count": len(rows), "p50_ms": percentile(times, 0.5), "p99_ms": percentile(times, 0.99),
                     "max_ms": max(times) if times else None, "wrong": sum(1 for _, _, ok in rows if not ok),
                     "p99_by_op": {ops[i]: percentile([ms for op, ms, _ in rows if op == i], 0.99)
                                   for i in range(len(ops))}}
    return out


# ---------- the table ----------

def fmt_ms(v):
    return f"{v:.2f} ms" if v < 10 else f"{v:.1f} ms" if v < 100 else f"{v:.0f} ms"


def fmt_s(v):
    return f"{v * 1000:.0f} ms" if v < 1 else f"{v:.2f} s"


def fmt_bytes(n):
    return f"{n / 1e6:.1f} MB" if n >= 1e6 else f"{n / 1e3:.1f} kB" if n >= 1e3 else f"{n} B"


def fmt_mib(kib):
    return f"{kib / 1024:.0f} MiB"


def verdict(ok):
    return "met" if ok else "**not met**"



def urls(env):
    return (f"http://127.0.0.1:{env['admin_port']}", f"http://127.0.0.1:{env['plugin_port']}",
            f"http://127.0.0.1:{env['nginx_port']}", f"http://127.0.0.1:{env['standin_port']}")


def phase_a(env, raw):
    pid, secret = env["pid"], env["secret"]
    admin_url, plugin_url, nginx_url, _ = urls(env)
    time.sleep(1.0)
    raw["a_rss_empty_kib"] = vmrss_kib(pid)
    log(f"empty server: RSS {fmt_mib(raw['a_rss_empty_kib'])}")

    # /healthz against nginx's static file of the same body.
    ours_body = urllib.request.urlopen(admin_url + "/healthz").read()
    nginx_body = urllib.request.urlopen(nginx_url + "/healthz").read()
    raw["healthz_bodies_equal"] = ours_body == nginx_body
    # Two rounds each, alternating, and the better of each kept: the machine
    # is shared, and a neighbour's burst should not decide the ratio.
    rounds = {"nginx": [], "ours": []}
    for _ in range(2):
        log("wrk /healthz: nginx")
        rounds["nginx"].append(wrk(nginx_url + "/healthz"))
        log("wrk /healthz: tollgard-web")
        rounds["ours"].append(wrk(admin_url + "/healthz"))
    ng = max(rounds["nginx"], key=lambda r: r["rps"])
    ours = max(rounds["ours"], key=lambda r: r["rps"])
    raw["healthz"] = {"ours": ours, "nginx": ng, "rounds": rounds}

    # Plugin NewUserConn: thousands of rules, sources inside and outside
    # their lists; right after /healthz, before NewProxy fills the log.
    measure_user_conns(env, raw, admin_url, plugin_url)

    # Plugin NewProxy: a seeded client's tcp rule on its own remote port.
    envelope = {"version": "0.1.0", "op": "NewProxy", "content": {
        "user": {"user": "c00000", "metas": {"client_id": "c00000", "client_key": secret},
                 "run_id": "7439d9fbacb89526"},
        "proxy_name": "c00000.tcp1", "proxy_type": "tcp", "remote_port": 20000}}
    body = json.dumps(envelope, separators=(",", ":"))
    answer = urllib.request.urlopen(urllib.request.Request(
        plugin_url + "/plugin?op=NewProxy&version=0.1.0", data=body.encode(),
        headers={"Content-Type": "application/json"})).read()
    raw["newproxy_answer"] = answer.decode()
    if json.loads(answer).get("reject"):
        log(f"NewProxy refused: {answer!r}")
    raw["fsync"] = fsync_probe(os.path.join(env["work"], "data"))
    log(f"disk: {raw['fsync']['per_second']:.0f} fdatasync/s, median {raw['fsync']['median_ms']:.2f} ms")
    script = os.path.join(env["work"], "newproxy.lua")
    with open(script, "w") as f:
        f.write('wrk.method = "POST"\n'
                'wrk.headers["Content-Type"] = "application/json"\n'
                f"wrk.body = [[{body}]]\n")
    # Two rounds and the better kept, as for /healthz, so that both sides of
    # the ratio are measured alike.
    np_rounds = []
    for _ in range(2):
        log("wrk plugin NewProxy")
        np_rounds.append(wrk(plugin_url + "/plugin?op=NewProxy&version=0.1.0", script=script))
    raw["newproxy"] = dict(max(np_rounds, key=lambda r: r["rps"]), rounds=np_rounds)
    # The records are written behind the answers: how far the writer fell
    # behind, and whether the queue's bound dropped any.
    raw["newproxy"]["queued_after"] = metric_value(admin_url, "tollgard_store_writes_queued")
    raw["newproxy"]["dropped"] = metric_value(admin_url, "tollgard_store_rows_dropped_total")

    # 1,000 frpc logins, twice: cold, then as after an frps restart.
    clients = range(env["login_clients"])
    log("frpc logins: first round")
    cold = asyncio.run(login_round(env["plugin_port"], clients, secret, 50))
    log(f"  {cold['seconds']:.2f} s; second round")
    warm = asyncio.run(login_round(env["plugin_port"], clients, secret, 50))
    raw["logins"] = {"first": cold, "second": warm}

    # 10,000 agents.
    admin = Admin(env["admin_port"])
    admin.login("admin", env["admin_password"])
    log(f"agents: {env['agents']:,} authenticate, then wait in long-polls")
    cmd = [sys.executable, os.path.join(HERE, "agents.py"), "--port", str(env["admin_port"]), "--pid", str(pid),
           "--agents", str(env["agents"]), "--secret", secret, "--cookie", admin.cookie, "--csrf", admin.csrf]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=480)
    if done.returncode != 0:
        log(done.stderr[-2000:])
        sys.exit("agents.py failed")
    raw["agents"] = json.loads(done.stdout.strip().splitlines()[-1])
    if raw["agents"]["errors"]:
        log(f"agents reported: {raw['agents']['errors'][:5]}")
    raw["a_rss_end_kib"] = vmrss_kib(pid)


def phase_b(env, raw):
    pid = env["pid"]
    _, _, _, standin = urls(env)
    time.sleep(1.0)
    raw["b_rss_empty_kib"] = vmrss_kib(pid)
    log(f"empty server: RSS {fmt_mib(raw['b_rss_empty_kib'])}")

    admin = Admin(env["admin_port"])
    admin.login("admin", env["admin_password"])
    log("admin: proxies, traffic")
    plain = timed_gets(admin, "/api/admin/proxies")
    paged = timed_gets(admin, "/api/admin/proxies?page=1&page_size=50")
    time.sleep(1.0)
    raw["b_rss_after_lists_kib"] = vmrss_kib(pid)

    def items_of(payload, noun):
        try:
            doc = json.loads(payload)
        except ValueError:
            return "?"
        if isinstance(doc, list):
            return f"{len(doc):,} {noun}"
        if isinstance(doc, dict) and isinstance(doc.get("items"), list):
            total = doc.get("total")
            return f"{len(doc['items']):,} {noun}" + (f" of {total:,}" if isinstance(total, int) else "")
        return "?"

    plain["items"], paged["items"] = items_of(plain["payload"], "rules"), items_of(paged["payload"], "rules")
    traffic = timed_gets(admin, "/api/admin/traffic?days=90")
    traffic_paged = timed_gets(admin, "/api/admin/traffic?days=90&page=1&page_size=50")
    traffic["items"] = items_of(traffic["payload"], "rows")
    traffic_paged["items"] = items_of(traffic_paged["payload"], "rows")
    for d in (plain, paged, traffic, traffic_paged):
        d.pop("payload")
    raw["proxies_plain"], raw["proxies_paged"] = plain, paged
    raw["traffic"], raw["traffic_paged"] = traffic, traffic_paged
    raw["b_rss_after_traffic_kib"] = vmrss_kib(pid)

    # From here on frps's plugin calls are probed at a steady rate: first
    # quiet, then during two bursts of admin writes, then during the passes.
    admin_url = f"http://127.0.0.1:{env['admin_port']}"
    log("probe: plugin calls over many clients and rules; warm-up logins")
    probe, probe_out = start_probe(env)
    time.sleep(5)
    rules, clients = burst_targets(os.path.join(env["work"], "data", "tollgard.db"))
    bursts, k = [], 0
    for _ in range(2):
        log("admin write burst")
        burst = admin_burst(admin, rules, clients, 4.0, k)
        k = burst["next"]
        bursts.append(burst)
        log(f"  {burst['writes']} writes in {burst['end'] - burst['start']:.1f} s")
        time.sleep(3)

    # Two passes with all clients and rules online: the first after frps
    # comes up (clients go online, today's traffic rows are inserted), and the
    # next, steady one (every row updated again).
    log("sync: stand-in online; waiting for the next pass")
    previous = runtime(admin).get("last_sync")
    since = len(get_json(f"{standin}/bench/log"))
    get_json(f"{standin}/bench/mode?set=online")
    first = sync_pass(admin, standin, since, previous)
    second = None
    if first:
        log(f"  first pass {first['seconds']:.2f} s; waiting for the next")
        second = sync_pass(admin, standin, first["log_index"], first["runtime"].get("last_sync"))
    get_json(f"{standin}/bench/mode?set=down")
    time.sleep(1)
    probed = stop_probe(probe, probe_out)
    raw["sync"] = {"first": first, "second": second}
    passes = [(p["start"], p["end"]) for p in (first, second) if p]
    raw["probe"] = {"summary": probe_summary(probed, {"sync": passes,
                                                      "bursts": [(b["start"], b["end"]) for b in bursts]}),
                    "bursts": bursts, "passes": passes, "rate": probed["rate"], "conns": probed["conns"],
                    "clients": probed["clients"], "rules": probed["rules"],
                    "dropped": metric_value(admin_url, "tollgard_store_rows_dropped_total")}
    summary = raw["probe"]["summary"]
    log("  probe p99: " + ", ".join(f"{n} {v['p99_ms']} ms ({v['count']})" for n, v in summary.items()))
    raw["b_rss_end_kib"] = vmrss_kib(pid)


def table(env, raw):
    rows = []
    ours, ng = raw["healthz"]["ours"], raw["healthz"]["nginx"]
    r = ours["rps"] / ng["rps"]
    rows.append(("`GET /healthz` req/s (wrk -t2 -c50 -d10s, better of 2)", f"{ours['rps']:,.0f}",
                 f"{ng['rps']:,.0f} (nginx, static file)", f"{r:.2f}×", f"≥ 1.0× — {verdict(r >= 1.0)}"))
    r = ours["p99_ms"] / ng["p99_ms"]
    rows.append(("`GET /healthz` p99 latency", fmt_ms(ours["p99_ms"]), fmt_ms(ng["p99_ms"]) + " (nginx)",
                 f"{r:.2f}×", f"≤ 1.5× — {verdict(r <= 1.5)}"))
    np = raw["newproxy"]
    r = np["rps"] / ours["rps"]
    fs = raw["fsync"]
    rows.append(("disk of the data directory: 4 KiB write + fdatasync (information)",
                 f"{fs['per_second']:,.0f}/s (median {fmt_ms(fs['median_ms'])}, p99 {fmt_ms(fs['p99_ms'])})",
                 "–", "–", "– (one per committed write)"))
    behind = ""
    if np.get("dropped"):
        behind = f"; {np['dropped']:,.0f} records dropped at the queue's bound"
    elif np.get("queued_after"):
        behind = f"; {np['queued_after']:,.0f} records still queued after the run"
    rows.append(("plugin `NewProxy` req/s (wrk -t2 -c50 -d10s, better of 2)",
                 f"{np['rps']:,.0f} (p99 {fmt_ms(np['p99_ms'])}{behind})",
                 f"{ours['rps']:,.0f} (our `/healthz`)", f"{r:.2f}×", f"≥ 0.5× — {verdict(r >= 0.5)}"))
    uc = raw.get("newuserconn")
    if uc:
        mix, answered = uc["mix"], uc["answered"]
        r = uc["rps"] / ours["rps"]
        refused = answered["reject"] / max(sum(answered.values()), 1)
        bad = sum(rd["non2xx"] for rd in uc["rounds"])
        note = f"; {bad:,} non-2xx answers" if bad else ""
        rows.append((f"plugin `NewUserConn` decisions/s (wrk -t2 -c50 -d10s, better of 2; {mix['requests']:,} "
                     f"distinct requests to {mix['rules']:,} rules, {mix['v6'] / mix['requests']:.0%} IPv6)",
                     f"{uc['rps']:,.0f} (p99 {fmt_ms(uc['p99_ms'])}; {refused:.1%} refused{note})",
                     f"{ours['rps']:,.0f} (our `/healthz`)", f"{r:.2f}×",
                     f"≥ 0.8× — {verdict(r >= 0.8 and not bad)}"))

    cold, warm = raw["logins"]["first"], raw["logins"]["second"]
    r = warm["seconds"] / cold["seconds"]
    bad = warm["refused"] + warm["failed"] + cold["refused"] + cold["failed"]
    note = f" ({bad} refused or failed)" if bad else ""
    rows.append((f"{env['login_clients']:,} frpc re-logins (plugin `Login`, 50 at once), second round",
                 fmt_s(warm["seconds"]) + note, f"{fmt_s(cold['seconds'])} (first round, cold)", f"{r:.3f}×",
                 f"≤ 3 s — {verdict(warm['seconds'] <= 3 and not bad)}"))

    ag = raw["agents"]
    n = ag["authenticated"]
    rows.append((f"{n:,} agents authenticate, 8 at once (information)", fmt_s(ag["auth_seconds"]), "–", "–",
                 f"– ({env['login_clients']:,} secrets remembered from the logins, the rest bcrypt cost "
                 f"{env['other_cost']})"))
    grown = (ag["rss_waiting_kib"] - ag["rss_before_kib"]) / 1024
    rows.append((f"{n:,} waiting agent long-polls: server RSS over the server without them",
                 f"+{grown:.0f} MiB ({fmt_mib(ag['rss_before_kib'])} → {fmt_mib(ag['rss_waiting_kib'])}, "
                 f"{ag['waiting_at_rss']:,} waiting)", "–", "–",
                 f"≤ +64 MB — {verdict(grown * 1.048576 <= 64)}"))
    rows.append((f"{n:,} waiting agent long-polls: server CPU over {ag['cpu_window_seconds']:.0f} s",
                 f"{ag['cpu_percent']:.1f} % of a core ({ag['repolls_in_window']:,} deadline re-polls)", "–", "–",
                 f"≤ 5 % — {verdict(ag['cpu_percent'] <= 5)}"))
    push, got = ag.get("push_all_seconds"), ag["docs_received"]
    rows.append((f"settings save → all {n:,} waiting agents have the new document",
                 (f"{fmt_s(push)} ({got:,} documents; median {fmt_s(ag['push_median_seconds'])}; the save's own "
                  f"answer {fmt_s(ag['save_answer_seconds'])})" if push is not None else "no document received"),
                 "–", "–", f"≤ 2.5 s — {verdict(push is not None and push <= 2.5 and got == n)}"))

    first, second = raw["sync"]["first"], raw["sync"]["second"]
    if first and second:
        rt = second["runtime"]
        rows.append(("one sync pass, 10,000 clients and 50,000 rules online with traffic (steady)",
                     f"{fmt_s(second['seconds'])} (fetch {fmt_s(second['fetch_seconds'])} + decode and store "
                     f"{fmt_s(second['after_fetch_seconds'])}; {rt.get('proxy_counts', 0):,} rules matched)",
                     f"{fmt_s(first['seconds'])} (the first pass: clients go online, today's traffic rows inserted)",
                     f"{second['seconds'] / first['seconds']:.2f}×", f"≤ 1 s — {verdict(second['seconds'] <= 1)}"))
    else:
        rows.append(("one sync pass, 10,000 clients and 50,000 rules online with traffic", "no pass seen", "–",
                     "–", "≤ 1 s — **not met**"))

    pr = raw.get("probe")
    if pr:
        sm, out = pr["summary"], pr["summary"]["outside"]
        writes = sum(b["writes"] for b in pr["bursts"])
        burst_s = sum(b["end"] - b["start"] for b in pr["bursts"])
        mix = (f"NewProxy, CloseProxy, Ping, Login, NewUserConn at {pr['rate']:.0f}/s on {pr['conns']} connections, "
               f"{pr['clients']:,} clients, {pr['rules']:,} rules")
        for name, label in (("sync", f"frps plugin calls during the {len(pr['passes'])} sync passes above ({mix})"),
                            ("bursts", f"frps plugin calls during {len(pr['bursts'])} admin write bursts ({writes:,} "
                                       f"writes in {burst_s:.1f} s: rules switched off and on, rules edited, "
                                       f"clients edited, each a different one)")):
            g = sm[name]
            if not g["count"] or not out["count"]:
                rows.append((label, "no call probed", "–", "–", "≤ 10 ms — **not met**"))
                continue
            note = f"; {g['wrong']:,} wrong answers" if g["wrong"] else ""
            slowest = max(g["p99_by_op"].items(), key=lambda kv: kv[1] or 0)
            rows.append((label,
                         f"p99 {fmt_ms(g['p99_ms'])} (p50 {fmt_ms(g['p50_ms'])}, max {fmt_ms(g['max_ms'])}; "
                         f"{g['count']:,} calls; slowest kind {slowest[0]}, p99 {fmt_ms(slowest[1])}{note})",
                         f"p99 {fmt_ms(out['p99_ms'])} (the same probe outside passes and bursts, "
                         f"{out['count']:,} calls)",
                         f"{g['p99_ms'] / out['p99_ms']:.2f}×", f"≤ 10 ms — {verdict(g['p99_ms'] <= 10 and not g['wrong'])}"))

    plain, paged, traffic = raw["proxies_plain"], raw["proxies_paged"], raw["traffic"]
    rows.append(("`GET /api/admin/proxies` (50,000 rules), median of 5",
                 f"{fmt_ms(plain['median_ms'])}, {fmt_bytes(plain['bytes'])} ({plain['items']})", "–", "–",
                 "– (the paged form below carries the goal)"))
    rows.append(("`GET /api/admin/proxies?page=1&page_size=50`, median of 5",
                 f"{fmt_ms(paged['median_ms'])}, {fmt_bytes(paged['bytes'])} ({paged['items']})", "–", "–",
                 f"≤ 20 ms — {verdict(paged['median_ms'] <= 20)}"))
    r = raw["b_rss_after_lists_kib"] / raw["b_rss_empty_kib"]
    rows.append(("server RSS after those ten list requests", fmt_mib(raw["b_rss_after_lists_kib"]),
                 fmt_mib(raw["b_rss_empty_kib"]) + " (the same server, empty)", f"{r:.2f}×",
                 f"< 2× — {verdict(r < 2)}"))
    rows.append(("`GET /api/admin/traffic?days=90` (180,000 rows), median of 5",
                 f"{fmt_ms(traffic['median_ms'])}, {fmt_bytes(traffic['bytes'])} ({traffic['items']})", "–",
                 "–", f"≤ 100 ms — {verdict(traffic['median_ms'] <= 100)}"))
    tp = raw.get("traffic_paged")
    if tp:
        rows.append(("`GET /api/admin/traffic?days=90&page=1&page_size=50`, median of 5",
                     f"{fmt_ms(tp['median_ms'])}, {fmt_bytes(tp['bytes'])} ({tp['items']})", "–", "–",
                     f"(≤ 100 ms) — {verdict(tp['median_ms'] <= 100)}"))

    print("| what | ours | reference | ratio | goal |")
    print("|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--env", required=True)
    ap.add_argument("--raw", required=True)
    ap.add_argument("--phase", choices=["a", "b"])
    ap.add_argument("--table", action="store_true")
    a = ap.parse_args()
    env = json.load(open(a.env))
    raw = json.load(open(a.raw)) if os.path.exists(a.raw) else {}
    try:
        if a.phase == "a":
            phase_a(env, raw)
        elif a.phase == "b":
            phase_b(env, raw)
    finally:
        if a.phase:  # what was measured before a failure too
            with open(a.raw, "w") as f:
                json.dump(raw, f, indent=2)
    if a.table:
        table(env, raw)


if __name__ == "__main__":
    main()
