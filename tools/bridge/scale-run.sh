#!/usr/bin/env bash
# The bridge at scale, outside CI: simulated modules on pseudo-terminals served by several
# bridges into one local mosquitto, every state message counted per board, each bridge's
# CPU and resident memory at the start and the end of the measured time, the time from a
# board's answer to the subscriber receiving its state, the broker's message rate from its
# $SYS topics, and (where prometheus is installed) what a server scraping the bridges holds.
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
metrics_ports=()
for b in $(seq 1 "$bridges"); do
    args=()
    for i in $(seq "$b" "$bridges" "$boards"); do
        args+=(--port "$work/b$i")
    done
    metrics_ports+=("$(free_port)")
    "$build/tools/bridge/tessamo-bridge" --mqtt "mqtt://127.0.0.1:$port" --homeassistant \
        --metrics "${metrics_ports[-1]}" --bridge-id "scale$b" --interval "$interval" "${args[@]}" \
        2>"$work/bridge$b.log" &
    pids+=($!)
    bridge_pids+=($!)
done

prom_port=""
if command -v prometheus >/dev/null; then
    prom_port="$(free_port)"
    {
        echo "global: { scrape_interval: 5s }"
        echo "scrape_configs:"
        echo "  - job_name: tessamo-bridge"
        echo "    static_configs:"
        printf "      - targets: [%s]\n" "$(printf "'127.0.0.1:%s'," "${metrics_ports[@]}" | sed 's/,$//')"
        # Its own figures are read back through its query API.
        echo "  - job_name: prometheus"
        echo "    static_configs:"
        echo "      - targets: ['127.0.0.1:$prom_port']"
    } >"$work/prometheus.yml"
    prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
        --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
    pids+=($!)
fi

sleep "$warmup"
# Each state with the time it arrived, to set against the time of the answer it carries.
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'tessamo/+/state' -F '%U %t %p' >"$work/states" &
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
# Resident memory of the bridges once a minute: flat, or still growing at the end.
for _ in $(seq 1 "$minutes"); do
    sleep 60
    for pid in "${bridge_pids[@]}"; do
        printf '%s ' "$(rss_kb "$pid")"
    done >>"$work/rss"
    echo >>"$work/rss"
done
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
    printf '  bridge scale%s: %d boards, CPU %.2f s (%.4f s per board-minute, %.2f %% of one core), RSS %s kB -> %s kB\n' \
        "$b" "$served" "$cpu" "$(awk -v c="$cpu" -v n="$served" -v m="$minutes" 'BEGIN { print c / n / m }')" \
        "$(awk -v c="$cpu" -v s="$start" -v e="$end" 'BEGIN { print 100 * c / (e - s) }')" \
        "${rss0[$pid]}" "$(rss_kb "$pid")"
done
printf '  RSS by minute (kB): %s\n' "$(tr '\n' '|' <"$work/rss" | sed 's/ |/ /g; s/|$//')"
expected="$(awk -v m="$minutes" -v i="$interval" 'BEGIN { print int(m * 60 / i) }')"
awk '{ print $2 }' "$work/states" | sort | uniq -c | awk -v e="$expected" -v n="$boards" '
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
python3 - "$work/states" <<'PY'
import datetime, json, sys
late = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    arrived, _topic, payload = line.split(" ", 2)
    try:
        answered = datetime.datetime.fromisoformat(json.loads(payload)["time"]).timestamp()
    except (ValueError, KeyError):
        continue
    late.append((float(arrived) - answered) * 1000)
late.sort()
pick = lambda q: late[min(len(late) - 1, int(q * len(late)))]
print("  answer to subscriber: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %d states"
      % (pick(0.50), pick(0.99), late[-1], len(late)))
PY
if [ -n "$prom_port" ]; then
    query() {
        curl -s --get "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
            python3 -c 'import json, sys; r = json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "none")'
    }
    printf '  prometheus scraping the bridges every 5 s: %s head series (%s from the bridges), %s samples/s appended\n' \
        "$(query prometheus_tsdb_head_series)" \
        "$(query 'sum(scrape_samples_scraped{job="tessamo-bridge"})')" \
        "$(query 'round(rate(prometheus_tsdb_head_samples_appended_total[1m]), 0.1)')"
fi
grep -h "unavailable\|refused\|lost" "$work"/bridge*.log | head -5 || true
