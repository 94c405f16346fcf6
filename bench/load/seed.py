#!/usr/bin/env python3
"""Fills a database that `tollgard-web init` has just created with a large
installation: clients, proxy rules, connection-log rows and 90 days of traffic.

Every client has the same secret (--secret); its bcrypt hash is made with the
system's libcrypt (the library the server checks hashes with). The first
--login-clients clients get a cost-10 hash, as the server makes them; the rest
get one of cost --other-cost, so that 10,000 agent authentications fit in the
bench's time (each first check of a secret runs bcrypt once; cost 10 takes
about 70 ms of CPU here).

Rules, five per client i (client_id c00000 … c09999):
  tcp1  tcp    remote port 20000 + i
  udp1  udp    remote port 30000 + i
  web1  http   custom domain <cid>-w.bench.test
  tls1  https  custom domain <cid>-s.bench.test
  a fifth rule by i % 4: tcp2 (port 40000 + i/4), udp2 (port 42500 + i/4),
  web2 (<cid>-w2.bench.test) or tls2 (<cid>-s2.bench.test)
That is 12,500 rules of each of tcp, udp, http and https: frps lists proxies
per type, and one type's answer must stay under the 8 MiB the server reads.

One tcp rule in five (2,500) carries an allowed_sources list of 1 to 4
entries: IPv4 /24 ranges, single IPv4 addresses and IPv6 /48 or /32 ranges,
varied from rule to rule (skipped on a schema without the column).
"""

import argparse
import ctypes
import datetime as dt
import json
import random
import sqlite3
import sys
import time

TYPES_FIFTH = [("tcp2", "tcp"), ("udp2", "udp"), ("web2", "http"), ("tls2", "https")]


def bcrypt_hash(secret: str, cost: int) -> str:
    lib = ctypes.CDLL("libcrypt.so.1")
    lib.crypt_gensalt.restype = ctypes.c_char_p
    lib.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
    lib.crypt.restype = ctypes.c_char_p
    lib.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    setting = lib.crypt_gensalt(b"$2b$", cost, None, 0)
    if not setting:
        sys.exit("crypt_gensalt failed")
    out = lib.crypt(secret.encode(), setting)
    if not out or out.startswith(b"*") or len(out) != 60:
        sys.exit("bcrypt failed")
    return out.decode()


def client_id(i: int) -> str:
    return f"c{i:05d}"


