#!/bin/bash
# Captures what every program prints for one fixed simulated module, so that two builds can
# be compared file by file (diff -r). Times, durations, device names and the PDF's date are
# masked; pictures are kept as hashes.
#
#   tools/outputs/capture.sh BUILD_DIR OUTDIR
#
# Needs mosquitto (/usr/sbin), mosquitto_sub, curl, python3 and sha256sum.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUTDIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
mkdir -p "$2" || exit 2
out=$(cd "$2" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A fixed hash seed: the PDF writer lists its fonts in hash order.
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work QT_HASH_SEED=0

cli=$build/tools/cli/tessamo-cli
board=$build/tools/board/tessamo-board
bridge=$build/tools/bridge/tessamo-bridge
plot=$build/tools/plot/tessamo-plot

# What changes from run to run: the clock, durations, pty numbers, ports, the folders.
mask() {
    sed -E -e "s#$work#WORK#g" -e "s#$build#BUILD#g" \
        -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:?[0-9]{2})?#TIME#g' \
        -e 's#/dev/pts/[0-9]+#/dev/pts/N#g' -e 's#127\.0\.0\.1:[0-9]+#127.0.0.1:PORT#g' \
        -e 's#[0-9]+ ms#N ms#g' \
        -e 's#"duration_ms": ?[0-9]+#"duration_ms":N#g'
}

# Runs a command, keeping its stdout, stderr and exit code masked under NAME.
capture() {
    local name=$1
    shift
    timeout 20 "$@" >"$work/o" 2>"$work/e"
    echo "exit $?" >"$out/$name.exit"
    mask <"$work/o" >"$out/$name.out"
    mask <"$work/e" >"$out/$name.err"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {
    local i
    for i in $(seq 1 200); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    echo "$1 did not appear" >&2
    return 1
}

# One board of five cells, the third low and the fourth high, discharging in the cold.
cat >"$work/figures.json" <<'EOF'
{"status": {"cells": 5, "cell_voltages_mv": [3712, 3705, 2710, 4190, 3709],
            "total_voltage_mv": 18026, "pack_voltage_mv": 18014, "current_ma": -2345,
            "actual_capacity_mah": 9600, "remaining_capacity_mah": 5123, "cycles": 17,
            "state_of_charge_percent": 53, "temperature_c": -2.5},
 "config": {"battery_type": 1, "cells": 5, "cycles": 17, "temp_upper_c": 60,
            "temp_lower_c": -20, "design_capacity_mah": 10000, "charge_max_ma": 5000,
            "discharge_max_ma": 2000, "charge_cutoff_ma": 200, "under_voltage_mv": 2800,
            "over_voltage_mv": 4150}}
EOF
"$board" --figures "$work/figures.json" --link "$work/board" >/dev/null 2>&1 &
pids+=($!)
wait_for "$work/board" || exit 1
port=$work/board

# The command-line companion.
capture cli-status "$cli" status --port "$port"
capture cli-status-json "$cli" status --json --port "$port"
capture cli-config-get "$cli" config get --port "$port"
capture cli-config-get-json "$cli" config get --json --port "$port"
capture cli-config-save "$cli" config save "$work/saved.json" --port "$port"
mask <"$work/saved.json" >"$out/cli-config-saved.json"
capture cli-watch "$cli" watch --interval 0.2 --count 3 --csv "$work/watch.csv" --port "$port"
mask <"$work/watch.csv" >"$out/cli-watch.csv"
capture cli-watch-json "$cli" watch --interval 0.2 --count 2 --json --port "$port"
capture cli-help "$cli" --help
capture cli-version "$cli" --version
for c in ports status watch "config get" "config set" "config save" "config load" station; do
    # shellcheck disable=SC2086
    capture "cli-help-${c// /-}" "$cli" $c --help
done
capture cli-error-option "$cli" status --bogus --port "$port"
capture cli-error-command "$cli" frobnicate
capture cli-error-missing-port "$cli" status --port "$work/no-such-port"
capture cli-error-range "$cli" config set cells=9 --port "$port"
capture cli-error-timeout "$cli" status --timeout x --port "$port"

# A station run: its line, its report.
cat >"$work/line-2.json" <<'EOF'
{"station": "line-2",
 "golden": {"battery_type": 1, "cells": 5, "over_voltage_mv": 4150, "under_voltage_mv": 2800, "cycles": 0},
 "checks": {"max_cell_spread_mv": 30, "max_rest_current_ma": 50}}
EOF
capture station "$cli" station "$work/line-2.json" --port "$port" --once --report "$work/line-2.jsonl"
mask <"$work/line-2.jsonl" >"$out/station-report.jsonl"
capture station-error-profile "$cli" station "$work/no-such-profile.json" --port "$port" --once

# Every program's help and a bad option.
for p in tools/cli/tessamo-cli tools/board/tessamo-board tools/bridge/tessamo-bridge \
    tools/plot/tessamo-plot tools/demo/tessamo-demo tools/soak/tessamo-soak \
    tools/bench/tessamo-bench; do
    [ -x "$build/$p" ] || continue
    n=$(basename "$p")
    capture "help-$n" "$build/$p" --help
    capture "error-option-$n" "$build/$p" --no-such-option
done
capture bridge-error-missing "$bridge" --port "$work/no-such-port"

# The bridge: its MQTT messages for the one board, then its metrics page.
mqtt=$(free_port)
metrics=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt" >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$mqtt") 2>/dev/null && break
    sleep 0.05
