#!/bin/bash
# Smoke test of the Windows build under wine: tollgard-web.exe as a console
# program and as a Windows service, answering /healthz, signing in through the
# admin API, saving frps settings with the frps stand-in verifying, and
# restarting a stand-in frps service through the service control manager.
#
#   tests/windows/smoke.sh [BUILD_DIR]      (default: build-windows)
#
# BUILD_DIR holds tollgard-web.exe and frps-standin.exe. Everything runs in a
# wine prefix of its own under BUILD_DIR/windows-smoke; its wine server is
# kept running for the services (wineserver -p) and stopped at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-windows}" && pwd)
EXE=$BUILD/tollgard-web.exe
STANDIN=$BUILD/frps-standin.exe
for f in "$EXE" "$STANDIN"; do
  [ -f "$f" ] || { echo "missing $f: build the Windows targets first" >&2; exit 1; }
done

WORK=$BUILD/windows-smoke
APP=$WORK/app
export WINEPREFIX=$WORK/wine WINEDEBUG=-all
FRPS_SERVICE=tollgard-smoke-frps
PASSWORD=smoke-pass-123

STARTED_PIDS=()
cleanup() {
  set +e
  for service in tollgard-web "$FRPS_SERVICE"; do
    wine sc stop "$service" >/dev/null 2>&1
    wine sc delete "$service" >/dev/null 2>&1
  done
  for pid in "${STARTED_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
}
trap cleanup EXIT

step() { echo "== $*"; }
ok() { echo "   ok: $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$APP"
mkdir -p "$APP"
if [ ! -d "$WINEPREFIX" ]; then
  step "preparing the wine prefix"
  wineboot -i >/dev/null 2>&1
  # A new prefix keeps working for a while after wineboot returns; a service
  # started meanwhile may miss the service manager's start time-out.
  wineserver -w
fi
wineserver -p  # a service lives only as long as the wine server

winpath() { winepath -w "$1"; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

ADMIN_PORT=$(free_port)
PLUGIN_PORT=$(free_port)
BASE=http://127.0.0.1:$ADMIN_PORT
CONF="$(winpath "$APP")\\tollgard-web.toml"
SERVICE_LOG="$(winpath "$APP")\\frps-service.log"
cat >"$APP/tollgard-web.toml" <<TOML
data_dir = 'data'
admin_addr = '127.0.0.1'
admin_port = $ADMIN_PORT
plugin_port = $PLUGIN_PORT
frps_bin = '$(winpath "$STANDIN")'
frps_restart_mode = 'auto'
frps_service_name = '$FRPS_SERVICE'
TOML

await_health() {
  for _ in $(seq 1 100); do
    if [ "$(curl -s -m 2 "$BASE/healthz" || true)" = '{"status":"ok"}' ]; then return 0; fi
    sleep 0.2
  done
  return 1
}

# Signs in as admin; sets CSRF and keeps the session cookie in $APP/cookies.
sign_in() {
  local answer
  answer=$(curl -s -c "$APP/cookies" -H 'Content-Type: application/json' \
    -d "{\"username\":\"admin\",\"password\":\"$PASSWORD\"}" "$BASE/api/admin/login")
  CSRF=$(echo "$answer" | json '["csrf_token"]') || fail "sign-in answered $answer"
  [ "$(curl -s -b "$APP/cookies" "$BASE/api/admin/me" | json '["username"]')" = admin ] ||
    fail "the session cookie is not recognised"
}

# Saves frps's log level; prints the answer's error ("" on success).
save_settings() {
  curl -s -b "$APP/cookies" -H "X-CSRF-Token: $CSRF" -H 'Content-Type: application/json' \
    -d "{\"frps.log_level\":\"$1\"}" "$BASE/api/admin/settings/frps" | json '.get("error", "")'
}

# The stand-in's service log with process ids numbered in order of appearance.
service_events() {
  python3 - "$APP/frps-service.log" <<'PY'
import sys
pids = []
try:
    lines = open(sys.argv[1]).read().split("\n")
except FileNotFoundError:
    lines = []
for line in lines:
    if not line.strip():
        continue
    what, pid = line.split()
    if pid not in pids:
        pids.append(pid)
    print(what, pids.index(pid) + 1, end="; ")
PY
}

await_events() {
  local want=$1
  for _ in $(seq 1 100); do
    [ "$(service_events)" = "$want" ] && return 0
    sleep 0.1
  done
  fail "stand-in frps service log: '$(service_events)', wanted '$want'"
}

service_state() { wine sc query "$1" | tr -d '\r' | awk '/STATE/ {print $4}'; }
service_exit_code() { wine sc query "$1" | tr -d '\r' | awk '/WIN32_EXIT_CODE/ {print $3}'; }
await_state() {
  for _ in $(seq 1 150); do
    [ "$(service_state "$1")" = "$2" ] && return 0
    sleep 0.2
  done
  fail "service $1 is $(service_state "$1"), not $2"
}

step "init"
(cd "$APP" && wine "$EXE" init -c "$CONF" -admin-password "$PASSWORD") >"$APP/init.out" 2>&1 ||
  fail "init: $(cat "$APP/init.out")"
grep -q "管理员已创建: admin" "$APP/init.out" || fail "init said: $(cat "$APP/init.out")"
[ -f "$APP/data/frps.toml" ] || fail "init wrote no data/frps.toml"
ok "database, first admin and frps.toml"

step "console program"
FRPS_STANDIN_LOG="$(winpath "$APP")\\verify.log" wine "$EXE" run -c "$CONF" >"$APP/console.out" 2>&1 &
CONSOLE=$!
STARTED_PIDS+=("$CONSOLE")
await_health || fail "no /healthz answer: $(cat "$APP/console.out")"
ok "/healthz answers"
sign_in
ok "signed in, session and CSRF token"

answer=$(save_settings debug)
case "$answer" in
  "重启 frps 服务失败: OpenService $FRPS_SERVICE: "*", 输出: ") ok "no frps service yet: $answer" ;;
  *) fail "saving without an frps service answered '$answer'" ;;
