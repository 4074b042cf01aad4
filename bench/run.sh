#!/usr/bin/env bash
# Times fdpreserve on generated workloads against `cat INPUT > REPORT` (the
# cost of the I/O alone) and the literal transcription of the analysis, and
# prints a Markdown table.
#
# usage: run.sh BUILD_DIR [QUICK]   (QUICK=1 runs small sizes only)
set -euo pipefail
quick=${2:-0}
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" "$1"

# best of five wall times, and the peak memory of that run
best() {
  local best_t="" best_m="" how=""
  for _ in 1 2 3 4 5; do
    read -r t m how < <("$measure" "$@")
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_m=$m; fi
    [ "$how" = 0 ] || break
  done
  echo "$best_t $best_m $how"
}

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.1f\", $1 / $2; else print \"-\" }"; }
mib() { awk "BEGIN{printf \"%.1f\", $1 / 1024}"; }
# The limit LIMIT (MiB) plus what the default run's analysis needs on INPUT
# beside the input and its parse: the bound of a run that explains.
with_growth() {
  awk "BEGIN{printf \"%.1f\", $1 + $("$build/bench/fdpreserve_phases" --growth-memory "$2") / 1024}"
}

printf '| workload | input | fdpreserve | peak memory | limit 3×input+16 MiB | cat | ÷ cat | literal | growth ×2 | ×2, last 3 | verdict |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n'
for w in "${workloads[@]}"; do
  set -- $w
  shape=$1 size=$2
  in=$dir/$shape.txt
  "$gen" "$shape" "$size" > "$in"
  bytes=$(stat -c %s "$in")
  read -r t m how < <(best --timeout 120 -- "$build/fdpreserve" "$in" "$dir/out")
  verdict=$(tail -n 1 "$dir/out" 2>/dev/null || echo "?")
  [ "$how" = 0 ] || verdict="exit $how"
  read -r ct cm _ < <(best --stdout "$dir/cat.out" -- cat "$in")
  read -r lt _ lhow < <("$measure" --timeout 10 -- "$build/bench/fdpreserve_literal" "$in" "$dir/lit")
  if [ "$lhow" = 0 ]; then
    [ "$(tail -n 1 "$dir/lit")" = "$verdict" ] || verdict="$verdict (literal disagrees!)"
    literal="${lt} s"
  else
    literal="> 10 s"
  fi
  growth="-" growth3="-"
  if [ "$size" -ge 8 ]; then
    "$gen" "$shape" $((size / 2)) > "$dir/half.txt"
    read -r ht _ _ < <(best -- "$build/fdpreserve" "$dir/half.txt" "$dir/out")
    growth=$(ratio "$t" "$ht")
    "$gen" "$shape" $((size / 8)) > "$dir/eighth.txt"
    read -r et _ _ < <(best -- "$build/fdpreserve" "$dir/eighth.txt" "$dir/out")
    growth3=$(awk "BEGIN{ if ($et > 0) printf \"%.1f\", ($t / $et) ^ (1 / 3); else print \"-\" }")
  fi
  limit=$(awk "BEGIN{printf \"%.1f\", (3 * $bytes / 1048576) + 16}")
  printf '| %s %s | %.1f MiB | %s s | %s MiB | %s MiB | %s s | %s | %s | %s | %s | %s |\n' \
    "$shape" "$size" "$(awk "BEGIN{print $bytes/1048576}")" "$t" "$(mib "$m")" "$limit" "$ct" \
    "$(ratio "$t" "$ct")" "$literal" "$growth" "$growth3" "$verdict"
done

# Explanations and the join's test: each against the default run on the
# same input, and the peak memory against the input's limit (explanations
# are streamed).
if [ "$quick" = 1 ]; then
  explained=("onelost 50000 --explain" "lost 50000 --explain" "manylost 50000 --explain"
    "manylost 50000 --json" "derived 50000 --derivations" "keyall 8000 --derivations"
    "hub 2000 --derivations" "keyeq 24000 --derivations" "keytests 8000 --derivations"
    "chainlost 1000 --explain" "crafted 20000 --explain" "path 100 --derivations"
    "manylost 50000 --derivations" "dups 5000 --derivations"
    "derivedkey 50000 --lossless" "lostkey 50000 --lossless" "manylostkey 50000 --lossless"
    "names 1000000 --lossless")
