#!/usr/bin/env bash
# Checks a systemd unit file without a running systemd: `systemd-analyze
# verify` must print nothing on standard error (it exits 0 even when the unit
# has errors) and `systemd-analyze security` must rate its exposure at most
# MAX (default 2.0). The socket units beside it (those that name it in
# Service=) are verified with it, since it requires them. The installed path
# /usr/bin/NAME in the unit is replaced by BUILT (the executable just built),
# so that verify can check the command.
# Usage: check-unit.sh UNIT BUILT [MAX]
set -euo pipefail
unit=$1
built=$2
max=${3:-2.0}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
name=$(basename "$unit")
sed "s|/usr/bin/$(basename "$built")|$built|g" "$unit" >"$tmp/$name"
units=("$tmp/$name")
for socket in "$(dirname "$unit")"/*.socket; do
  [ -f "$socket" ] && grep -qx "Service=$name" "$socket" || continue
  cp "$socket" "$tmp/" && units+=("$tmp/$(basename "$socket")")
done

errors=$(systemd-analyze verify --man=no "${units[@]}" 2>&1 >/dev/null || true)
if [ -n "$errors" ]; then
  echo "$name: systemd-analyze verify:" >&2
  echo "$errors" >&2
  exit 1
fi
exposure=$(systemd-analyze security --offline=yes "$tmp/$name" |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if ! awk -v e="$exposure" -v m="$max" 'BEGIN { exit !(e != "" && e + 0 <= m + 0) }'; then
  echo "$name: exposure ${exposure:-unknown}, more than $max" >&2
  exit 1
fi
echo "$name and $((${#units[@]} - 1)) socket units: systemd-analyze verify clean, exposure $exposure (at most $max)"
