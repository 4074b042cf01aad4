#!/usr/bin/env bash
# Every examples/NAME.txt must give exactly examples/NAME.report.
# usage: examples_test.sh FDPRESERVE EXAMPLES_DIR
set -u
tool=$1 dir=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
passed=0 failed=0
for input in "$dir"/*.txt; do
  if "$tool" "$input" "$out" && cmp -s "$out" "${input%.txt}.report"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $input: report differs from ${input%.txt}.report"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