else
  explained=("onelost 1000000 --explain" "lost 1000000 --explain" "manylost 1000000 --explain"
    "manylost 1000000 --json" "derived 1000000 --derivations" "keyall 64000 --derivations"
    "hub 16000 --derivations" "keyeq 192000 --derivations" "keytests 64000 --derivations"
    "chainlost 8000 --explain" "crafted 100000 --explain" "path 200 --derivations"
    "manylost 1000000 --derivations" "dups 40000 --derivations"
    "derivedkey 1000000 --lossless" "lostkey 1000000 --lossless" "manylostkey 1000000 --lossless"
    "derived 1000000 --lossless" "keyeq 192000 --lossless" "chain 80000 --lossless"
    "names 8000000 --lossless")
fi
# The explanations' bound is the input's limit plus what the default run's
# analysis needs beside the input and its parse (fdpreserve_phases
# --growth-memory), which an explanation runs too.
printf '\n| workload | option | lost | default | with option | ÷ default | peak memory | limit 3×input+16 MiB | limit + the growth'"'"'s | output |\n'
printf '|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n'
declare -A default_time derived_time copy_time  # for the derivations' table
for w in "${explained[@]}"; do
  set -- $w
  shape=$1 size=$2 option=$3
  in=$dir/$shape.txt
  "$gen" "$shape" "$size" > "$in"
  bytes=$(stat -c %s "$in")
  read -r t _ _ < <(best --timeout 120 -- "$build/fdpreserve" "$in" "$dir/out")
  read -r et em ehow < <(best --timeout 120 --stdout "$dir/explained" -- "$build/fdpreserve" "$option" "$in" "$dir/out")
  "$build/fdpreserve" --explain "$in" "$dir/out" > "$dir/text"
  lost=$(head -n 1 "$dir/text" | sed 's/.* \([0-9]*\) lost.*/\1/')
  [ "$ehow" = 0 ] || et="exit $ehow"
  if [ "$option" = --derivations ]; then
    read -r ct _ _ < <(best --stdout "$dir/copy" -- cat "$dir/explained")
    default_time["$shape $size"]=$t derived_time["$shape $size"]=$et copy_time["$shape $size"]=$ct
  fi
  limit=$(awk "BEGIN{printf \"%.1f\", (3 * $bytes / 1048576) + 16}")
  printf '| %s %s | %s | %s | %s s | %s s | %s | %s MiB | %s MiB | %s MiB | %s MiB |\n' \
    "$shape" "$size" "$option" "$lost" "$t" "$et" "$(ratio "$et" "$t")" "$(mib "$em")" "$limit" \
    "$(with_growth "$limit" "$in")" \
    "$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$dir/explained") / 1048576}")"
done

# Derivations: the time their text takes, from one process that finds them
# all as --derivations does (the analysis that keeps what they need, the
# warnings, a derivation of each kept dependency) on an input read once,
# then finds them again and writes their text (best of three each); the
# time to write that many bytes to a file (cat of the output); and the
# --derivations run of the table above less both, against the default run.
printf '\n| workload | default | --derivations | derivations found | with their text | the text | writing it (cat) | --derivations less the text and its writing ÷ default |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|\n'
for w in "${explained[@]}"; do
  set -- $w
  [ "$3" = --derivations ] || continue
  shape=$1 size=$2
  in=$dir/$shape.txt
  "$gen" "$shape" "$size" > "$in"
  read -r _ df dw _ < <("$build/bench/fdpreserve_phases" "$in" 3)
  text=$(awk "BEGIN{printf \"%.4f\", $dw - $df}")
  t=${default_time["$shape $size"]} et=${derived_time["$shape $size"]}
  ct=${copy_time["$shape $size"]}
  printf '| %s %s | %s s | %s s | %s s | %s s | %s s | %s s | %s |\n' \
    "$shape" "$size" "$t" "$et" "$df" "$dw" "$text" "$ct" \
    "$(ratio "$(awk "BEGIN{print $et - $text - $ct}")" "$t")"
done

# Repairs: --repair (with --lossless on a lossy join) against --explain on the
# same input, which it extends.
if [ "$quick" = 1 ]; then
  repaired=("manylost 50000 --repair" "lost 50000 --repair" "manylostkey 50000 --repair --lossless")
