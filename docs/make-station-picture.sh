#!/bin/sh
# Draws docs/station.png: the operator's window with sixteen simulated boards on an X server
# of its own at 1920x1080. Run from the source tree after building (BUILD: the build folder).
set -eu
build=${BUILD:-build}
cmake --build "$build" --target tessamo-station-picture
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$build/tests/station/tessamo-station-picture" "${1:-docs/station.png}"
