#!/usr/bin/env bash
# Runs fdpreserve once on each workload at FACTOR times its benchmark size
# and prints its peak memory against the limit of 3 × the input + 16 MiB,
# as a Markdown table. The inputs are made one at a time and removed after
# (at 8, the largest is 1.5 GiB).
#
# usage: memory.sh BUILD_DIR [FACTOR]   (FACTOR defaults to 8)
set -euo pipefail
factor=${2:-8}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" "$1"

printf '| workload | input | fdpreserve | peak memory | limit 3×input+16 MiB | within |\n'
printf '|---|---:|---:|---:|---:|---|\n'
for w in "${workloads[@]}"; do
  set -- $w
  shape=$1 size=$(($2 * factor))
  [ "$size" -gt 0 ] || continue
  in=$dir/input.txt
  "$gen" "$shape" "$size" > "$in"
  bytes=$(stat -c %s "$in")
  read -r t m how < <("$measure" --timeout 300 -- "$build/fdpreserve" "$in" "$dir/out")
  rm -f "$in" "$dir/out"
  awk -v shape="$shape" -v size="$size" -v bytes="$bytes" -v t="$t" -v m="$m" -v how="$how" 'BEGIN {
    limit = 3 * bytes / 1048576 + 16
    peak = m / 1024
    within = how != 0 ? "exit " how : (peak <= limit ? "yes" : "no")
    printf "| %s %s | %.1f MiB | %s s | %.1f MiB | %.1f MiB | %s |\n", shape, size, bytes / 1048576, t, peak, limit, within
  }'
done
