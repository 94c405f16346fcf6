#!/usr/bin/env bash
# The load bench: a Release tollgard-web over a seeded installation of 10,000
# clients and 50,000 proxy rules, measured beside nginx and its own figures.
# Sends traffic to 127.0.0.1 only; stops every process it started on exit.
#
#   bench/load/run.sh                 build, seed, measure, print the table
#   REV=HEAD bench/load/run.sh        the same for a commit instead of the work tree
#
# Environment:
#   BUILD_DIR     build directory (default: build-bench in the repository, or
#                 build-bench-rev with REV)
#   REV           build this commit instead of the working tree (extracted with
#                 git archive into BUILD_DIR/src-<commit>, built in BUILD_DIR/build-<commit>)
#   SKIP_BUILD=1  measure the tollgard-web already in BUILD_DIR as it is
#   KEEP_WORK=1   keep the temporary directory (database, logs, raw figures)
#   RESULTS=FILE  also write the table there
#   AGENT_COST    bcrypt cost of the secrets of clients 1,000 and up (default 4;
#                 10, as the server hashes, makes the agents' sign-in take ~6 minutes longer)
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
SOURCE_DIR="$ROOT"
SOURCE="$(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo unknown)"
if [ -n "${REV:-}" ]; then
  BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench-rev}"
  COMMIT="$(git -C "$ROOT" rev-parse --short "$REV^{commit}")"
  SOURCE_DIR="$BUILD_DIR/src-$COMMIT"
  SOURCE="$COMMIT"
  if [ ! -d "$SOURCE_DIR" ]; then
    mkdir -p "$SOURCE_DIR.tmp"
    git -C "$ROOT" archive "$COMMIT" | tar -x -C "$SOURCE_DIR.tmp"
    mv "$SOURCE_DIR.tmp" "$SOURCE_DIR"
  fi
  BUILD_DIR="$BUILD_DIR/build-$COMMIT"
fi
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
AGENT_COST="${AGENT_COST:-4}"
CLIENTS=10000
LOGIN_CLIENTS=1000
AGENTS=10000
# One secret for every client, so that seeding needs only two bcrypt hashes.
SECRET="bench-secret-3f9c1e7a5b2d4c6e8f0a1b3c5d7e9f21"
ADMIN_PASSWORD="bench-admin-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
T0=$(date +%s)
LOAD_AT_START="$(cut -d' ' -f1-3 /proc/loadavg)"

say() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# ---- tools ----
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

# ---- build ----
BIN="$BUILD_DIR/tollgard-web"
if [ "${SKIP_BUILD:-0}" = 1 ]; then
  [ -x "$BIN" ] || { say "no $BIN to measure"; exit 1; }
  say "measuring $BIN as built ($(date -r "$BIN" '+%Y-%m-%d %H:%M'))"
else
  say "building tollgard-web (Release, source $SOURCE) in $BUILD_DIR"
  BUILD_LOG="$(mktemp "${TMPDIR:-/tmp}/tollgard-load-build.XXXXXX")"
  if ! { [ -f "$BUILD_DIR/build.ninja" ] ||
         cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF; } >"$BUILD_LOG" 2>&1 ||
     ! nice ninja -C "$BUILD_DIR" -j2 tollgard-web >>"$BUILD_LOG" 2>&1; then
    tail -40 "$BUILD_LOG" >&2
    rm -f "$BUILD_LOG"
    exit 1
  fi
  rm -f "$BUILD_LOG"
fi

