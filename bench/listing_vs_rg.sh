#!/usr/bin/env bash
# The listing of a 20,000-note vault (about 110 MB) against `rg --files -j1` on the same tree,
# and against OpenSSL SHA-256 of the same bytes for the cold case; then the listing's peak
# memory for 20,000 notes, 20,000 small files and 200,000 small files.
#
# Warm = every hash already cached (in-process, Google Benchmark); cold = an empty cache, in
# process and as a whole process (`listing_bench --list`, which like rg starts from nothing).
# Both with the listing's worker threads, and by the calling thread alone.
# rg is timed as a whole process printing its paths to /dev/null.
# Goals: warm <= 1.0x rg; cold <= 0.5x (rg + reading and hashing every file serially).
# Usage: bench/listing_vs_rg.sh [BUILD_DIR] [RUNS]
set -Eeuo pipefail
trap 'echo "listing_vs_rg: line $LINENO: $BASH_COMMAND failed" >&2' ERR

build=${1:-build}
runs=${2:-20}
bench="$build/bench/listing_bench"
[ -x "$bench" ] || { echo "listing_vs_rg: $bench not built (configure with -DTOLVANE_BENCH=ON)" >&2; exit 1; }
command -v rg >/dev/null || { echo "listing_vs_rg: rg not installed (Debian package ripgrep)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LISTING_BENCH_VAULT=${LISTING_BENCH_VAULT:-$scratch/vault}
vault=$("$bench" --generate)
sync

# Both must list the same files before their times mean anything.
if ! diff <("$bench" --list "$vault" | sort) <(cd "$vault" && rg --files -j1 | sort) >/dev/null; then
    echo "listing_vs_rg: the listing and rg list different files" >&2
    exit 1
fi

# The mean wall time per run in microseconds of RUNS runs of the command: the best of three
# rounds, which keeps the figure steady on a busy machine.
time_us() {
    local n=$1
    shift
    for _ in 1 2; do "$@" >/dev/null; done  # warm-up
    local best=""
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        for _ in $(seq "$n"); do "$@" >/dev/null; done
        end=$(date +%s%N)
        local per_run=$(((end - start) / n / 1000))
        if [ -z "$best" ] || [ "$per_run" -lt "$best" ]; then best=$per_run; fi
    done
    echo "$best"
}

rg_us=$(cd "$vault" && time_us "$runs" rg --files -j1)
cold_process_us=$(time_us $(((runs + 3) / 4)) "$bench" --list "$vault")

json=$scratch/listing.json
# rg's paths hashed by the OpenSSL command-line tool: the same job done by two processes.
pipeline_us=0  # 0: the openssl command (Debian package openssl) is not installed
if command -v openssl >/dev/null; then
    pipeline_us=$(cd "$vault" && time_us 1 sh -c 'rg --files -j1 -0 | xargs -0 openssl dgst -sha256')
fi
"$bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_filter='-workers:[^0]' \
    --benchmark_min_time="${LISTING_BENCH_MIN_TIME:-0.5}" --benchmark_format=json >"$json"

# Peak memory of one listing in a child process: entries, not bytes, should drive it.
# The small trees are kept in $LISTING_BENCH_TREES when set (bench/run keeps them in the build).
trees=${LISTING_BENCH_TREES:-$scratch}
"$bench" --generate-small "$trees/small20k" 20000
"$bench" --generate-small "$trees/small200k" 200000
rss_notes=$("$bench" --rss "$vault")
rss_20k=$("$bench" --rss "$trees/small20k")
rss_200k=$("$bench" --rss "$trees/small200k")

python3 - "$json" "$rg_us" "$cold_process_us" "$rss_notes" "$rss_20k" "$rss_200k" "$pipeline_us" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
ms = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ms[b["run_name"].split("BM_")[1]] = b["real_time"]  # milliseconds
rg = int(sys.argv[2]) / 1000
cold_proc = int(sys.argv[3]) / 1000
pipeline = int(sys.argv[7]) / 1000
sha = ms["Sha256SameBytes"]
read_sha = ms["ReadEveryFile/hash:1"]
print("listing of 20,000 notes, 110 MB (ms; medians of 3; 'process' = whole process)")
rows = [
    ("rg --files -j1 (process)", rg),
    ("walk only", ms["WalkOnly"]),
    ("walk + one stat per file", ms["WalkAndStat"]),
    ("listing warm", ms["ListWarm"]),
    ("  calling thread alone (no workers)", ms["ListWarmWorkers/workers:0"]),
    ("SHA-256 of the bytes in memory", sha),
    ("  the same, digest fetched once", ms["Sha256SameBytesFetchedOnce"]),
    ("read every file", ms["ReadEveryFile/hash:0"]),
    ("read and SHA-256 every file", read_sha),
    ("listing cold", ms["ListCold"]),
    ("  calling thread alone (no workers)", ms["ListColdWorkers/workers:0"]),
    ("listing cold (process)", cold_proc),
]
if pipeline > 0:
    rows.append(("rg | xargs openssl dgst (process)", pipeline))
for label, value in rows:
    print("  %-36s %9.2f" % (label, value))
def verdict(label, ratio, goal):
    print("  %-36s %8.2fx  goal <= %.2fx: %s" % (label, ratio, goal, "met" if ratio <= goal else "MISSED"))
verdict("warm / rg", ms["ListWarm"] / rg, 1.0)
verdict("cold / (rg + read and SHA-256)", ms["ListCold"] / (rg + read_sha), 0.5)
def ratio(label, value):
    print("  %-36s %8.2fx" % (label, value))
ratio("cold / (rg + SHA-256)", ms["ListCold"] / (rg + sha))
ratio("cold process / (rg + SHA-256)", cold_proc / (rg + sha))
if pipeline > 0:
    ratio("cold process / rg | openssl dgst", cold_proc / pipeline)
print("peak resident memory of one listing (child process)")
print("  %-20s %9s %11s %10s %10s %9s" % ("tree", "files", "MB content", "RSS before", "RSS after", "B/entry"))
for label, line in (("20k notes", sys.argv[4]), ("20k small files", sys.argv[5]), ("200k small files", sys.argv[6])):
    f = line.split()
    v = dict(zip(f[0::2], f[1::2]))
    n, b, before, after = int(v["files"]), int(v["bytes"]), int(v["rss_before_kb"]), int(v["rss_after_kb"])
    print("  %-20s %9d %11.1f %8d KB %8d KB %9.0f" % (label, n, b / 1e6, before, after, (after - before) * 1024 / max(n, 1)))
EOF
