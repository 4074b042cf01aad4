#!/usr/bin/env bash
# End-to-end tests: runs the tool on generated input files and compares the
# whole report byte for byte, and checks messages, exit statuses and files
# left behind on every failure.
#
# usage: run.sh FDPRESERVE [lf|crlf] [SECTION...]
#   FDPRESERVE  the command to test (may be "wine path/fdpreserve.exe")
#   crlf        the reports end their lines with CR LF (the Windows build)
#   SECTION     runs only these sections (all by default), so that CTest
#               can run them side by side: reports command_line
#               explanations errors same_file large failures permissions
#               paths mounts summary
set -u
tool=$1
[ -f "$tool" ] && tool=$(realpath "$tool")
eol=${2:-lf}
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
# What the tool keeps across a crash goes here, not into the user's home
# nor the machine's temporary directory (where other users' runs, which
# cannot write $work/state, keep theirs).
export XDG_STATE_HOME=$work/state
case $tool in
  wine*) ;;  # none kept there, and wine keeps its server under TMPDIR's default
  *) mkdir -p "$work/tmp" && chmod 1777 "$work/tmp" && export TMPDIR=$work/tmp ;;
esac

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); printf 'FAIL %s: %s\n' "$1" "$2"; }

# expected_report TEXT: the report text of a Linux build, in this build's line ends.
expected() {
  if [ "$eol" = crlf ]; then printf '%b' "$1" | sed 's/$/\r/'
  else printf '%b' "$1"; fi
}

# report NAME INPUT EXPECTED: INPUT and EXPECTED are printf %b texts.
report() {
  local name=$1
  printf '%b' "$2" > in
  rm -f out
  $tool in out > stdout 2> stderr
  local rc=$?
  expected "$3" > want
  if [ $rc -ne 0 ]; then fail "$name" "exit status $rc: $(cat stderr)"; return; fi
  if [ -s stdout ] || [ -s stderr ]; then fail "$name" "printed something"; return; fi
  if ! cmp -s out want; then
    fail "$name" "report differs: $(od -c out | head -5)"; return
  fi
  pass
}

V='fuggosegorzo\n'
N='nem fuggosegorzo\n'

# error_case NAME WANT_MESSAGE_REGEX INPUT REPORT
error_case() {
  local name=$1 want=$2 input=$3 out=$4
  $tool "$input" "$out" > stdout 2> stderr
  local rc=$?
  sed -i 's/\r$//' stderr  # Windows writes messages with CR LF
  if [ $rc -ne 1 ]; then fail "$name" "exit status $rc, want 1"; return; fi
  if ! grep -Eq "^fdpreserve: $want" stderr || [ -s stdout ]; then
    fail "$name" "message: $(cat stderr)"; return
  fi
  pass
}


want_report() { expected "A\n\nA->A\n\n\n$V"; }

