#!/usr/bin/env bash
# Builds the web console into console/dist, which the executable embeds. Does
# nothing when console/dist is newer than every source file of the console
# (its tests and installed packages aside).
set -euo pipefail
cd "$(dirname "$0")/../console"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
changed=""
if [ -f dist/index.html ]; then
  changed=$(find . \( -path ./node_modules -o -path ./dist -o -path ./tests \) -prune -o \
    -type f -newer dist/index.html -print -quit)
fi
if [ -f dist/index.html ] && [ -z "$changed" ]; then
  echo "console: up to date"
  exit 0
fi
npm run build --silent
