#!/usr/bin/env bash
# Sets up a fresh machine, builds every deliverable that exists and runs what can run on its own.
set -euo pipefail
cd "$(dirname "$0")"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ "${VY_SKIP_APT:-0}" != "1" ]; then
  $SUDO apt-get update -qq
  # shellcheck disable=SC2046
  $SUDO apt-get install -y -qq --no-install-recommends $(grep -v '^\s*#' .ci/packages.txt | tr '\n' ' ') >/dev/null
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "Built into build/default/bin:"
ls build/default/bin
# Each demo below runs by itself with no outside server and ends on its own.
for demo in tools/demos/*.sh; do
  [ -e "$demo" ] || continue
  echo "=== $demo"
  bash "$demo" build/default/bin
done
