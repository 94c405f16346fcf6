#!/usr/bin/env bash
# Runs the server; on first use (no configuration file yet) initialises the installation,
# which prints the admin URL and the generated password.
set -euo pipefail
bin=$1
config=$2
if [ ! -f "$config" ]; then
  "$bin" init -c "$config"
fi
exec "$bin" run -c "$config"
