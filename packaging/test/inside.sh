#!/bin/sh
# Runs inside the booted container (container-test.sh): installs the
# package, checks it, purges it. Prints one line per check; status 1 when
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
check "the admin password was printed" grep -q "管理员已创建: admin / tollgard_" /tmp/dpkg.out
check "service active" eventually systemctl is-active --quiet tollgard-web
check "service enabled" systemctl is-enabled --quiet tollgard-web
check "READY=1 reached systemd (status line)" sh -c "systemctl show -p StatusText tollgard-web | grep -q '管理后台'"
check "health answer" sh -c "curl -fsS http://127.0.0.1:7001/healthz | grep -q '\"ok\"'"
check "console page" sh -c "curl -fsS http://127.0.0.1:7001/ | grep -qi '<html'"
check "unknown API path is JSON 404" sh -c "test \"\$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:7001/api/nope)\" = 404"
check "metrics from this host" sh -c "curl -fsS http://127.0.0.1:7001/metrics | grep -q '^tollgard_frps_reachable '"
check "journal lines carry priorities, not times" sh -c "journalctl -u tollgard-web -o cat | grep -q '^level=INFO msg=管理后台已启动'"
check "configuration check passes" runuser -u tollgard-web -- tollgard-web check -c /etc/tollgard-web/tollgard-web.toml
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

echo "== dpkg --purge"
dpkg --purge tollgard-web 2>&1 | sed 's/^/    /'
check "service gone" sh -c "! systemctl is-active --quiet tollgard-web"
check "unit file gone" test ! -e /lib/systemd/system/tollgard-web.service
check "data gone" test ! -e /var/lib/tollgard-web
check "configuration gone" test ! -e /etc/tollgard-web
check "no enablement left" sh -c "! ls /etc/systemd/system/*/tollgard-web.service 2>/dev/null | grep -q ."
check "frps untouched" systemctl is-active --quiet frps
exit $failed
