#!/usr/bin/env bash
# The bridge at scale, outside CI: simulated modules on pseudo-terminals served by several
# bridges into one local mosquitto, every state message counted per board, each bridge's
# CPU and resident memory at the start and the end of the measured time, and the broker's
# message rate from its $SYS topics.
#
#   tools/bridge/scale-run.sh [BUILD_DIR] [MINUTES] [BOARDS] [BRIDGES] [INTERVAL_S]
#
# Defaults: build 10 64 4 2. Needs mosquitto and mosquitto-clients; everything it starts
# is stopped at the end.
set -euo pipefail

build="${1:-build}"
minutes="${2:-10}"
boards="${3:-64}"
bridges="${4:-4}"
interval="${5:-2}"
warmup=10

work="$(mktemp -d /tmp/tessamo-scale.XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ticks="$(getconf CLK_TCK)"
cpu_s() { # utime + stime of a process, in seconds
    awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"
}
rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

port="$(free_port)"
{
    # As root mosquitto would change to its own user; this keeps it as whoever runs this.
    [ "$(id -u)" -eq 0 ] && echo "user root"
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    echo "sys_interval 5"
} >"$work/mosquitto.conf"
# mosquitto is in /usr/sbin, which an ordinary user's PATH does not name.
mosquitto="$(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" command -v mosquitto)" ||
    { echo "scale-run: no mosquitto (the package mosquitto)" >&2; exit 1; }
"$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)

for i in $(seq 1 "$boards"); do
    "$build/tools/board/tessamo-board" --live --cells $(((i % 6) + 1)) --link "$work/b$i" \
        >/dev/null 2>&1 &
    pids+=($!)
done
for i in $(seq 1 "$boards"); do
    for _ in $(seq 1 100); do
        [ -e "$work/b$i" ] && break
        sleep 0.1
    done
done

bridge_pids=()
for b in $(seq 1 "$bridges"); do
    args=()
    for i in $(seq "$b" "$bridges" "$boards"); do
        args+=(--port "$work/b$i")
    done
    "$build/tools/bridge/tessamo-bridge" --mqtt "mqtt://127.0.0.1:$port" --homeassistant \
        --metrics "$(free_port)" --bridge-id "scale$b" --interval "$interval" "${args[@]}" \
        2>"$work/bridge$b.log" &
    pids+=($!)
    bridge_pids+=($!)
done

sleep "$warmup"
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'tessamo/+/state' -F '%t' >"$work/states" &
sub=$!
pids+=($sub)
mosquitto_sub -h 127.0.0.1 -p "$port" -t '$SYS/broker/messages/received' \
    -t '$SYS/broker/messages/sent' -F '%t %p' >"$work/sys" &
pids+=($!)
declare -A cpu0 rss0
for pid in "${bridge_pids[@]}"; do
    cpu0[$pid]="$(cpu_s "$pid")"
    rss0[$pid]="$(rss_kb "$pid")"
done
start="$(date +%s.%N)"
sleep "$((minutes * 60))"
end="$(date +%s.%N)"
kill "$sub"

echo "tessamo-bridge scale run: $boards simulated modules, $bridges bridges, one mosquitto,"
echo "$minutes min measured after ${warmup} s of warm-up, status every $interval s"
cpu_total=0
for b in $(seq 1 "$bridges"); do
    pid="${bridge_pids[$((b - 1))]}"
    served=$(((boards - b) / bridges + 1))
    cpu="$(awk -v a="${cpu0[$pid]}" -v b="$(cpu_s "$pid")" 'BEGIN { print b - a }')"
    cpu_total="$(awk -v a="$cpu_total" -v b="$cpu" 'BEGIN { print a + b }')"
    printf '  bridge scale%s: %d boards, CPU %.2f s (%.4f s per board-minute), RSS %s kB -> %s kB\n' \
        "$b" "$served" "$cpu" "$(awk -v c="$cpu" -v n="$served" -v m="$minutes" 'BEGIN { print c / n / m }')" \
        "${rss0[$pid]}" "$(rss_kb "$pid")"
done
expected="$(awk -v m="$minutes" -v i="$interval" 'BEGIN { print int(m * 60 / i) }')"
sort "$work/states" | uniq -c | awk -v e="$expected" -v n="$boards" '
    { c[NR] = $1; sum += $1; if (min == "" || $1 < min) min = $1; if ($1 > max) max = $1 }
    END {
        printf "  state messages per board: expected about %d; received min %d, max %d, mean %.1f over %d boards (of %d)\n",
            e, min, max, sum / NR, NR, n
    }'
awk -v s="$start" -v e="$end" '
    $1 == "$SYS/broker/messages/received" { if (r0 == "") r0 = $2; r1 = $2 }
    $1 == "$SYS/broker/messages/sent" { if (s0 == "") s0 = $2; s1 = $2 }
    END { printf "  broker: %.1f messages/s received, %.1f messages/s sent ($SYS counters)\n",
          (r1 - r0) / (e - s), (s1 - s0) / (e - s) }' "$work/sys"
printf '  all bridges: %.4f CPU s per board-minute\n' \
    "$(awk -v c="$cpu_total" -v n="$boards" -v m="$minutes" 'BEGIN { print c / n / m }')"
grep -h "unavailable\|refused\|lost" "$work"/bridge*.log | head -5 || true
