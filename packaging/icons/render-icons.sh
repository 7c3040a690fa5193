#!/usr/bin/env bash
# Redraws the committed PNG, ICO and raw window icons from the SVG. Run by hand after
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
# The sizes the meter's window hands the window system as it opens, as the
# PNGs' own pixels (8-bit RGBA, unpremultiplied): read at start without
# decoding a PNG.
mkdir -p window
for size in 32 64; do
    convert "hicolor/${size}x${size}/apps/$id.png" -depth 8 "RGBA:window/${size}x${size}.rgba"
done