else
  repaired=("manylost 1000000 --repair" "lost 1000000 --repair" "manylostkey 1000000 --repair --lossless")
fi
printf '\n| workload | options | lost | --explain | with options | ÷ --explain | peak memory | limit 3×input+16 MiB | limit + the growth'"'"'s |\n'
printf '|---|---|---:|---:|---:|---:|---:|---:|---:|\n'
for w in "${repaired[@]}"; do
  set -- $w
  shape=$1 size=$2
  shift 2
  in=$dir/$shape.txt
  "$gen" "$shape" "$size" > "$in"
  bytes=$(stat -c %s "$in")
  read -r t _ _ < <(best --timeout 120 --stdout "$dir/explained" -- "$build/fdpreserve" --explain "$in" "$dir/out")
  read -r rt rm rhow < <(best --timeout 120 --stdout "$dir/repaired" -- "$build/fdpreserve" "$@" "$in" "$dir/out")
  lost=$(head -n 1 "$dir/explained" | sed 's/.* \([0-9]*\) lost.*/\1/')
  [ "$rhow" = 0 ] || rt="exit $rhow"
  limit=$(awk "BEGIN{printf \"%.1f\", (3 * $bytes / 1048576) + 16}")
  printf '| %s %s | %s | %s | %s s | %s s | %s | %s MiB | %s MiB | %s MiB |\n' \
    "$shape" "$size" "$*" "$lost" "$t" "$rt" "$(ratio "$rt" "$t")" "$(mib "$rm")" "$limit" \
    "$(with_growth "$limit" "$in")"
done

# Normal forms: --normal-forms against the default run, on hand-sized inputs,
# a sub-schema at the bound of 20 names, the derived sets and a sub-schema
# far past the bound (said at once).
if [ "$quick" = 1 ]; then
  formed=("textbook 0" "projection 12" "projection 20" "derived 50000" "bigschema 32000")
else
  formed=("textbook 0" "projection 12" "projection 20" "derived 1000000" "bigschema 256000")
fi
printf '\n| workload | default run | --normal-forms | ÷ default | peak memory | limit 3×input+16 MiB | limit + the growth'"'"'s |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
for w in "${formed[@]}"; do
  set -- $w
  shape=$1 size=$2
  in=$dir/$shape.txt
  "$gen" "$shape" "$size" > "$in"
  bytes=$(stat -c %s "$in")
  read -r t _ _ < <(best --timeout 120 -- "$build/fdpreserve" "$in" "$dir/out")
  read -r ft fm fhow < <(best --timeout 120 --stdout "$dir/formed" -- "$build/fdpreserve" --normal-forms "$in" "$dir/out")
  [ "$fhow" = 0 ] || ft="exit $fhow"
  limit=$(awk "BEGIN{printf \"%.1f\", (3 * $bytes / 1048576) + 16}")
  printf '| %s %s | %s s | %s s | %s | %s MiB | %s MiB | %s MiB |\n' \
    "$shape" "$size" "$t" "$ft" "$(ratio "$ft" "$t")" "$(mib "$fm")" "$limit" \
    "$(with_growth "$limit" "$in")"
done

# Many inputs at once: --summary on one core and on all of them.
if [ "$quick" = 1 ]; then batch_inputs=20 batch_size=10000; else batch_inputs=100 batch_size=100000; fi
mkdir -p "$dir/batch" "$dir/small"
for i in $(seq 1 "$batch_inputs"); do
  "$gen" derived "$batch_size" > "$dir/batch/in$i.txt"
done
for i in $(seq 1 1000); do "$gen" textbook 0 > "$dir/small/in$i.txt"; done
printf '\n| batch | -j 1 | -j %s (all cores) | speed-up |\n|---|---:|---:|---:|\n' "$(nproc)"
for b in "batch:$batch_inputs × derived $batch_size" "small:1000 × textbook"; do
  sub=${b%%:*}
  read -r t1 _ _ < <(best --timeout 300 --stdout "$dir/rows" -- "$build/fdpreserve" --summary -j 1 "$dir/$sub"/*.txt)
  read -r tn _ _ < <(best --timeout 300 --stdout "$dir/rows" -- "$build/fdpreserve" --summary "$dir/$sub"/*.txt)
  printf '| %s | %s s | %s s | %s |\n' "${b#*:}" "$t1" "$tn" "$(ratio "$t1" "$tn")"
done
