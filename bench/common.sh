# Sourced by run.sh and memory.sh with the build directory: the build's
# tools, a scratch directory removed on exit, and the benchmark's workloads,
# each at its target size (run.sh times it at a half, a quarter and an
# eighth too, for the growth factors; memory.sh runs it at a multiple).
build=$(realpath "$1")
dir=$(mktemp -d "${TMPDIR:-/tmp}/fdpreserve-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
gen=$build/bench/fdpreserve_gen
measure=$build/bench/fdpreserve_measure

if [ "${quick:-0}" = 1 ]; then
  workloads=("textbook 0" "chain 10000" "path 2000" "pathlost 2000" "hub 2000"
    "keyeq 24000" "longword 10000" "prepass 5000" "dups 5000" "embedded 20000"
    "prefixed 20000" "collide 2000" "derived 50000" "lost 50000" "names 1000000"
    "echo 10000000" "blank 10000000" "longline 10000000" "nogain 2000" "manysteps 1000"
    "laststep 1000" "keyall 8000" "keyfirst 8000" "keytests 8000" "bigschema 32000" "chainlost 1000"
    "crafted 20000" "oneword 1000000" "samedep 1000000")
else
  workloads=("textbook 0" "chain 80000" "path 16000" "pathlost 16000" "hub 16000"
    "keyeq 192000" "longword 80000" "prepass 40000" "dups 40000"
    "embedded 200000" "prefixed 200000" "collide 10000" "derived 1000000"
    "lost 1000000" "names 8000000" "echo 200000000" "blank 200000000"
    "longline 200000000" "nogain 8000" "manysteps 8000" "laststep 8000"
    "keyall 64000" "keyfirst 64000" "keytests 64000" "bigschema 256000" "chainlost 8000"
    "crafted 100000" "oneword 25000000" "samedep 10000000" "dups 1000000"
    "chain 1000000")
fi

