#!/usr/bin/env bash
# Window toolkit demo: a dialog with every control kind (buttons, toggle, edits for Korean
# text, password, digits and read-only, a message view with its scroll bar, a scroll bar),
# run in its modal loop; saves the last frame as a screen shot (BMP and PNG). Without a
# display it draws on SDL's offscreen driver; with one, VY_DEMO_FRAMES=0 keeps it open until
# the dialog is closed (Enter, Escape or a button).
# usage: tools/demos/ui_demo.sh [BIN_DIR]   (default build/default/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build/default/bin}" && pwd)
out=${VY_DEMO_OUT:-$(pwd)/build/demo-ui}
mkdir -p "$out"
/usr/bin/python3 "$here/ui/make_ui_assets.py" "$out/assets"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
fi
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
rm -f "$out"/HF*.bmp
(cd "$out" && "$bin/ui_demo" assets "${VY_DEMO_FRAMES:-60}")
shot=$(ls "$out"/HF*.bmp | head -n 1)
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
"$convert" "$shot" "$out/ui_demo.png"
echo "screen shot: $out/ui_demo.png"