def rules_of(i: int):
    """(name, type, remote_port, custom_domains) of client i's five rules."""
    cid = client_id(i)
    rules = [
        ("tcp1", "tcp", 20000 + i, ""),
        ("udp1", "udp", 30000 + i, ""),
        ("web1", "http", 0, f"{cid}-w.bench.test"),
        ("tls1", "https", 0, f"{cid}-s.bench.test"),
    ]
    name, typ = TYPES_FIFTH[i % 4]
    if typ == "tcp":
        rules.append((name, typ, 40000 + i // 4, ""))
    elif typ == "udp":
        rules.append((name, typ, 42500 + i // 4, ""))
    elif typ == "http":
        rules.append((name, typ, 0, f"{cid}-w2.bench.test"))
    else:
        rules.append((name, typ, 0, f"{cid}-s2.bench.test"))
    return rules


def allowed_sources(k: int) -> str:
    """The allowed_sources list of the k-th tcp rule that has one: a /24
    first, then up to three of single addresses, other /24s and IPv6 ranges,
    comma-joined as the server stores them."""
    rnd = random.Random(k)

    def v4_24():
        return f"{rnd.randint(11, 223)}.{rnd.randint(0, 255)}.{rnd.randint(0, 255)}.0/24"

    def v4_one():
        return f"{rnd.randint(11, 223)}.{rnd.randint(0, 255)}.{rnd.randint(0, 255)}.{rnd.randint(1, 254)}"

    def v6_48():
        return f"2001:db8:{rnd.randint(1, 0xffff):x}::/48"

    def v6_32():
        return f"2a{rnd.randint(0, 15):x}{rnd.randint(0, 15):x}:{rnd.randint(1, 0xffff):x}::/32"

    entries = [v4_24()]
    for _ in range(rnd.choice((0, 1, 1, 2, 3))):
        entries.append(rnd.choice((v4_one, v4_one, v4_24, v6_48, v6_32))())
    return ",".join(dict.fromkeys(entries))


def stamp(t: dt.datetime) -> str:
    return t.astimezone(dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", required=True)
    ap.add_argument("--clients", type=int, default=10000)
    ap.add_argument("--log-rows", type=int, default=130000)
    ap.add_argument("--traffic-days", type=int, default=90)
    ap.add_argument("--traffic-per-day", type=int, default=2000)
    ap.add_argument("--secret", required=True)
    ap.add_argument("--login-clients", type=int, default=1000)
    ap.add_argument("--other-cost", type=int, default=4)
    ap.add_argument("--summary", help="write what was seeded here (JSON)")
    a = ap.parse_args()

    started = time.monotonic()
    hash10 = bcrypt_hash(a.secret, 10)
    hash_other = hash10 if a.other_cost == 10 else bcrypt_hash(a.secret, a.other_cost)

    db = sqlite3.connect(a.db)
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if version < 1:
        sys.exit(f"{a.db}: schema not created (user_version {version}); run tollgard-web init first")
    if db.execute("SELECT COUNT(*) FROM clients").fetchone()[0] != 0:
        sys.exit(f"{a.db}: already holds clients")
    db.execute("PRAGMA foreign_keys = 1")

    now = dt.datetime.now(dt.timezone.utc)
    created = stamp(now - dt.timedelta(days=120))
    hint = a.secret[-4:]

    db.execute("BEGIN")
    db.executemany(
        "INSERT INTO clients(id,client_id,name,secret_hash,secret_hint,max_proxies,remark,created_at,updated_at) "
        "VALUES(?,?,?,?,?,?,?,?,?)",
        (
            (i + 1, client_id(i), f"bench client {i}", hash10 if i < a.login_clients else hash_other, hint, 10,
             "load bench", created, created)
            for i in range(a.clients)
        ),
    )

    has_sources = any(row[1] == "allowed_sources" for row in db.execute("PRAGMA table_info(proxies)"))
    proxy_rows = []
    frp_names = []
    tcp_rules = listed = 0
    for i in range(a.clients):
        cid = client_id(i)
        for name, typ, port, domains in rules_of(i):
            frp = f"{cid}.{name}"
            frp_names.append((i + 1, frp))
            sources = ""
            if typ == "tcp":
                if has_sources and tcp_rules % 5 == 2:
                    sources = allowed_sources(listed)
                    listed += 1
                tcp_rules += 1
            proxy_rows.append((i + 1, name, frp, typ, 8000 + len(proxy_rows) % 1000, port, domains, created, created,
                               sources))
    if has_sources:
        db.executemany(
            "INSERT INTO proxies(client_id,name,frp_name,type,local_port,remote_port,custom_domains,created_at,"
            "updated_at,allowed_sources) VALUES(?,?,?,?,?,?,?,?,?,?)",
            proxy_rows,
        )
    else:
        db.executemany(
            "INSERT INTO proxies(client_id,name,frp_name,type,local_port,remote_port,custom_domains,created_at,"
            "updated_at) VALUES(?,?,?,?,?,?,?,?,?)",
            (row[:-1] for row in proxy_rows),
        )

    # Connection-log rows over the last 29 days, oldest first (the server prunes
    # rows older than 30 days).
    events = [
        ("client_login", "info", "客户端登录成功，版本 0.70.0"),
        ("proxy_start", "info", "代理注册"),
        ("proxy_stop", "info", "代理已关闭"),
        ("auth_fail", "warn", "客户端密钥错误"),
    ]
    span = dt.timedelta(days=29).total_seconds()
    start = now - dt.timedelta(days=29)
    logs = []
    for k in range(a.log_rows):
        client_row, frp = frp_names[(k * 7919) % len(frp_names)]
        event, level, message = events[k % len(events)]
        when = start + dt.timedelta(seconds=span * k / a.log_rows)
        logs.append((client_row, frp if event.startswith("proxy") else "", event, level,
                     message, "127.0.0.1:" + str(30000 + k % 30000), stamp(when)))
    db.executemany(
        "INSERT INTO connection_logs(client_id,frp_name,event,level,message,ip,created_at) VALUES(?,?,?,?,?,?,?)", logs)

    # Traffic: each day from yesterday back, traffic-per-day rules (a window that
    # moves over all rules), dated by the local calendar as the server dates them.
    today = dt.date.today()
    traffic = []
    n = len(frp_names)
    for d in range(1, a.traffic_days + 1):
        day = (today - dt.timedelta(days=d)).isoformat()
        updated = stamp(now - dt.timedelta(days=d))
        for k in range(a.traffic_per_day):
            client_row, frp = frp_names[(d * a.traffic_per_day + k) % n]
            bytes_in = 1000 + (d * 7717 + k * 131) % 5_000_000
            bytes_out = 2000 + (d * 3301 + k * 977) % 9_000_000
            traffic.append((client_row, frp, day, bytes_in, bytes_out, k % 50, bytes_in, bytes_out, updated))
    db.executemany(
        "INSERT INTO traffic_logs(client_id,frp_name,stat_date,bytes_in,bytes_out,conns,last_in,last_out,updated_at) "
        "VALUES(?,?,?,?,?,?,?,?,?)",
        traffic,
    )
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")

    counts = {t: db.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
              for t in ("clients", "proxies", "connection_logs", "traffic_logs")}
    db.close()
    summary = {
        "counts": counts,
        "secret": a.secret,
        "login_clients": a.login_clients,
        "other_cost": a.other_cost,
        "rules_with_sources": listed,
        "seconds": round(time.monotonic() - started, 1),
    }
    print("seeded: " + ", ".join(f"{k} {v}" for k, v in counts.items())
          + f" ({listed} tcp rules with allowed sources) in {summary['seconds']} s")
    if a.summary:
        with open(a.summary, "w") as f:
            json.dump(summary, f)


if __name__ == "__main__":
    main()
