#!/bin/sh
# Redraws the committed pictures and icon fonts under resources/. Needs Qt, CMake, Ninja or
# Make, /usr/bin/python3 with fontTools (python3-fonttools), and the DejaVu and WenQuanYi
# Micro Hei font files that the drawing code names. Running it twice gives the same bytes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${ARTGEN_BUILD_DIR:-$root/build-artgen}

cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" >/dev/null
QT_QPA_PLATFORM=offscreen "$build/artgen" "$root/resources"
/usr/bin/python3 "$here/iconfonts.py" "$root/resources/font"