done
# Board messages in the order they go out: availability, state, alarms, discovery.
mosquitto_sub -h 127.0.0.1 -p "$mqtt" -t 'tessamo/#' -t 'homeassistant/#' -v -C 60 \
    -W 30 >"$work/mqtt.txt" 2>&1 &
sub=$!
sleep 0.5 # mosquitto_sub has no signal for "subscribed"
"$bridge" --mqtt "mqtt://127.0.0.1:$mqtt" --homeassistant --metrics "127.0.0.1:$metrics" \
    --port "$port" --bridge-id shed --interval 1 >"$work/bridge.out" 2>"$work/bridge.err" &
bridge_pid=$!
pids+=($bridge_pid)
wait $sub
# Which message overtakes which, and how often the state repeats, follows the timing: each
# message once, sorted. The bridge's instance names the host, its pid and its start.
mask <"$work/mqtt.txt" | sed -E 's#^(tessamo/bridge/[^/]+/instance) .*#\1 HOST PID START#' |
    LC_ALL=C sort -u >"$out/bridge-mqtt.txt"
page=""
for _ in $(seq 1 100); do
    page=$(curl -s "http://127.0.0.1:$metrics/metrics")
    echo "$page" | grep -q '^tessamo_cell_voltage_volts' && break
    sleep 0.1
done
# Poll counts grow while the page is read: their values are masked.
echo "$page" | grep -E '^(# (HELP|TYPE) )?tessamo_' |
    sed -E 's#^(tessamo_polls_total\{[^}]*\}) [0-9.e+]+#\1 N#' >"$out/bridge-metrics.txt"
kill "$bridge_pid"
wait "$bridge_pid" 2>/dev/null
echo "exit $?" >"$out/bridge.exit"
mask <"$work/bridge.out" >"$out/bridge.out"
mask <"$work/bridge.err" >"$out/bridge.err"

# The plotter: one fixed log as PNG, SVG and PDF.
{
    echo "time,cells,cell1_mv,cell2_mv,cell3_mv,cell4_mv,cell5_mv,cell6_mv,total_voltage_mv,pack_voltage_mv,current_ma,actual_capacity_mah,remaining_capacity_mah,cycles,state_of_charge_percent,temperature_c"
    for i in $(seq 0 59); do
        mv=$((3700 + i * 3))
        printf '2024-05-01T12:%02d:%02d.000+00:00,4,%d,%d,%d,%d,,,%d,%d,%d,9600,%d,12,%d,%s\n' \
            $((i / 30)) $(((i * 2) % 60)) "$mv" $((mv + 4)) $((mv - 7 + (i % 5))) $((mv + 1)) \
            $((4 * mv)) $((4 * mv - 12)) $((-1500 + i * 50)) $((4000 + i * 10)) $((40 + i / 3)) \
            "$((20 + i / 10)).$((i % 10))"
    done
} >"$work/log.csv"
cp "$work/log.csv" "$out/plot-log.csv"
for ext in png svg pdf; do
    capture "plot-$ext" "$plot" "$work/log.csv" -o "$work/log.$ext" --limits "$work/saved.json" \
        --title "fixed log"
done
sha256sum <"$work/log.png" | cut -d' ' -f1 >"$out/plot-png.sha256"
sha256sum <"$work/log.svg" | cut -d' ' -f1 >"$out/plot-svg.sha256"
# The PDF names the moment it was made.
LC_ALL=C sed -E -e 's#\(D:[0-9]{14}[^)]*\)#(D:DATE)#g' "$work/log.pdf" | sha256sum | cut -d' ' -f1 \
    >"$out/plot-pdf.sha256"
capture plot-station "$plot" --station "$work/line-2.jsonl" -o "$work/station.svg"
capture plot-error-missing "$plot" "$work/no-such-log.csv" -o "$work/x.png"
capture plot-error-extension "$plot" "$work/log.csv" -o "$work/x.gif"
echo "captured into $out"
