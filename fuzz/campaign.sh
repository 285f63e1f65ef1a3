#!/usr/bin/env bash
# A long fuzz campaign outside CI: every target with address and undefined-behaviour
# sanitizers, in libFuzzer's fork mode on all the jobs given, for a given time.
#
#   fuzz/campaign.sh [--minutes 15] [--jobs N] [--work DIR] [--targets "fuzz_cli ..."]
#
# The builds and the working corpus live outside the tree (DIR, default
# ~/.cache/tessamo-fuzz), so a campaign leaves the source tree as it was: the corpus starts
# from the corpus in the tree, gains what adds coverage and is minimised with -merge at the
# end. Crashing inputs are kept in DIR/<target>/crashes; once the fault is fixed, such an
# input belongs in fuzz/corpus/<target>/ as finding-<what>. At the end it reports, per
# target, executions, libFuzzer's edge count and the line coverage (llvm-cov) of the units
# it is about (the codec, the gathering unit and the simulated module's answers, which the
# codec target re-encodes with; the CLI's parsers; the plotter's readers and the station's
# report mending); the report is also written to
# DIR/report.txt.
set -euo pipefail

cd "$(dirname "$0")/.."
root="$(pwd)"
minutes=15
jobs="$(nproc)"
work="${XDG_CACHE_HOME:-$HOME/.cache}/tessamo-fuzz"
chosen=()
while [ $# -gt 0 ]; do
    case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --targets) read -r -a chosen <<<"$2"; shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--jobs N] [--work DIR] [--targets \"T...\"]" >&2; exit 2 ;;
    esac
done

llvm_bin=/usr/lib/llvm-14/bin
for tool in clang++ llvm-profdata llvm-cov; do
    if [ ! -x "$llvm_bin/$tool" ]; then
        echo "needs $llvm_bin/$tool (Debian: clang-14, llvm-14, libclang-rt-14-dev)" >&2
        exit 1
    fi
done

if [ ${#chosen[@]} -gt 0 ]; then
    targets=("${chosen[@]}")
else
    targets=(fuzz_linkframe fuzz_burstgatherer fuzz_cli fuzz_plot)
fi
declare -A corpus_of=([fuzz_linkframe]=linkframe [fuzz_burstgatherer]=burstgatherer [fuzz_cli]=cli
    [fuzz_plot]=plot)
declare -A max_len_of=([fuzz_linkframe]=256 [fuzz_burstgatherer]=1024 [fuzz_cli]=4096
    [fuzz_plot]=4096)
declare -A units_of=(
    [fuzz_linkframe]="link/wire/linkframe.cpp link/wire/paramtable.cpp board/responses.cpp"
    [fuzz_burstgatherer]="link/exchange/burstgatherer.cpp link/wire/linkframe.cpp"
    [fuzz_cli]="tools/cli/configedit.cpp tools/cli/options.cpp tools/cli/logfile.cpp link/ports/portholder.cpp"
    [fuzz_plot]="tools/plot/logread.cpp tools/plot/series.cpp tools/plot/stationread.cpp tools/cli/stationreport.cpp")
# The codec target runs about ten times as fast as the gathering one: it gets one share,
# every other target two.
share_of() { if [ "$1" = fuzz_linkframe ]; then echo 1; else echo 2; fi; }
declare -A jobs_of=()
shares=0
for target in "${targets[@]}"; do
    shares=$(( shares + $(share_of "$target") ))
done
for target in "${targets[@]}"; do
    n=$(( jobs * $(share_of "$target") / shares ))
    jobs_of[$target]=$(( n > 0 ? n : 1 ))
done

configure() {
    cmake -S . -B "$1" -G Ninja -DTESSAMO_FUZZ=ON -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_COMPILER="$llvm_bin/clang++" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:2}" >/dev/null
    cmake --build "$1" --parallel "$jobs" --target "${targets[@]}" >/dev/null
}
build="$work/build-campaign"
coverage="$work/build-coverage"
configure "$build"
configure "$coverage" -DTESSAMO_FUZZ_COVERAGE=ON

seconds=$(( minutes * 60 ))
echo "campaign: $minutes min, ${jobs} jobs ($(for t in "${targets[@]}"; do printf '%s %s ' "$t" "${jobs_of[$t]}"; done)), work $work"
pids=()
for target in "${targets[@]}"; do
    dir="$work/$target"
    mkdir -p "$dir/corpus" "$dir/crashes"
    # Fork mode leaves its scratch files in the current directory.
    (cd "$dir" && "$build/fuzz/$target" -fork="${jobs_of[$target]}" -ignore_crashes=1 \
        -max_total_time="$seconds" -max_len="${max_len_of[$target]}" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$dir/crashes/" \
        "$dir/corpus" "$root/fuzz/corpus/${corpus_of[$target]}" >"$dir/fuzz.log" 2>&1 \
        || true) &
    pids+=($!)
done
wait "${pids[@]}"

report="$work/report.txt"
: >"$report"
say() { echo "$*" | tee -a "$report"; }
say "campaign of $(date -u +%FT%TZ): $minutes min on $jobs jobs"
total=0
for target in "${targets[@]}"; do
    dir="$work/$target"
    bin="$build/fuzz/$target"
    # Fork mode's progress lines start with the executions so far.
    execs=$( (grep -oE '^#[0-9]+: cov' "$dir/fuzz.log" || true) | tail -1 | tr -dc '0-9')
    execs=${execs:-0}
    total=$(( total + execs ))

    # Keep only what adds coverage.
    rm -rf "$dir/corpus.min" && mkdir -p "$dir/corpus.min"
    "$bin" -merge=1 -max_len="${max_len_of[$target]}" "$dir/corpus.min" "$dir/corpus" \
        >"$dir/merge.log" 2>&1
    rm -rf "$dir/corpus" && mv "$dir/corpus.min" "$dir/corpus"
    inputs=$(find "$dir/corpus" -type f | wc -l)
    edges=$( ("$bin" -runs=0 "$dir/corpus" 2>&1 || true) | grep -oE 'INITED cov: [0-9]+' | tr -dc '0-9')

    # Line coverage of the target's units over the minimised corpus.
    rm -f "$dir"/*.profraw
    LLVM_PROFILE_FILE="$dir/cov-%p.profraw" "$coverage/fuzz/$target" -runs=0 "$dir/corpus" \
        >/dev/null 2>&1
    "$llvm_bin/llvm-profdata" merge -sparse "$dir"/*.profraw -o "$dir/cov.profdata"
    # shellcheck disable=SC2086 # one word per unit
    lines=$("$llvm_bin/llvm-cov" report "$coverage/fuzz/$target" \
        -instr-profile="$dir/cov.profdata" ${units_of[$target]} \
        | awk '$1 ~ /\.cpp$/ {
                   printf "%s %s/%s lines (%s)  ", $1, $8 - $9, $8, $10 }')
    crashes=$(find "$dir/crashes" -type f | wc -l)
    say "$target: $execs executions, $edges edges (libFuzzer cov), $inputs inputs after -merge, $crashes crashing inputs"
    say "  line coverage: $lines"
    if [ "$crashes" -gt 0 ]; then
        say "  crashes: $(ls "$dir/crashes" | tr '\n' ' ')"
    fi
done
say "total: $total executions"
