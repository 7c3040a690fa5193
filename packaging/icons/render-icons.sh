#!/usr/bin/env bash
# Redraws the committed PNG and ICO icons from the SVG. Run by hand after
# changing the SVG; the build only installs the files this leaves behind.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"

id=io.github.quarnel.DishCalibration
sizes=(16 24 32 48 64 128 256)
pngs=()
for size in "${sizes[@]}"; do
    mkdir -p "hicolor/${size}x${size}/apps"
    png="hicolor/${size}x${size}/apps/$id.png"
    rsvg-convert --width "$size" --height "$size" "$id.svg" --output "$png"
    pngs+=("$png")
done
# Windows picks the size it needs from one multi-size icon.
convert "${pngs[@]}" "$id.ico"