esac
grep -q '^verify -c .*\\data\\frps.toml.tmp' "$APP/verify.log" || fail "frps verify was not run: $(cat "$APP/verify.log")"
ok "the stand-in verified $(tail -1 "$APP/verify.log" | tr -d '\r' | cut -d' ' -f3-)"

wine sc create "$FRPS_SERVICE" binPath= "$(winpath "$STANDIN") service $SERVICE_LOG" >/dev/null
[ -z "$(save_settings info)" ] || fail "save with the frps service stopped"
await_events "start 1; "
[ -z "$(save_settings warn)" ] || fail "save with the frps service running"
await_events "start 1; stop 1; start 2; "
ok "frps service restarted through the service manager: $(service_events)"

kill -INT "$CONSOLE"
status=0
wait "$CONSOLE" || status=$?
[ "$status" = 0 ] || fail "Ctrl+C: exit status $status: $(cat "$APP/console.out")"
ok "Ctrl+C stops it with status 0"

step "Windows service"
wine sc create tollgard-web binPath= "$(winpath "$EXE") run -c $CONF" >/dev/null
wine sc start tollgard-web >/dev/null
await_health || fail "the service does not answer /healthz: $(tail -5 "$APP/data/tollgard-web.log")"
[ "$(service_state tollgard-web)" = RUNNING ] || fail "service state $(service_state tollgard-web)"
ok "RUNNING and answering /healthz"
sign_in
[ -z "$(save_settings error)" ] || fail "save from the service"
await_events "start 1; stop 1; start 2; stop 2; start 3; "
ok "signed in and restarted the frps service from the service: $(service_events)"
wine sc stop tollgard-web >/dev/null
await_state tollgard-web STOPPED
[ "$(service_exit_code tollgard-web)" = 0 ] || fail "exit code $(service_exit_code tollgard-web) after a stop"
if curl -s -m 2 "$BASE/healthz" >/dev/null; then fail "still answering after the stop"; fi
ok "sc stop: STOPPED, exit code 0, no longer listening"

step "Windows service whose admin port is taken"
python3 -c "import socket,time; s=socket.socket(); s.bind(('127.0.0.1',$ADMIN_PORT)); s.listen(); time.sleep(120)" &
BLOCKER=$!
STARTED_PIDS+=("$BLOCKER")
for _ in $(seq 200); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $ADMIN_PORT), 0.2).close()" 2>/dev/null && break
  sleep 0.05
done
wine sc start tollgard-web >/dev/null || true
await_state tollgard-web STOPPED
[ "$(service_exit_code tollgard-web)" = 1 ] || fail "exit code $(service_exit_code tollgard-web), not 1"
grep -q 'msg=运行失败' "$APP/data/tollgard-web.log" || fail "the failure is not in the log"
ok "STOPPED with exit code 1, the failure logged: $(grep 'msg=运行失败' "$APP/data/tollgard-web.log" | tail -1 | cut -c1-160)"
kill "$BLOCKER"
wine sc delete tollgard-web >/dev/null

echo "windows smoke test passed"
