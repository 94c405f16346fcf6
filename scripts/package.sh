#!/usr/bin/env bash
# Builds the Debian packages BUILD_DIR/tollgard-web_<version>_<arch>.deb and
# BUILD_DIR/tollgard-agent_<version>_<arch>.deb with CPack and checks each
# with lintian, which must report no error.
# Usage: package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}

bash "$root/scripts/install-deps.sh" lintian
bash "$root/scripts/build-console.sh"
[ -f "$build_dir/build.ninja" ] ||
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build_dir" tollgard-web tollgard-agent package_changelog
rm -f "$build_dir"/tollgard-web_*.deb "$build_dir"/tollgard-agent_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
for name in tollgard-web tollgard-agent; do
  deb=$(ls "$build_dir"/${name}_*.deb)
  # Errors fail the build; warnings and notes are shown.
  lintian --fail-on error "$deb"
  echo "package: $deb"
done
