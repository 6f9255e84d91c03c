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
# Stand-in game data and the local game server alone (the client is not run):
#   bash run.sh --data-only   writes the stand-in data into build/standin and ends
#   bash run.sh --server      the same, then serves on 127.0.0.1 (login 3838, channels from
#                             3840) and logs every packet, until Ctrl+C
case "${1:-}" in
  --data-only|--server)
    python3 tools/standin/make_standin.py build/standin
    if [ "$1" = --server ]; then
      exec python3 tests/peers/game_server/server.py --base-port 3840 \
        --maps-from build/standin/Kw/Kw --log
    fi
    exit 0 ;;
esac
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