section_summary() {
  # Many inputs: a row each in operand order, an unreadable one a row and a
  # message; the verdict, a lossy join and warnings in the exit status on
  # request, a file error first.
  printf 'A,B\nB,C\n\nA->B\nB->C\n' > ok
  printf 'A,B\nA,C\n\nA->B\nB->C\n' > lost
  printf 'A\nB\n\nA->A\n' > lossy
  printf 'A,B\nB,C\n\nA->B\nB->c\n' > typo
  for case in '--summary ok|0' '--summary ok missing|1' '--summary --status ok lost|3' \
      '--summary --status --lossless ok lossy|4' '--summary --status ok lossy|0' \
      '--summary --strict ok typo|5' '--summary --status --strict lost missing|1' \
      '--status lost out|3' '--status ok out|0' '--strict typo out|5' \
      '--status --lossless lossy out|4' '--summary|2' '--summary --explain ok|2' \
      '--summary -j 0 ok|2' '--reports d ok out|2' '-j 2 ok out|2'; do
    # shellcheck disable=SC2086
    $tool ${case%|*} > stdout 2> stderr
    rc=$?
    if [ "$rc" -eq "${case#*|}" ]; then pass
    else fail "exit status of ${case%|*}" "$rc, want ${case#*|}: $(cat stderr)"; fi
  done
  $tool --summary ok missing lost > stdout 2> stderr
  sed -i 's/\r$//' stdout stderr
  if [ "$(cut -f 1,2 stdout | tr '\t\n' ' |')" = "path verdict|ok fuggosegorzo|missing error|lost nem fuggosegorzo|" ] \
     && grep -q "^fdpreserve: cannot read 'missing': " stderr; then pass
  else fail "--summary rows" "$(cat stdout stderr)"; fi
  # A list on standard input, by lines or NUL-separated; the rows are those
  # of the operands.
  $tool --summary ok lost > want-rows
  printf 'ok\nlost\n' | $tool --summary - > got-lines
  printf 'ok\0lost\0' | $tool --summary -0 - > got-nul
  if cmp -s want-rows got-lines && cmp -s want-rows got-nul; then pass
  else fail "--summary -" "$(cat got-lines got-nul)"; fi
  mkdir -p reps
  rm -f reps/*
  if $tool --summary --json --reports reps ok lost > stdout && [ -f reps/ok.report ] \
     && [ "$(tail -n 1 reps/lost.report | tr -d '\r')" = "nem fuggosegorzo" ] \
     && [ "$(grep -c '"path"' stdout)" -eq 2 ]; then pass
  else fail "--summary --reports" "$(cat stdout; ls reps)"; fi
}


section_reports() {
report textbook            'A,B\nB,C\n\nA->B\nB->C\n'      "A,B\nB,C\n\nA->B\nB->C\n\n\n$V"
report 'textbook, lost'    'A,B\nA,C\n\nA->B\nB->C\n'      "A,B\nA,C\n\nA->B\nB->C\n\n\n$N"
report 'CRLF input'        'A,B\r\nB,C\r\n\r\nA->B\r\nB->C\r\n' "A,B\nB,C\n\nA->B\nB->C\n\n\n$V"
report 'no final line end' 'A,B\nB,C\n\nA->B\nB->C'        "A,B\nB,C\n\nA->B\nB->C\n\n$V"
report 'empty file'        ''                              "\n\n$V"
report 'only line ends'    '\n\n\n'                        "\n\n\n\n\n$V"
report 'empty first line'  '\nA->B\n'                      "\nA->B\n\n\n$N"
report 'right in left'     '\nA,B->A\n'                    "\nA,B->A\n\n\n$V"
report 'text after word'   'A,B\n\n  A->B  B->C this is ignored\n\n\t\n' \
                           "A,B\n\n  A->B  B->C this is ignored\n\n\t\n\n\n$V"
report 'relation block without empty line' 'A,B\nB,C' "A,B\nB,C\n\n$V"
report 'last relation line has no line end' '\nB->C\n' "\nB->C\n\n\n$N"
report 'CR not before LF'  'A\rB\n\nA\rB->A\r\n'           "A\rB\n\nA\rB->A\n\n\n$V"
report 'NUL and invalid UTF-8' 'A\0B,\0377\n\nA\0B->\0377\n' "A\0B,\0377\n\nA\0B->\0377\n\n\n$V"
}

section_command_line() {
# --- command line ---------------------------------------------------------
usage_case() {
  local name=$1; shift
  $tool "$@" > stdout 2> stderr
  local rc=$?
  sed -i 's/\r$//' stderr
  if [ $rc -ne 2 ]; then fail "$name" "exit status $rc, want 2"; return; fi
  if ! grep -q '^usage: fdpreserve \[OPTION\]\.\.\. INPUT REPORT' stderr || [ -s stdout ]; then
    fail "$name" "no usage message on stderr"; return
  fi
  pass
}
usage_case 'no arguments'
usage_case 'one argument' in

for flag in --help -h; do
  if $tool $flag > stdout 2> stderr && grep -q '^usage: fdpreserve \[OPTION\]\.\.\. INPUT REPORT' stdout \
     && grep -q 'Exit status' stdout && [ ! -s stderr ]; then pass; else fail "$flag" "no help on stdout"; fi
done
if $tool --version > stdout 2> stderr && grep -Eq '^fdpreserve [0-9]+\.[0-9]+' stdout; then pass
else fail --version "no version"; fi

# More than two paths (a shell pattern that matched three files) is an
# error: nothing is read or written.
printf 'A,B\n\nA->B\n' > in
printf 'lab2\n' > lab2
$tool in lab2 lab3 > stdout 2> stderr
rc=$?
sed -i 's/\r$//' stderr
if [ $rc -eq 2 ] && grep -q "^fdpreserve: extra operand 'lab3'$" stderr \
   && grep -q '^usage: fdpreserve' stderr && cmp -s lab2 <(printf 'lab2\n'); then pass
else fail 'extra operand' "exit $rc: $(cat stderr)"; fi

# Options come first; -- ends them; other names beginning with - are paths.
printf 'A\n\nA->A\n' > ./-x
if $tool -- -x out 2> stderr && cmp -s out <(expected "A\n\nA->A\n\n\n$V"); then pass
else fail '-- then a path' "$(cat stderr)"; fi
if $tool -x out 2> stderr && cmp -s out <(expected "A\n\nA->A\n\n\n$V"); then pass
else fail 'a path named -x' "$(cat stderr)"; fi
# A mistyped option names no file: said so, with the options (a file named
# --x still works).
$tool --lossles -x out > stdout 2> stderr
rc=$?
sed -i 's/\r$//' stderr
if [ $rc -eq 2 ] && grep -q "^fdpreserve: unknown option '--lossles' (options: --explain" stderr \
   && [ ! -s stdout ]; then pass
else fail 'a mistyped option' "exit $rc: $(cat stderr)"; fi
cp -- -x --x
if $tool --x out 2> stderr && cmp -s out <(expected "A\n\nA->A\n\n\n$V"); then pass
else fail 'a path named --x' "$(cat stderr)"; fi
if [ "$eol" = lf ]; then
  if printf 'A,B\n\nA->B\n' | $tool - - > captured 2> stderr \
     && cmp -s captured <(expected "A,B\n\nA->B\n\n\n$V"); then pass
  else fail '- as input and report' "$(cat stderr)"; fi
  $tool --version >&- 2> stderr
  rc=$?
  if [ $rc -eq 1 ] && grep -q '^fdpreserve: write error: Bad file descriptor$' stderr; then pass
  else fail '--version to a closed descriptor' "exit $rc: $(cat stderr)"; fi
  for flag in --help --version; do
    $tool $flag > /dev/full 2> stderr
    rc=$?
    if [ $rc -eq 1 ] && grep -q '^fdpreserve: write error: No space left on device$' stderr; then pass
    else fail "$flag to a full device" "exit $rc: $(cat stderr)"; fi
  done
fi
}

section_explanations() {
# --- explanations ------------------------------------------------------------
# The report is the same with or without them; the explanation goes to stdout.
printf 'A,B\nA,C\n\nA->B\nB->C\n' > in
expected "A,B\nA,C\n\nA->B\nB->C\n\n\n$N" > want
for flag in --explain --json --derivations '--json --derivations'; do
  rm -f out
  if $tool $flag in out > stdout 2> stderr && cmp -s out want && [ ! -s stderr ] \
     && grep -q 'B->C' stdout && grep -q '5' stdout; then pass
  else fail "$flag" "$(cat stderr; head -3 stdout)"; fi
done
sed -i 's/\r$//' stdout
if grep -q '"lost": \[' stdout && grep -q '"derivations": \[' stdout; then pass
else fail '--json --derivations' "$(head -5 stdout)"; fi
for flag in --explain --json; do
  $tool $flag in - > stdout 2> stderr
  rc=$?
  sed -i 's/\r$//' stderr
  if [ $rc -eq 2 ] && grep -q "^fdpreserve: .*REPORT cannot be '-'" stderr \
     && grep -q '^usage: fdpreserve' stderr && [ ! -s stdout ]; then pass
  else fail "$flag with - as REPORT" "exit $rc: $(cat stderr)"; fi
done
# --lossless: the same report; alone one line, with --explain the
# explanation as before and the join's part after it.
$tool --explain in out > explained 2> stderr
for case in 'A,B\nB,C\n\nB->C\n|lossless: sub-schema 1 is a key' \
    'A\nB\n\nA->B\n|lossy: the chase ends with no row all a' \
    'A,B\nC\n\nA->B\n|lossy: no sub-schema'; do
  printf '%b' "${case%%|*}" > join-in
  rm -f out
  rm -f plain-out
  if $tool --lossless join-in out > stdout 2> stderr && [ ! -s stderr ] \
     && $tool join-in plain-out && cmp -s out plain-out && [ "$(wc -l < stdout)" -eq 1 ] \
     && grep -q "^${case#*|}" stdout; then pass
  else fail "--lossless ${case#*|}" "$(cat stderr stdout)"; fi
done
if $tool --lossless --explain in out > stdout 2> stderr && cmp -s out want \
   && cmp -s explained <(head -n "$(wc -l < explained)" stdout) \
   && tail -n +"$(($(wc -l < explained) + 1))" stdout | head -1 | grep -q '^lossless: the chase'; then pass
else fail '--lossless --explain' "$(cat stderr stdout)"; fi
$tool --lossless in - > stdout 2> stderr
rc=$?
if [ $rc -eq 2 ] && [ ! -s stdout ]; then pass
else fail '--lossless with - as REPORT' "exit $rc"; fi
# Standard output by another name is refused the same way; another
# descriptor is fine.
if [ "$eol" = lf ]; then
  $tool --explain in /dev/stdout > stdout 2> stderr
  rc=$?
  $tool --lossless in /dev/fd/1 >> stdout 2>> stderr
  rc2=$?
  if [ $rc -eq 2 ] && [ $rc2 -eq 2 ] && [ ! -s stdout ] \
     && grep -q 'so REPORT cannot be standard output' stderr \
     && $tool --explain in /dev/fd/3 3> out > stdout && cmp -s out want; then pass
  else fail '--explain with /dev/stdout as REPORT' "exit $rc, $rc2: $(cat stderr)"; fi
fi
# --repair: the same report, and what to add after the explanation.
printf 'A,B\nC\n\nA->B\nB->C\n' > repair-in
rm -f out plain-out
if $tool --repair --lossless repair-in out > stdout 2> stderr && [ ! -s stderr ] \
   && $tool repair-in plain-out && cmp -s out plain-out \
   && grep -q '^  {B,C}, for B->C' stdout && grep -q '^with it, the join is lossless too' stdout; then pass
else fail '--repair --lossless' "$(cat stderr stdout)"; fi
$tool --repair in - > stdout 2> stderr
rc=$?
if [ $rc -eq 2 ] && [ ! -s stdout ]; then pass
else fail '--repair with - as REPORT' "exit $rc"; fi
# --normal-forms: the same report; the forms after the explanation, a
# sub-schema past the bound said at once; refused with - and --summary.
{ printf 'A0'; for i in $(seq 1 24); do printf ',A%s' "$i"; done
  printf '\n\n'; for i in $(seq 1 24); do printf 'A%s->A%s\n' $((i - 1)) "$i"; done; } > wide-in
rm -f out plain-out
# (stdout has CR LF line ends on Windows)
if $tool --normal-forms repair-in out > stdout 2> stderr && [ ! -s stderr ] \
   && $tool repair-in plain-out && cmp -s out plain-out \
   && tr -d '\r' < stdout | grep -q '^the relation {A,B,C}: 2NF, not 3NF$' \
   && tr -d '\r' < stdout | grep -q '^sub-schema 1 {A,B}: BCNF$' \
   && $tool --normal-forms wide-in out > stdout 2> stderr \
   && tr -d '\r' < stdout \
      | grep -q '^sub-schema 1 {A0,.*}: not analysed: 25 names of dependencies, more than 20$' \
   && $tool --json --normal-forms wide-in out > stdout \
   && grep -q '"reason": "more names than the bound", "names_of_dependencies": 25' stdout; then pass
else fail '--normal-forms' "$(cat stderr stdout)"; fi
$tool --normal-forms in - > stdout 2> stderr
rc=$?
$tool --summary --normal-forms in > /dev/null 2>> stderr
rc2=$?
if [ $rc -eq 2 ] && [ $rc2 -eq 2 ] && [ ! -s stdout ]; then pass
else fail '--normal-forms with - as REPORT or --summary' "exit $rc, $rc2"; fi
if [ "$eol" = lf ]; then
  printf 'keep me\n' > former
  $tool --explain in former > /dev/full 2> stderr
  rc=$?
  # The report is complete before the explanation is printed.
  if [ $rc -eq 1 ] && grep -q '^fdpreserve: write error: No space left on device$' stderr \
     && cmp -s former want; then pass
  else fail '--explain to a full device' "exit $rc: $(cat stderr)"; fi
fi
}

section_errors() {
# --- errors: message, status, and the report left alone --------------------
printf 'keep me\n' > former
error_case 'missing input' "cannot read 'missing': No such file or directory$" missing former
cmp -s former <(printf 'keep me\n') && pass || fail 'missing input' 'report touched'
error_case 'missing input, no report' "cannot read 'missing'" missing new-report
[ ! -e new-report ] && pass || fail 'missing input, no report' 'report created'
# A path's control bytes are shown escaped: no message line is cut or
# recoloured by them.
if [ "$eol" = lf ]; then
  error_case 'control bytes in a path' "cannot read 'a\\\\nb\\\\x1b\\[31m': No such file or directory$" \
    "$(printf 'a\nb\033[31m')" former
fi
mkdir -p adir
error_case 'directory as input' "cannot read 'adir': " adir former
cmp -s former <(printf 'keep me\n') && pass || fail 'directory as input' 'report touched'

printf 'A\n\nA->A\n' > in
error_case 'report in a missing directory' "cannot write 'nodir/out': No such file or directory$" in nodir/out
if [ "$eol" = lf ]; then
  error_case 'report is a directory' "cannot write 'adir': Is a directory$" in adir
else
  error_case 'report is a directory' "cannot write 'adir': " in adir
fi
if [ -w /dev/full ] && [ "$eol" = lf ]; then
  error_case 'report on a full disk' "cannot write '/dev/full': No space left on device$" in /dev/full
fi
}

section_same_file() {
# --- input and report are one file ---------------------------------------
same_file() {
  local name=$1 out=$2
  printf 'A,B\nB,C\n\nA->B\nB->C\n' > in
  if $tool in "$out" 2> stderr && cmp -s "$out" <(expected "A,B\nB,C\n\nA->B\nB->C\n\n\n$V") \
     && [ ! -s stderr ]; then pass; else fail "$name" "report wrong: $(cat stderr)"; fi
}
same_file 'same path' in
if [ "$eol" = lf ]; then
  rm -f in hard soft; : > in
  ln in hard && same_file 'hard link' hard
  ln -s in soft && same_file 'symbolic link' soft
  [ -L soft ] && pass || fail 'symbolic link' 'the link was replaced'
  # Through a descriptor open on the input, the echo would go into the input
  # itself: refused before a byte is written, as cat refuses.
  printf 'A,B\r\nB,C\r\n\r\nA->B\r\n' > in
  cp in in.orig
  for how in fd stdout dash; do
    case $how in
      fd) $tool in /dev/fd/7 7<> in 2> stderr ;;
      stdout) $tool in /dev/stdout >> in 2> stderr ;;
      dash) $tool in - >> in 2> stderr ;;
    esac
    rc=$?
    if [ $rc -eq 1 ] && cmp -s in in.orig && grep -q 'it is the input file' stderr; then pass
    else fail "report through a descriptor on the input ($how)" "exit $rc: $(cat stderr)"; fi
  done
fi
}

section_large() {
# --- large and hostile inputs -----------------------------------------------
# big NAME VERDICT: the input is in file `in`, which has no CR; its report is
# the input, a line end, an empty line and the verdict.
big() {
  rm -f out
  if ! $tool in out 2> stderr; then fail "$1" "exit status $?: $(cat stderr)"; return; fi
  { cat in; printf '\n\n%s\n' "$2"; } > want.big
  [ "$eol" = crlf ] && sed -i 's/$/\r/' want.big
  cmp -s out want.big && pass || fail "$1" "report differs"
}
head -c 100000000 /dev/zero | tr '\0' 'A' > in
big 'a 100 MB line without a line end' fuggosegorzo
head -c 1000000 /dev/zero | tr '\0' '\n' > in
big '10^6 empty lines' fuggosegorzo
{ printf 'A\n\n'; head -c 1000000 /dev/zero | tr '\0' 'x'; printf -- '->A\n'; } > in
big 'a 1 MB dependency word' 'nem fuggosegorzo'
{ head -c 100000 /dev/zero | tr '\0' ','; printf '\n\n,->,\n'; } > in
big '10^5 commas in one relation line' fuggosegorzo

printf 'A,B\n\nA->B\n' > in
if [ "$eol" = lf ]; then
  if $tool in /dev/stdout > captured 2> stderr && cmp -s captured <(expected "A,B\n\nA->B\n\n\n$V")
  then pass; else fail '/dev/stdout as report' "$(cat stderr)"; fi
fi

# A pipe is read to its end like a file.
if [ "$eol" = lf ]; then
  if printf 'A,B\r\n\r\nA->B\n' | $tool /dev/stdin out 2> stderr && cmp -s out <(expected "A,B\n\nA->B\n\n\n$V")
  then pass; else fail 'pipe as input' "$(cat stderr)"; fi
fi
}

section_failures() {
# --- the former report survives every failure ---------------------------------
# intact NAME: `former` still holds its text and no temporary file is left.
intact() {
  if ! cmp -s former <(printf 'keep me\n'); then fail "$1" 'former report changed'; return; fi
  if ls -A | grep -q '^\.fdpreserve\.'; then fail "$1" 'temporary file left behind'; return; fi
  pass
}
if [ "$eol" = lf ]; then
  head -c 200000 /dev/zero | tr '\0' 'A' > in
  printf 'keep me\n' > former
  (ulimit -f 50; exec $tool in former) 2> stderr
  rc=$?
  [ $rc -gt 128 ] && pass || fail 'file size limit' "exit status $rc, want death by SIGXFSZ"
  intact 'file size limit'
  (trap '' XFSZ; ulimit -f 50; exec $tool in former) 2> stderr
  rc=$?
  if [ $rc -eq 1 ] && grep -q "^fdpreserve: cannot write 'former': File too large$" stderr; then pass
  else fail 'file size limit, signal ignored' "exit status $rc: $(cat stderr)"; fi
  intact 'file size limit, signal ignored'

  # An input large enough that writing its report takes a while: the run is
  # stopped as soon as its temporary file exists. One relation line of NUL
  # bytes (a sparse file, made at once) holds no dependency, so the run
  # needs little more memory than the input.
  rm -f in; truncate -s 400000000 in
  for sig in TERM HUP; do
    printf 'keep me\n' > former
    $tool in former 2> stderr &
    pid=$!
    for _ in $(seq 2000); do ls -A | grep -q '^\.fdpreserve\.' && break; sleep 0.01; done
    kill -s $sig $pid
    wait $pid
    rc=$?
    [ $rc -gt 128 ] && pass || fail "SIG$sig" "exit status $rc, want death by the signal"
    intact "SIG$sig during the run"
  done
fi
}

section_permissions() {
# --- permissions ----------------------------------------------------------------
printf 'A\n\nA->A\n' > in
if [ "$eol" = lf ]; then
  printf 'old\n' > kept; chmod 640 kept
  $tool in kept && [ "$(stat -c %a kept)" = 640 ] && pass || fail 'mode of a replaced report' "$(stat -c %a kept)"
  rm -f fresh; (umask 027; $tool in fresh) && [ "$(stat -c %a fresh)" = 640 ] && pass \
    || fail 'mode of a new report' "$(stat -c %a fresh)"
fi

# Root reads and writes anything, so as root these cases run as nobody, in a
# directory of nobody's.
if [ "$eol" = lf ]; then
  as_user=()
  saved_tool=$tool
  mkdir -p perm && cd perm || exit 1
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    chmod 755 "$work"
    chown 65534:65534 .
    # nobody may not reach the build tree.
    cp "$tool" "$work/fdpreserve-as-nobody" && tool=$work/fdpreserve-as-nobody
  fi
  user() { "${as_user[@]}" "$@"; }
  # user_error_case NAME WANT_MESSAGE_REGEX INPUT REPORT
  user_error_case() {
    local saved=$tool
    tool="user $saved"
    error_case "$@"
    tool=$saved
  }
  user sh -c "printf 'A\n\nA->A\n' > in; printf 'secret\n' > locked; chmod 000 locked"
  user_error_case 'unreadable input' "cannot read 'locked': Permission denied$" locked out

  user sh -c "mkdir -p ro; printf 'old\n' > ro/report; printf 'A,B\n\nA->B\n' > ro/same; printf 'A,B\n\nA->B\n' > ro/same2; \
    printf 'old\n' > ro/target; printf 'old\n' > ro/in.report; ln -s target ro/link; chmod 555 ro"
  user $tool in ro/report 2> stderr && cmp -s ro/report <(expected "A\n\nA->A\n\n\n$V") && pass \
    || fail 'read-only directory, writable report' "$(cat stderr)"
  user_error_case 'read-only directory, new report' "cannot write 'ro/new': Permission denied$" in ro/new
  # With nowhere to keep a copy of the former content, no rewrite in place.
  user sh -c "mkdir -p blocked && : > blocked/fdpreserve-\$(id -u)"
  tool="env -u XDG_STATE_HOME HOME=/nonexistent TMPDIR=$PWD/blocked $tool" user_error_case \
    'read-only directory, nowhere to keep a copy' \
    "cannot write 'ro/report': it cannot be replaced, and the rewrite in place that is left needs a copy of its former content in a state directory on a disk, and none can be had" \
    in ro/report
  cmp -s ro/report <(expected "A\n\nA->A\n\n\n$V") && pass \
    || fail 'read-only directory, nowhere to keep a copy' 'the report changed'
  user env -u XDG_STATE_HOME HOME=/nonexistent TMPDIR="$PWD/blocked" $tool --summary --reports ro in \
    > /dev/null 2> stderr
  grep -q "^fdpreserve: cannot write 'ro/in.report': it cannot be replaced, and the rewrite in place" stderr \
    && cmp -s ro/in.report <(printf 'old\n') && pass \
    || fail 'a report of many, nowhere to keep a copy' "$(cat stderr)"
  # Written in place over its own input: the input must be read in full first.
  user $tool ro/same ro/same 2> stderr && cmp -s ro/same <(expected "A,B\n\nA->B\n\n\n$V") && pass \
    || fail 'read-only directory, input is the report' "$(od -c ro/same | head -3) $(cat stderr)"
  user $tool in ro/link 2> stderr && [ -L ro/link ] && cmp -s ro/target <(expected "A\n\nA->A\n\n\n$V") \
    && pass || fail 'read-only directory, report is a link' "$(cat stderr)"
  # A descriptor opened by a more privileged shell is written through.
  if [ "$(id -u)" -eq 0 ]; then
    rm -f rootonly; (umask 077; : > rootonly)
    user $tool in /dev/stdout > rootonly 2> stderr
    cmp -s rootonly <(expected "A\n\nA->A\n\n\n$V") && pass \
      || fail 'a descriptor of a more privileged shell' "$(cat stderr)"
  fi
  # Two runs rewriting one report in place take turns.
  torn=0
  for _ in $(seq 10); do
    user $tool in ro/report & user $tool ro/same2 ro/report & wait
    cmp -s ro/report <(expected "A\n\nA->A\n\n\n$V") \
      || cmp -s ro/report <(expected "A,B\n\nA->B\n\n\n$V") || torn=$((torn + 1))
  done
  [ $torn -eq 0 ] && pass || fail 'concurrent rewrites in place' "$torn torn reports"
  # Another user's report that anyone may write, in a sticky directory (as
  # /tmp is): it cannot be replaced, so it is written in place, as a
  # shell's > would.
  if [ "$(id -u)" -eq 0 ]; then
    mkdir -p sticky && chmod 1777 sticky
    printf 'old\n' > sticky/report && chown 65533:65533 sticky/report && chmod 666 sticky/report
    user $tool in sticky/report 2> stderr && cmp -s sticky/report <(expected "A\n\nA->A\n\n\n$V") \
      && [ "$(stat -c %u sticky/report)" = 65533 ] && ! ls -A sticky | grep -q '^\.fdpreserve\.' \
      && pass || fail "another user's report in a sticky directory" "$(cat stderr)"
    # A link that another user planted there is not followed, as the
    # kernel's protection of such links says.
    if [ "$(cat /proc/sys/fs/protected_symlinks 2>/dev/null)" = 1 ]; then
      user sh -c "printf 'mine\n' > victim"
      setpriv --reuid=65533 --regid=65533 --clear-groups -- ln -s ../victim sticky/planted
      user_error_case 'a link planted in a sticky directory' \
        "cannot write 'sticky/planted': Permission denied$" in sticky/planted
      cmp -s victim <(printf 'mine\n') && pass || fail 'a link planted in a sticky directory' 'followed'
    else
      echo "skipped: a planted link (fs.protected_symlinks is off)"
    fi
  fi
  cd .. || exit 1
  tool=$saved_tool
fi

# A link in a subdirectory points relative to that subdirectory.
if [ "$eol" = lf ]; then
  mkdir -p sub && rm -f sub/f f sub/report && ln -s f sub/report
  printf 'A\n\nA->A\n' > in
  if $tool in sub/report 2> stderr && [ -L sub/report ] && [ ! -e f ] \
     && cmp -s sub/f <(expected "A\n\nA->A\n\n\n$V"); then pass
  else fail 'link in a subdirectory' "$(ls -l sub) $(cat stderr)"; fi
fi
}

section_paths() {
# --- what a report path can name ---------------------------------------------
if [ "$eol" = lf ]; then
  printf 'A\n\nA->A\n' > in
  # Names and paths as long as the system takes: the temporary file must fit.
  long=$(printf 'r%.0s' $(seq 250))
  printf 'old\n' > "$long"
  if $tool in "$long" 2> stderr && cmp -s "$long" <(want_report) \
     && ! ls -A | grep -q '^\.fdpreserve\.'; then pass
  else fail 'a 250-byte report name' "$(cat stderr)"; fi
  rm -f "$long"
  deep=$work/deep
  while [ ${#deep} -lt 3800 ]; do deep=$deep/$(printf 'd%.0s' $(seq 200)); done
  mkdir -p "$deep"
  name=$(printf 'n%.0s' $(seq $((4090 - ${#deep} - 1))))
  printf 'old\n' > "$deep/$name"
  if $tool in "$deep/$name" 2> stderr && cmp -s "$deep/$name" <(want_report) \
     && [ "$(ls -A "$deep" | wc -l)" -eq 1 ]; then pass
  else fail 'a 4090-byte report path' "$(cat stderr)"; fi
  rm -rf "$work/deep"

  # A backslash is an ordinary byte here, under a linked directory too.
  mkdir -p real && rm -f linked && ln -s real linked
  printf 'old\n' > 'real/a\b'
  if $tool in 'linked/a\b' 2> stderr && cmp -s 'real/a\b' <(want_report) \
     && [ -L linked ] && [ "$(ls -A real)" = 'a\b' ]; then pass
  else fail 'a backslash in the report name' "$(ls -A real) $(cat stderr)"; fi

  # Descriptors are written through, at their offset and in their mode.
  printf 'earlier\n' > log
  $tool in /dev/stdout >> log 2> stderr
  { printf 'earlier\n'; want_report; } > want
  cmp -s log want && pass || fail '/dev/stdout appended to a log' "$(cat stderr)"
  (echo header; $tool in /dev/stdout; echo footer) > out 2> stderr
  { echo header; want_report; echo footer; } > want
  cmp -s out want && pass || fail 'header, /dev/stdout, footer' "$(cat stderr)"
  printf 'earlier\n' > log
  $tool in /dev/fd/3 3>> log 2> stderr
  { printf 'earlier\n'; want_report; } > want
  cmp -s log want && pass || fail '/dev/fd/3 opened for appending' "$(cat stderr)"
  (exec 3> gone.txt; rm gone.txt; $tool in /dev/fd/3) 2> stderr
  if [ $? -eq 0 ] && ! ls -A | grep -q 'gone'; then pass
  else fail 'a deleted file behind /dev/fd/3' "$(ls -A | grep gone) $(cat stderr)"; fi

  # A loop of links fails as the shell does, and the links stay.
  rm -f loop1 loop2 && ln -s loop2 loop1 && ln -s loop1 loop2
  error_case 'a loop of links' "cannot write 'loop1': Too many levels of symbolic links$" in loop1
  [ "$(readlink loop1)" = loop2 ] && [ "$(readlink loop2)" = loop1 ] && pass \
    || fail 'a loop of links' 'a link was replaced'

  # Concurrent runs on one report: always one complete report.
  printf 'A,B\n\nA->B\n' > in2
  { expected "A,B\n\nA->B\n\n\n$V"; } > want2
  torn=0
  for _ in $(seq 10); do
    $tool in shared & $tool in2 shared & wait
    cmp -s shared <(want_report) || cmp -s shared want2 || torn=$((torn + 1))
  done
  [ $torn -eq 0 ] && ! ls -A | grep -q '^\.fdpreserve\.' && pass \
    || fail 'concurrent runs' "$torn torn reports"
fi
}

section_mounts() {
printf 'A\n\nA->A\n' > in
# Root only: mounts.
if [ "$eol" = lf ] && [ "$(id -u)" -eq 0 ] && mkdir -p mnt \
   && mount -t tmpfs -o size=64k,nr_inodes=3 tmpfs mnt 2> /dev/null; then
  # A full inode table: no temporary file can be made, so the report is
  # rewritten in place.
  printf 'old\n' > mnt/report
  while touch "mnt/x$RANDOM" 2> /dev/null; do :; done
  if $tool in mnt/report 2> stderr && cmp -s mnt/report <(want_report); then pass
  else fail 'no free inode' "$(cat stderr)"; fi
  # A report larger than the space left: the former one stays.
  head -c 200000 /dev/zero | tr '\0' 'A' > big.in
  printf 'old\n' > mnt/report
  error_case 'no space for the report' "cannot write 'mnt/report': No space left on device$" big.in mnt/report
  cmp -s mnt/report <(printf 'old\n') && ! ls -A mnt | grep -q '^\.fdpreserve\.' \
    && pass || fail 'no space for the report' 'former report changed'
  umount mnt
  # A file mounted on its own cannot be replaced: it is rewritten.
  printf 'old\n' > bind.src; : > bind.target
  if mount --bind bind.src bind.target 2> /dev/null; then
    if $tool in bind.target 2> stderr && cmp -s bind.src <(want_report) \
       && ! ls -A | grep -q '^\.fdpreserve\.'; then pass
    else fail 'a file mounted on its own' "$(cat stderr)"; fi
    umount bind.target
  fi
  # Copy-on-write (btrfs): overwriting takes new space, which cannot be
  # secured. Without room for the new report twice (the overwrite, and a
  # put-back), the rewrite is refused before any byte; with it, it is done.
  if command -v mkfs.btrfs > /dev/null && grep -qw btrfs /proc/filesystems \
     && truncate -s 128M btrfs.img && mkfs.btrfs -q --mixed btrfs.img > /dev/null 2>&1 \
     && mkdir -p bmnt && mount -o loop btrfs.img bmnt 2> /dev/null; then
    head -c 3000000 /dev/urandom | base64 -w 100 > bmnt/report
    cp bmnt/report former.copy
    : > btarget
    mount --bind bmnt/report btarget
    dd if=/dev/zero of=bmnt/filler bs=1M 2> /dev/null; sync
    { printf 'A\n\n'; head -c 2000000 /dev/zero | tr '\0' 'A'; printf -- '->A\n'; } > bbig.in
    error_case 'btrfs nearly full' \
      "cannot write 'btarget': it cannot be replaced, and the rewrite in place that is left needs, on a copy-on-write file system, twice the new report's [0-9]+ bytes free, and [0-9]+ are$" \
      bbig.in btarget
    cmp -s btarget former.copy && [ -z "$(ls -A "$XDG_STATE_HOME/fdpreserve" 2> /dev/null)" ] \
      && pass || fail 'btrfs nearly full' 'the report changed, or a copy was left'
    rm -f bmnt/filler; sync
    if $tool bbig.in btarget 2> stderr && [ "$(tail -c 13 btarget | tr -d '\r')" = "fuggosegorzo" ] \
       && [ -z "$(ls -A "$XDG_STATE_HOME/fdpreserve")" ]; then pass
    else fail 'btrfs with room' "$(cat stderr)"; fi
    umount btarget; umount bmnt
  else
    echo "skipped: btrfs cases (need mkfs.btrfs and a loop device)"
  fi
else
  echo "skipped: mount cases (need root and tmpfs)"
fi
}

shift $(($# < 2 ? $# : 2))
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(reports command_line explanations errors same_file large failures permissions paths mounts summary)
for s in "${sections[@]}"; do
  cd "$work" || exit 1
  "section_$s"
done

printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
