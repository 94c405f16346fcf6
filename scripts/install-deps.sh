#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the console need,
# and the packages named as arguments (the fuzz build adds its compiler).
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libsqlite3-dev sqlite3
  libtomlplusplus-dev libcrypt-dev libssl-dev libpcre2-dev libutf8proc-dev
  libfmt-dev libcurl4-openssl-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
  systemd brotli
  nodejs npm chromium fonts-wqy-microhei
  "$@"
)

# One dpkg-query for all of them: `make run` pays this on every start. It
# exits 1 when any of them is unknown to dpkg, which is what a fresh machine
# looks like: its list is still read, not taken as a failure.
installed=$({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

# Node and npm may come from outside Debian on some machines; accept any working pair.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
