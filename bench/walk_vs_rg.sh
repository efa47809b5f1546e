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
sync  # a tree still being written back walks several times slower

# Both must list the same files before their times mean anything.
if ! diff <("$bench" --list "$tree" | sort) <(cd "$tree" && rg --files -j1 | sort) >/dev/null; then
    echo "walk_vs_rg: the two listings differ" >&2
    exit 1
fi
echo "files: $("$bench" --list "$tree" | wc -l)"

# Prints the mean wall time per run, in milliseconds, of RUNS runs of the command: the best of
# three rounds, which keeps the figure steady on a busy machine.
time_it() {
    local label=$1
    shift
    for _ in 1 2 3; do "$@" >/dev/null; done  # warm-up
    local best=""
    for _ in 1 2 3; do
        local start end
        start=$(date +%s%N)
        for _ in $(seq "$runs"); do "$@" >/dev/null; done
        end=$(date +%s%N)
        local per_run=$(((end - start) / runs / 1000))
        if [ -z "$best" ] || [ "$per_run" -lt "$best" ]; then best=$per_run; fi
    done
    awk -v label="$label" -v us="$best" 'BEGIN { printf "%-20s %7.2f ms per run\n", label, us / 1000 }'
}

time_it "walk_bench --list" "$bench" --list "$tree"
(cd "$tree" && time_it "rg --files -j1" rg --files -j1)
