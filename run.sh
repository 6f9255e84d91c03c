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
    python3 tools/standin/make_standin.py build/standin --shop build/standin-files
    if [ "$1" = --server ]; then
      exec python3 tests/peers/game_server/server.py --base-port 3840 \
        --maps-from build/standin/Kw/Kw --log --file-server-root build/standin-files \
        --wear tester1:100:1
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
# The game itself, on the local game server with the stand-in data.
echo "=== stand-in game data into build/standin"
python3 tools/standin/make_standin.py build/standin --shop build/standin-files
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No display: two clients play a short scripted match under SDL's offscreen driver; the
  # screen shots of every stage and of the match go to build/match-shots.
  echo "=== a scripted match of two clients on the local game server (no display)"
  rm -rf build/match-shots
  python3 tests/e2e/local_match.py build/default/bin . --data build/standin \
    --files build/standin-files --shots build/match-shots --video offscreen
  exit $?
fi
# A display: the local server and one client for a person (README: keys). The server logs every
# packet to build/standin/server.log and stops when the client ends.
echo "=== the local game server and the game client (Quick Login window: Alt+1, then Return)"
coproc SERVER { exec python3 tests/peers/game_server/server.py --base-port 3840 \
  --maps-from build/standin/Kw/Kw --log --file-server-root build/standin-files \
  --wear tester1:100:1 2>build/standin/server.log; }
server=$SERVER_PID
trap 'kill "$server" 2>/dev/null' EXIT
if ! read -r ready <&"${SERVER[0]}"; then
  echo "the local game server did not start (see build/standin/server.log)" >&2
  exit 1
fi
echo "$ready"
(cd build/standin && ../default/bin/VyClient 127.0.0.1) || true
