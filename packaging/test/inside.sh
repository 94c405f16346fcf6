#!/bin/sh
# Runs inside the booted container (container-test.sh): installs the
# packages, checks them, purges them. Prints one line per check; status 1 when
# any failed.
failed=0
check() {
  name=$1
  shift
  if "$@" >/tmp/check.out 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name"
    sed 's/^/    /' /tmp/check.out
    failed=1
  fi
}
# Polls `$@` for up to 30 s.
eventually() {
  i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -ge 60 ] && return 1
    sleep 0.5
  done
}

echo "== dpkg -i"
dpkg -i /root/tollgard-web.deb >/tmp/dpkg.out 2>&1
sed 's/^/    /' /tmp/dpkg.out
password_file=/etc/tollgard-web/initial-admin-password
first_password=$(cat $password_file 2>/dev/null)
check "the first admin's password is in a root-only file" sh -c \
  "test \"\$(stat -c '%U:%G %a' $password_file)\" = 'root:root 600' && grep -qx 'tollgard_[0-9a-f]\{12\}' $password_file"
check "the package's output names the file, not the password" sh -c \
  "grep -q 'password of the first admin (admin) is in $password_file' /tmp/dpkg.out &&
   grep -q 'tollgard-web admin-password' /tmp/dpkg.out && ! grep -qF '$first_password' /tmp/dpkg.out"
check "service active" eventually systemctl is-active --quiet tollgard-web
check "sign-in with the password of the file" sh -c \
  "curl -fsS -X POST -d '{\"username\":\"admin\",\"password\":\"$first_password\"}' http://127.0.0.1:7001/api/admin/login | grep -q csrf_token"
check "service enabled" systemctl is-enabled --quiet tollgard-web
check "socket units active and enabled" sh -c "systemctl is-active --quiet tollgard-web-admin.socket &&
  systemctl is-active --quiet tollgard-web-plugin.socket && systemctl is-enabled --quiet tollgard-web-admin.socket &&
  systemctl is-enabled --quiet tollgard-web-plugin.socket"
check "the service serves on the sockets systemd holds" sh -c \
  "journalctl -u tollgard-web -o cat | grep -q 'msg=\"沿用 systemd 保持的监听套接字\" listener=plugin addr=127.0.0.1:7100'"
check "READY=1 reached systemd (status line)" sh -c "systemctl show -p StatusText tollgard-web | grep -q '管理后台'"
check "health answer" sh -c "curl -fsS http://127.0.0.1:7001/healthz | grep -q '\"ok\"'"
check "console page" sh -c "curl -fsS http://127.0.0.1:7001/ | grep -qi '<html'"
check "unknown API path is JSON 404" sh -c "test \"\$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:7001/api/nope)\" = 404"
check "metrics from this host" sh -c "curl -fsS http://127.0.0.1:7001/metrics | grep -q '^tollgard_frps_reachable '"
check "journal lines carry priorities, not times" sh -c "journalctl -u tollgard-web -o cat | grep -q '^level=INFO msg=管理后台已启动'"
check "configuration check passes" runuser -u tollgard-web -- tollgard-web check -c /etc/tollgard-web/tollgard-web.toml
check "check without -c reads the packaged configuration" sh -c \
  "cd / && runuser -u tollgard-web -- tollgard-web check | grep -qx '配置文件: /etc/tollgard-web/tollgard-web.toml'"
check "configuration directory root:tollgard-web 0750, as the unit says" sh -c \
  "test \"\$(stat -c '%U:%G %a' /etc/tollgard-web)\" = 'root:tollgard-web 750' &&
   ! journalctl -u tollgard-web -o cat | grep -q 'mode is different'"
check "example frps unit shipped" test -f /usr/share/doc/tollgard-web/examples/frps.service
check "frps.toml written by init" test -f /etc/frp/frps.toml

before=$(systemctl show -p InvocationID --value frps)
check "tollgard-web restarts frps through polkit (NoNewPrivileges)" \
  systemd-run --quiet --wait --uid=tollgard-web -p NoNewPrivileges=yes systemctl restart frps
after=$(systemctl show -p InvocationID --value frps)
check "frps was restarted" test "$before" != "$after"
check "another unit stays refused" sh -c \
  "! systemd-run --quiet --wait --uid=tollgard-web -p NoNewPrivileges=yes systemctl restart dbus"
check "admin-password while running" runuser -u tollgard-web -- tollgard-web admin-password \
  -c /etc/tollgard-web/tollgard-web.toml -admin-password container-pw-1
check "sign-in with the new password" sh -c \
  "curl -fsS -X POST -d '{\"username\":\"admin\",\"password\":\"container-pw-1\"}' http://127.0.0.1:7001/api/admin/login | grep -q csrf_token"
