#!/usr/bin/env bash
# Times the walker against `rg --files -j1` on the benchmark's notes tree (20,000 files in 200
# folders), both as whole processes printing one path per line to /dev/null, warm cache.
# Usage: bench/walk_vs_rg.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-30}
bench="$build/bench/walk_bench"
[ -x "$bench" ] || { echo "walk_vs_rg: $bench not built (configure with -DTOLVANE_BENCH=ON)" >&2; exit 1; }
command -v rg >/dev/null || { echo "walk_vs_rg: rg not installed (Debian package ripgrep)" >&2; exit 1; }

if [ -n "${WALK_BENCH_TREE:-}" ]; then
    tree=$WALK_BENCH_TREE
else
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    tree=$scratch/tree
fi
export WALK_BENCH_TREE=$tree
"$bench" --generate >/dev/null

# Both must list the same files before their times mean anything.
if ! diff <("$bench" --list "$tree" | sort) <(cd "$tree" && rg --files -j1 | sort) >/dev/null; then
    echo "walk_vs_rg: the two listings differ" >&2
    exit 1
fi
echo "files: $("$bench" --list "$tree" | wc -l)"

# Prints min / median / mean wall time in milliseconds of RUNS runs of the command.
time_it() {
    local label=$1
    shift
    local samples=()
    for _ in $(seq 3); do "$@" >/dev/null; done  # warm-up
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        samples+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${samples[@]}" | sort -n | awk -v label="$label" '
        { v[NR] = $1; sum += $1 }
        END { printf "%-22s min %7.2f ms   median %7.2f ms   mean %7.2f ms\n",
              label, v[1] / 1000, v[int((NR + 1) / 2)] / 1000, sum / NR / 1000 }'
}

time_it "walk_bench --list" "$bench" --list "$tree"
(cd "$tree" && time_it "rg --files -j1" rg --files -j1)
