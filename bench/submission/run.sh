#!/usr/bin/env bash
# Benchmarks postSubmission against a plain libcurl loop on loopback, and its memory use.
# Usage: bench/submission/run.sh [N] [memory-submissions]   (defaults 200 and 1000)
# Goals: postSubmission within 10% of plain libcurl (ratio <= 1.10); resident memory grows by
# less than 2 MB over the memory run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

"$root/scripts/install-deps.sh"
build_dir="$("$root/scripts/build.sh" | tail -n 1)"

output="$("$build_dir/bench/bench_submission" "${1:-200}" "${2:-1000}")"
echo "$output"

echo "$output" | awk '
    { sub(":", "", $1) }
    /ratio/ { ratio = $NF; verdict = (ratio <= 1.10) ? "met" : "MISSED";
              printf "goal ratio <= 1.10 (%s): %s\n", $1, verdict }
    /growth/ { growth = $(NF - 1); verdict = (growth < 2.0) ? "met" : "MISSED";
               printf "goal growth < 2 MB (%s): %s\n", $1, verdict }'
