#!/usr/bin/env bash
# Draws the desktop icon: the battery glyph of the window's title bar on the dark tile of
# its theme. The PNGs are committed; run this only to change them (needs imagemagick and
# fonts-font-awesome).
set -euo pipefail
cd "$(dirname "$0")"

font=/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf
glyph=$(printf '\xef\x89\x80') # U+F240, battery full

for size in 256 48; do
    radius=$((size * 22 / 100))
    inset=$((size / 32))
    magick_args=(-size "${size}x${size}" xc:none
        -fill '#444444' -stroke '#242424' -strokewidth $((size / 64 + 1))
        -draw "roundrectangle $inset,$inset $((size - inset - 1)),$((size - inset - 1)) $radius,$radius"
        -font "$font" -pointsize $((size * 55 / 100)) -fill '#2FB85A' -stroke none
        -gravity center -annotate +0+0 "$glyph"
        -depth 8 -define png:exclude-chunks=date,time -strip)
    convert "${magick_args[@]}" "tessamo-$size.png"
done
