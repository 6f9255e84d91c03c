#!/usr/bin/env bash
# The messenger as a host program uses it: loads libpvco.so, which starts PVCOSrv from its own
# folder, registers a window, asks for the data folder and tries a login. No messenger server
# exists here, so the core stays offline and answers as it does then. Ends by itself.
set -euo pipefail
bin=${1:-build/default/bin}
printf 'register\ninit 1 demo\ngetdir\nlogin demo secret demo 1 0\n' | timeout 60 "$bin/pvco_host"