# ---- the run's directory and its clean-up ----
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tollgard-load.XXXXXX")"
PIDS=()
cleanup() {
  local status=$?
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
  if [ "${KEEP_WORK:-0}" = 1 ] || [ $status -ne 0 ]; then
    say "kept $WORK"
  else
    rm -rf "$WORK"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Raised here so that every process started below may hold 10,000+ sockets.
ulimit -n "$(ulimit -Hn)"

read -r ADMIN_PORT PLUGIN_PORT NGINX_PORT STANDIN_PORT < <(python3 - <<'EOF'
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
EOF
)

# ---- configuration and an empty installation ----
mkdir -p "$WORK/data"
cat >"$WORK/tollgard-web.toml" <<EOF
data_dir = "$WORK/data"
admin_addr = "127.0.0.1"
admin_port = $ADMIN_PORT
plugin_addr = "127.0.0.1"
plugin_port = $PLUGIN_PORT
public_addr = "127.0.0.1"
frps_config_path = "$WORK/data/frps.toml"
frps_service_name = "frps"
frps_restart_mode = "none"
frps_restart_command = ""
frps_bin = "frps-absent-in-load-bench"
frps_dashboard_url = "http://127.0.0.1:$STANDIN_PORT"
session_ttl_hours = 24
log_file = "$WORK/data/tollgard-web.log"
EOF
say "init ($WORK)"
"$BIN" init -c "$WORK/tollgard-web.toml" -admin-password "$ADMIN_PASSWORD" >"$WORK/init.log" 2>&1 ||
  { cat "$WORK/init.log" >&2; exit 1; }

say "seeding $CLIENTS clients, 50,000 rules, 130,000 log rows, 90 days of traffic"
python3 "$HERE/seed.py" --db "$WORK/data/tollgard.db" --clients $CLIENTS --secret "$SECRET" \
  --login-clients $LOGIN_CLIENTS --other-cost "$AGENT_COST" --summary "$WORK/seed.json" >&2

# ---- the dashboard stand-in ----
say "dashboard stand-in on :$STANDIN_PORT"
python3 "$HERE/standin.py" --db "$WORK/data/tollgard.db" --port "$STANDIN_PORT" >"$WORK/standin.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 300); do
  grep -q '^ready' "$WORK/standin.log" && break
  kill -0 "${PIDS[-1]}" 2>/dev/null || { cat "$WORK/standin.log" >&2; exit 1; }
  sleep 0.1
done
grep -q '^ready' "$WORK/standin.log" || { say "stand-in did not start"; exit 1; }
head -1 "$WORK/standin.log" >&2

# ---- nginx with the same /healthz body, as a static file ----
mkdir -p "$WORK/nginx/www" "$WORK/nginx/tmp"
printf '{"status":"ok"}\n' >"$WORK/nginx/www/healthz.json"
cat >"$WORK/nginx/nginx.conf" <<EOF
user root;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /healthz {
      default_type application/json;
      alias $WORK/nginx/www/healthz.json;
    }
  }
}
EOF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' 2>>"$WORK/nginx/error.log" &
PIDS+=($!)

# A process that has ended and been waited for leaves the list: its id may be reused.
forget() {
  local kept=()
  for pid in "${PIDS[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  PIDS=("${kept[@]}")
}

# ---- the server: started once per phase, so that each phase begins empty ----
SERVER_PID=""
start_server() {
  "$BIN" run -c "$WORK/tollgard-web.toml" >>"$WORK/server.out" 2>&1 &
  SERVER_PID=$!
  PIDS+=($SERVER_PID)
  for _ in $(seq 200); do
    curl -fs "http://127.0.0.1:$ADMIN_PORT/healthz" >/dev/null 2>&1 && break
    kill -0 $SERVER_PID 2>/dev/null || { cat "$WORK/server.out" >&2; exit 1; }
    sleep 0.1
  done
  curl -fs "http://127.0.0.1:$ADMIN_PORT/healthz" >/dev/null || { say "server did not answer"; exit 1; }
  cat >"$WORK/env.json" <<EOF
{"pid": $SERVER_PID, "admin_port": $ADMIN_PORT, "plugin_port": $PLUGIN_PORT, "nginx_port": $NGINX_PORT,
 "standin_port": $STANDIN_PORT, "admin_password": "$ADMIN_PASSWORD", "secret": "$SECRET",
 "work": "$WORK", "login_clients": $LOGIN_CLIENTS, "agents": $AGENTS, "other_cost": $AGENT_COST}
EOF
}
# In the background and waited for, so that a signal to this script is handled
# at once; `timeout` passes it on to the measurements' whole process group
# (wrk, agents.py).
measure() {
  timeout "$1" python3 "$HERE/measure.py" --env "$WORK/env.json" --raw "$WORK/raw.json" --phase "$2" &
  local pid=$!
  PIDS+=($pid)
  local status=0
  wait $pid || status=$?
  forget $pid
  if ! kill -0 $SERVER_PID 2>/dev/null; then
    say "the server died in phase $2:"
    tail -5 "$WORK/server.out" >&2
    exit 1
  fi
  [ $status -eq 0 ] || { say "phase $2 failed ($status)"; exit 1; }
}
stop_server() {
  kill "$SERVER_PID"
  wait "$SERVER_PID" || true
  forget "$SERVER_PID"
}
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$NGINX_PORT/healthz" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fs "http://127.0.0.1:$NGINX_PORT/healthz" >/dev/null || { say "nginx did not answer"; exit 1; }

say "phase a: tollgard-web on :$ADMIN_PORT (plugin :$PLUGIN_PORT)"
start_server
measure 600 a
stop_server

say "phase b: tollgard-web started again"
start_server
measure 300 b
stop_server

python3 "$HERE/measure.py" --env "$WORK/env.json" --raw "$WORK/raw.json" --table >"$WORK/table.md"
echo
echo "tollgard-web load bench, $(date +%Y-%m-%d), source $SOURCE, $(nproc) cores" \
  "(load average at start $LOAD_AT_START), $(( $(date +%s) - T0 )) s"
echo
cat "$WORK/table.md"
if [ -n "${RESULTS:-}" ]; then cp "$WORK/table.md" "$RESULTS"; fi
if [ "${KEEP_WORK:-0}" = 1 ]; then say "raw figures: $WORK/raw.json"; fi
exit 0
