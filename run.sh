#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine as needed, builds Lumora and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
source "$top/scripts/setup.sh"
if [[ -x "$top/build/src/lumora" ]]; then
  exec "$top/build/src/lumora" "$@"
fi
exec "$top/build/src/lumora-fx" --help
