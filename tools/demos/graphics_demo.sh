#!/usr/bin/env bash
# Graphics demo: builds a small pack of pictures and a bitmap font, shows them animated in a
# window for about three seconds and saves the last frame as a screen shot (BMP and PNG).
# Without a display it draws on SDL's offscreen driver.
# usage: tools/demos/graphics_demo.sh [BIN_DIR]   (default build/default/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-build/default/bin}" && pwd)
out=${VY_DEMO_OUT:-$(pwd)/build/demo-graphics}
mkdir -p "$out"
/usr/bin/python3 "$here/graphics/make_demo_assets.py" "$out/assets"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
fi
rm -f "$out"/HF*.bmp
(cd "$out" && "$bin/graphics_demo" assets "${VY_DEMO_FRAMES:-180}")
shot=$(ls "$out"/HF*.bmp | head -n 1)
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
"$convert" "$shot" "$out/graphics_demo.png"
echo "screen shot: $out/graphics_demo.png"
