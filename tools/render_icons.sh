#!/usr/bin/env bash
# Renders every PNG size of the program icon from its one drawing, the SVG that
# tools/draw_pictures.py writes: the desktop's 32 to 256 pixel icons (anti-aliased, with
# alpha) and the window's own 32-pixel icon, a palette image of the SVG's own colours with
# one transparent colour, as the program embeds it.
#   tools/render_icons.sh [RESOURCES_DIR]   (default: resources/ beside this folder)
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
resources="${1:-$here/../resources}"
app_id=io.github.talvira.Talvira
hicolor="$resources/icons/hicolor"
svg="$hicolor/scalable/apps/$app_id.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for size in 32 48 64 128 256; do
    mkdir -p "$hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
    # No time or software chunks, so the same drawing gives the same bytes.
    convert "$work/$size.png" -strip -define png:exclude-chunks=date,time \
        "PNG32:$hicolor/${size}x${size}/apps/$app_id.png"
done

# The window's icon: each pixel the nearest of the drawing's colours, or transparent.
colours=()
for c in $(grep -o 'fill="#[0-9a-fA-F]\{6\}"' "$svg" | cut -d'"' -f2 | sort -u); do
    colours+=("xc:$c")
done
convert -size 1x1 "${colours[@]}" +append "$work/palette.png"
convert "$work/32.png" \( +clone -alpha extract -threshold 50% \) \
    \( -clone 0 -alpha off -dither None -remap "$work/palette.png" \) -delete 0 +swap \
    -compose CopyOpacity -composite -strip -define png:exclude-chunks=date,time \
    "PNG8:$resources/icons/talvira.png"
