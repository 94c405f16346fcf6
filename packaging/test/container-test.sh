#!/usr/bin/env bash
# Installs the tollgard-web .deb into a booted Debian 12 container and checks
# it as an admin would meet it: the first admin's password lands in a
# root-only file (not in the package's output), the service becomes active on
# the sockets systemd holds, the console answers, the service user may
# restart a stand-in frps unit through the polkit rule (and no other unit),
# two restarts and an upgrade under frps's plugin calls (plugin-load.pl) fail
# none of them, and purge leaves nothing behind. Then the
# tollgard-agent .deb of the same version (found beside it): installed
# disabled and stopped, started once configured against that tollgard-web
# (with a stand-in frpc), purged cleanly. Not part
# of `make test`: it needs root, debootstrap and systemd-nspawn (Debian
# packages debootstrap and systemd-container) and fetches a Debian base
# system once (kept in WORK_DIR/base for later runs).
# Usage: packaging/test/container-test.sh BUILD_DIR/tollgard-web_<version>_<arch>.deb [WORK_DIR]
set -euo pipefail
deb=$(realpath "$1")
agent_deb=$(dirname "$deb")/tollgard-agent_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb
[ -f "$agent_deb" ] || { echo "$agent_deb is missing (make package builds both)" >&2; exit 1; }
work=${2:-/var/tmp/tollgard-web-container-test}
here=$(cd "$(dirname "$0")" && pwd)

for tool in debootstrap systemd-nspawn; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install debootstrap systemd-container)" >&2; exit 1; }
done

# The packages' run-time dependencies go into the base: the container has no
# network. A base made for a wider list is used as it is.
depends=$(for d in "$deb" "$agent_deb"; do dpkg-deb -f "$d" Depends; dpkg-deb -f "$d" Recommends; done |
  tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$' | sort -u | paste -sd,)
base=$work/base
missing=$(comm -23 <(tr ',' '\n' <<<"$depends") <(tr ',' '\n' 2>/dev/null <"$base/.complete" | sort))
if [ ! -f "$base/.complete" ] || [ -n "$missing" ]; then
  echo "== debootstrap (once): $depends"
  rm -rf "$base"
  debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,dbus,polkitd,libpam-systemd,curl,"$depends" bookworm "$base" >/dev/null
  echo "$depends" >"$base/.complete"
fi

machine=$work/machine
rm -rf "$machine"
cp -a "$base" "$machine"
cp "$deb" "$machine/root/tollgard-web.deb"
cp "$agent_deb" "$machine/root/tollgard-agent.deb"
install -m 0755 "$here/inside.sh" "$machine/root/inside.sh"
install -m 0755 "$here/plugin-load.pl" "$machine/root/plugin-load.pl"
# A stand-in frps: a unit that only sleeps, enabled like a real one.
cat >"$machine/etc/systemd/system/frps.service" <<'UNIT'
[Unit]
Description=frps stand-in
[Service]
ExecStart=/bin/sleep infinity
[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/frps.service "$machine/etc/systemd/system/multi-user.target.wants/frps.service"
# The checks run once the container has booted, then power it off.
cat >"$machine/etc/systemd/system/container-test.service" <<'UNIT'
[Unit]
Description=tollgard-web and tollgard-agent package checks
After=multi-user.target frps.service
[Service]
Type=oneshot
ExecStart=/bin/sh -c '/root/inside.sh > /root/result.txt 2>&1; echo $? > /root/status'
ExecStartPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/container-test.service \
  "$machine/etc/systemd/system/multi-user.target.wants/container-test.service"
echo "container-test" >"$machine/etc/hostname"

echo "== booting the container"
timeout 600 systemd-nspawn -q -D "$machine" -b --register=no --keep-unit --private-network >"$work/console.log" 2>&1 || true
if [ ! -f "$machine/root/result.txt" ]; then
  echo "the checks did not run; the container's console:" >&2
  tail -50 "$work/console.log" >&2
  exit 1
fi
cat "$machine/root/result.txt"
exit "$(cat "$machine/root/status")"
