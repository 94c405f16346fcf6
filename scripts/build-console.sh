#!/usr/bin/env bash
# Builds the web console into console/dist, which the executable embeds.
set -euo pipefail
cd "$(dirname "$0")/../console"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run build --silent