# The service itself, hardened, restarts frps when the console saves frps's settings.
login=$(curl -fsS -c /tmp/cookies -X POST -d '{"username":"admin","password":"container-pw-1"}' \
  http://127.0.0.1:7001/api/admin/login)
csrf=$(echo "$login" | sed -n 's/.*"csrf_token":"\([^"]*\)".*/\1/p')
before=$(systemctl show -p InvocationID --value frps)
check "saving frps settings in the console" sh -c "curl -fsS -b /tmp/cookies -H 'X-CSRF-Token: $csrf' \
  -X POST -d '{}' http://127.0.0.1:7001/api/admin/settings/frps | grep -q '\"ok\":true'"
after=$(systemctl show -p InvocationID --value frps)
check "frps was restarted by the service" test "$before" != "$after"
check "backup while running" runuser -u tollgard-web -- tollgard-web backup \
  -c /etc/tollgard-web/tollgard-web.toml /var/lib/tollgard-web/backup.db

# Restarts and an upgrade (the same package again) under frps's plugin calls:
# systemd holds the sockets, so no call is refused or lost.
loaded=$(curl -fsS -b /tmp/cookies -H "X-CSRF-Token: $csrf" -X POST -d '{"name":"plugin-load"}' \
  http://127.0.0.1:7001/api/admin/clients)
load_id=$(echo "$loaded" | sed -n 's/.*"client_id":"\(cli_[0-9a-f]*\)".*/\1/p')
load_key=$(echo "$loaded" | sed -n 's/.*"secret":"\([^"]*\)".*/\1/p')
rm -f /tmp/load.stop
perl /root/plugin-load.pl 127.0.0.1 7100 "$load_id" "$load_key" /tmp/load.stop 6 >/tmp/load.out 2>&1 &
load_pid=$!
sleep 2
socket_since=$(systemctl show -p ActiveEnterTimestampMonotonic --value tollgard-web-plugin.socket)
invocations=$(systemctl show -p InvocationID --value tollgard-web)
for round in 1 2; do
  systemctl restart tollgard-web
  sleep 1
  invocations="$invocations $(systemctl show -p InvocationID --value tollgard-web)"
done
echo "== dpkg -i tollgard-web (again, as an upgrade, under plugin load)"
dpkg -i /root/tollgard-web.deb 2>&1 | sed 's/^/    /'
eventually systemctl is-active --quiet tollgard-web
sleep 2
invocations="$invocations $(systemctl show -p InvocationID --value tollgard-web)"
touch /tmp/load.stop
wait $load_pid
load_status=$?
sed 's/^/    /' /tmp/load.out
check "plugin calls during two restarts and an upgrade: none failed" test "$load_status" = 0
check "every session was answered" sh -c "test \$(grep -c ' answered, 0 failed' /tmp/load.out) = 6"
check "the service did restart three times" test "$(echo $invocations | tr ' ' '\n' | sort -u | wc -l)" = 4
check "the sockets stayed open throughout" sh -c "systemctl is-active --quiet tollgard-web-plugin.socket &&
  test \"\$(systemctl show -p ActiveEnterTimestampMonotonic --value tollgard-web-plugin.socket)\" = '$socket_since'"
check "the upgrade wrote no new password" test "$(cat $password_file)" = "$first_password"
# Stopped by hand with its sockets still held, the service is started again by the next call.
systemctl stop tollgard-web.service 2>/dev/null
check "a call to the stopped service starts it (socket activation)" sh -c \
  "curl -fsS --max-time 30 -X POST -d '{}' 'http://127.0.0.1:7100/plugin?op=Ping' | grep -q reject &&
   systemctl is-active --quiet tollgard-web"
# The restarts ended the admin's session: sign in again.
login=$(curl -fsS -c /tmp/cookies -X POST -d '{"username":"admin","password":"container-pw-1"}' \
  http://127.0.0.1:7001/api/admin/login)
csrf=$(echo "$login" | sed -n 's/.*"csrf_token":"\([^"]*\)".*/\1/p')

# tollgard-agent, against the tollgard-web above.
agent_conf=/etc/tollgard-agent/tollgard-agent.toml
echo "== dpkg -i tollgard-agent"
dpkg -i /root/tollgard-agent.deb >/tmp/dpkg-agent.out 2>&1
sed 's/^/    /' /tmp/dpkg-agent.out
check "agent: installed" sh -c "dpkg-query -W -f='\${Status}' tollgard-agent | grep -q 'install ok installed'"
check "agent: postinst says how to start it" grep -q "systemctl enable --now tollgard-agent" /tmp/dpkg-agent.out
check "agent: unit present" test -f /lib/systemd/system/tollgard-agent.service
check "agent: left disabled until configured" sh -c "test \"\$(systemctl is-enabled tollgard-agent)\" = disabled"
check "agent: not started" sh -c "test \"\$(systemctl is-active tollgard-agent)\" = inactive"
check "agent: system user" getent passwd tollgard-agent
check "agent: configuration root:tollgard-agent 0640" \
  sh -c "test \"\$(stat -c '%U:%G %a' $agent_conf /etc/tollgard-agent | paste -sd' ')\" = 'root:tollgard-agent 640 root:tollgard-agent 750'"
check "agent: state directory 0700" \
  sh -c "test \"\$(stat -c '%U:%G %a' /var/lib/tollgard-agent)\" = 'tollgard-agent:tollgard-agent 700'"
# Started by hand before it is configured: it ends at once with the reason,
# and systemd does not restart it.
systemctl start tollgard-agent
check "agent: unconfigured start ends with the missing key" eventually sh -c \
  "systemctl is-failed --quiet tollgard-agent && journalctl -u tollgard-agent -o cat | grep -q '缺少配置项 server_url'"
check "agent: no restart loop" test "$(systemctl show -p NRestarts --value tollgard-agent)" = 0
systemctl reset-failed tollgard-agent
# A stand-in frpc: answers -v and otherwise idles.
cat >/usr/local/bin/frpc <<'FRPC'
#!/bin/sh
if [ "$1" = "-v" ]; then echo 0.70.0; exit 0; fi
exec sleep 86400
FRPC
chmod 0755 /usr/local/bin/frpc
created=$(curl -fsS -b /tmp/cookies -H "X-CSRF-Token: $csrf" -X POST -d '{"name":"container-host"}' \
  http://127.0.0.1:7001/api/admin/clients)
client_id=$(echo "$created" | sed -n 's/.*"client_id":"\(cli_[0-9a-f]*\)".*/\1/p')
secret=$(echo "$created" | sed -n 's/.*"secret":"\([^"]*\)".*/\1/p')
check "agent: client created in the console" test -n "$client_id" -a -n "$secret"
cat >>"$agent_conf" <<CONF
server_url = "http://127.0.0.1:7001"
client_id = "$client_id"
client_key = "$secret"
CONF
systemctl enable --now tollgard-agent 2>/dev/null
check "agent: active once configured" eventually systemctl is-active --quiet tollgard-agent
check "agent: authenticated at tollgard-web" eventually sh -c \
  "curl -fsS http://127.0.0.1:7001/metrics | grep -q '^tollgard_agent_auths_total{result=\"success\"} [1-9]'"
check "agent: frpc.toml written to the state directory" eventually test -f /var/lib/tollgard-agent/frpc.toml
check "agent: no warning about the configuration's mode" sh -c \
  "! journalctl -u tollgard-agent -o cat | grep -q 'chmod 600'"
echo "== dpkg -i tollgard-agent (again, as an upgrade)"
before=$(systemctl show -p InvocationID --value tollgard-agent)
dpkg -i /root/tollgard-agent.deb 2>&1 | sed 's/^/    /'
check "agent: still enabled after the upgrade" systemctl is-enabled --quiet tollgard-agent
check "agent: restarted by the upgrade" eventually sh -c \
  "systemctl is-active --quiet tollgard-agent && test \"\$(systemctl show -p InvocationID --value tollgard-agent)\" != '$before'"
check "agent: the admin's configuration kept" grep -q "^client_id = \"$client_id\"" "$agent_conf"
echo "== dpkg --purge tollgard-agent"
dpkg --purge tollgard-agent 2>&1 | sed 's/^/    /'
check "agent: service gone" sh -c "! systemctl is-active --quiet tollgard-agent"
check "agent: unit file gone" test ! -e /lib/systemd/system/tollgard-agent.service
check "agent: executable gone" test ! -e /usr/bin/tollgard-agent
check "agent: state gone" test ! -e /var/lib/tollgard-agent
check "agent: configuration gone" test ! -e /etc/tollgard-agent
check "agent: no enablement left" sh -c "! ls /etc/systemd/system/*/tollgard-agent.service 2>/dev/null | grep -q ."
check "agent: tollgard-web untouched" systemctl is-active --quiet tollgard-web

echo "== dpkg --purge"
dpkg --purge tollgard-web 2>&1 | sed 's/^/    /'
check "service gone" sh -c "! systemctl is-active --quiet tollgard-web"
check "sockets gone" sh -c "! systemctl is-active --quiet tollgard-web-admin.socket &&
  ! systemctl is-active --quiet tollgard-web-plugin.socket && ! curl -s --max-time 5 http://127.0.0.1:7100/"
check "unit file gone" test ! -e /lib/systemd/system/tollgard-web.service
check "data gone" test ! -e /var/lib/tollgard-web
check "configuration gone" test ! -e /etc/tollgard-web
check "no enablement left" sh -c "! ls /etc/systemd/system/*/tollgard-web* 2>/dev/null | grep -q ."
check "frps untouched" systemctl is-active --quiet frps
exit $failed
