#!/usr/bin/env bash
# A long tessamo-cli watch against tessamo-board, with a new misbehaviour every phase:
#
#   tools/cli/soak-watch.sh [BUILD_DIR] [SECONDS] [OUT_DIR]
#
# Every phase (30 s, or $PHASE_SECONDS) a new simulated module with the next fault serves a
# new pseudo-terminal behind the same link (like /dev/serial/by-id/...); the old one is
# stopped, which the watch sees as the board gone. In the "vanish" phase the module itself hangs up and comes
# back under a new name every few seconds. The resident memory of the watch is sampled
# every 10 s. At the end the watch gets SIGTERM and every CSV row is checked; the script
# exits with 1 when a row is invalid, the watch did not end with 0, or its standard output
# is not the CSV file.
set -euo pipefail

build="${1:-build}"
seconds="${2:-600}"
out="${3:-$(mktemp -d /tmp/tessamo-soak-watch.XXXXXX)}"
board="$build/tools/board/tessamo-board"
cli="$build/tools/cli/tessamo-cli"
phase_seconds="${PHASE_SECONDS:-30}"
faults=(none split trailing twice badcrc garbage silent babble vanish)

mkdir -p "$out"
link="$out/board"
board_pid=""

start_board() {
    local fault="$1" args=()
    if [ "$fault" = vanish ]; then
        args=(--vanish-after 4 --return-after 1)
    else
        args=(--fault "$fault" --split-gap 40)
    fi
    # The board keeps the link on the pseudo-terminal it serves, and takes it away while it
    # is gone: a link left on a dead pseudo-terminal could lead, once its number is reused,
    # to another program's.
    "$board" --link "$link" "${args[@]}" >>"$out/board.out" 2>>"$out/board.err" &
    board_pid=$!
    until [ -L "$link" ]; do sleep 0.05; done
}

stop_board() {
    if [ -n "$board_pid" ]; then
        kill "$board_pid" 2>/dev/null || true
        wait "$board_pid" 2>/dev/null || true
        board_pid=""
    fi
}
trap stop_board EXIT

start_board none
"$cli" watch --port "$link" --interval 0.5 --timeout 500 --csv "$out/log.csv" \
    >"$out/stdout.csv" 2>"$out/stderr.log" &
watch_pid=$!

: >"$out/rss.log"
started=$SECONDS
phase=0
next_phase=$((started + phase_seconds))
next_sample=$started
while [ $((SECONDS - started)) -lt "$seconds" ]; do
    if [ "$SECONDS" -ge "$next_sample" ]; then
        echo "$((SECONDS - started)) $(ps -o rss= -p "$watch_pid")" >>"$out/rss.log"
        next_sample=$((next_sample + 10))
    fi
    if [ "$SECONDS" -ge "$next_phase" ]; then
        phase=$((phase + 1))
        fault="${faults[$((phase % ${#faults[@]}))]}"
        echo "$((SECONDS - started)) phase $phase: $fault" >>"$out/phases.log"
        stop_board
        sleep 2
        start_board "$fault"
        next_phase=$((SECONDS + phase_seconds))
    fi
    sleep 0.2
done

kill -TERM "$watch_pid"
set +e
wait "$watch_pid"
status=$?
set -e

set +e
python3 - "$out" "$status" <<'EOF'
import csv, datetime, sys
out, status = sys.argv[1], int(sys.argv[2])
header = ("time,cells,cell1_mv,cell2_mv,cell3_mv,cell4_mv,cell5_mv,cell6_mv,total_voltage_mv,"
          "pack_voltage_mv,current_ma,actual_capacity_mah,remaining_capacity_mah,cycles,"
          "state_of_charge_percent,temperature_c").split(',')
bad, rows, previous = [], 0, None
with open(f"{out}/log.csv", newline='') as f:
    text = f.read()
if not text.endswith('\n'):
    bad.append('last line incomplete')
reader = list(csv.reader(text.splitlines()))
if reader[0] != header:
    bad.append('header')
for n, row in enumerate(reader[1:], 2):
    rows += 1
    if len(row) != 16:
        bad.append(f'line {n}: {len(row)} fields'); continue
    when = datetime.datetime.fromisoformat(row[0])
    if when.utcoffset() is None or len(row[0].split('.')[1]) != 9:
        bad.append(f'line {n}: time {row[0]}')
    if previous and when <= previous:
        bad.append(f'line {n}: not later')
    previous = when
    cells = int(row[1])
    for i, v in enumerate(row[2:8]):
        if (v == '') != (i >= cells) or (v and not 3000 < int(v) < 4300):
            bad.append(f'line {n}: cell {i + 1} = {v!r}')
    for v in row[8:15]:
        int(v)
    float(row[15])
stdout = open(f"{out}/stdout.csv").read()
rss = [int(l.split()[1]) for l in open(f"{out}/rss.log") if len(l.split()) == 2]
errors = open(f"{out}/stderr.log").read().splitlines()
kinds = {}
for line in errors:
    for key in ('is gone', 'back on', 'no answer from', 'wrong checksum', 'no valid frame',
                'without a pause', 'still arriving', 'no valid status answer'):
        if key in line:
            kinds[key] = kinds.get(key, 0) + 1
            break
    else:
        kinds['other'] = kinds.get('other', 0) + 1
print(f"watch exit status {status}; {rows} rows, {len(bad)} invalid; stdout equals the CSV "
      f"file: {stdout == text}")
for b in bad[:10]:
    print('  invalid:', b)
print(f"rss kB: first {rss[0]}, min {min(rss)}, max {max(rss)}, last {rss[-1]} "
      f"({len(rss)} samples); after the first minute: min {min(rss[6:] or rss)}, "
      f"max {max(rss[6:] or rss)}")
print("stderr lines:", len(errors), dict(sorted(kinds.items())))
passed = not bad and status == 0 and stdout == text
print("passed" if passed else "FAILED")
sys.exit(0 if passed else 1)
EOF
verdict=$?
set -e
echo "output in $out"
exit "$verdict"
