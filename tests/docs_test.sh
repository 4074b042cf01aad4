#!/usr/bin/env bash
# The documented examples against the tool: every command shown in the
# README ("$ fdpreserve ..."), run on its input (a file of examples/, or the
# one its comment spells out: "# A,B / A,C / / A->B" is three lines and an
# empty one), must print the lines shown under it, where "..." stands for
# lines left out; the README's input and report; the man page's example.
# usage: docs_test.sh FDPRESERVE README MAN_PAGE EXAMPLES_DIR
set -u
tool=$(realpath "$1") readme=$2 man=$3 examples=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$examples" "$work/examples"
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  printf 'FAIL %s\n%s\n' "$1" "$2"
}

# Whether the lines of got hold those of want in order: each run of lines
# between "..." lines consecutively, the first at the start and the last at
# the end unless a "..." stands before or after it.
matches() {
  awk -v want="$1" '
    BEGIN { while ((getline line < want) > 0) w[++m] = line }
    { g[++k] = $0 }
    END {
      pos = 1; i = 1
      while (i <= m) {
        if (w[i] == "...") { gap = 1; i++; continue }
        j = i; while (j <= m && w[j] != "...") j++
        len = j - i; found = 0
        for (at = pos; at + len - 1 <= k; at++) {
          ok = 1
          for (t = 0; t < len; t++) if (g[at + t] != w[i + t]) { ok = 0; break }
          if (ok) { found = 1; break }
          if (!gap) break
        }
        if (!found) exit 1
        pos = at + len; i = j; gap = 0
      }
      if (m > 0 && w[m] != "..." && pos != k + 1) exit 1
    }' "$2"
}

# The commands of the README's code blocks, each with the lines under it.
awk -v dir="$work" '
  /^```/ { block = !block; cmd = ""; next }
  block && /^\$ fdpreserve / {
    n++; cmd = dir "/cmd." n; want = dir "/want." n
    print substr($0, 3) > cmd; close(cmd); printf "" > want; next
  }
  block && cmd != "" { print >> want }
' "$readme"
shopt -s nullglob
for cmd in "$work"/cmd.*; do
  n=${cmd##*.}
  line=$(cat "$cmd")
  args=${line%%#*}
  comment=
  [ "$line" != "$args" ] && comment=${line#*# }
  # "# exits N": the status the command ends with (its messages on stderr
  # then are not checked); anything else describes the input.
  status=0
  case $comment in exits\ *) status=${comment#exits }; comment= ;; esac
  read -r -a words <<< "$args"
  input=${words[${#words[@]} - 2]}
  if [ -n "$comment" ]; then
    printf '%s\n' "$comment" | sed -E 's# ?/ ?#\n#g' > "$work/$input"
  fi
  (cd "$work" && "$tool" "${words[@]:1}" > "$work/got.$n" 2> "$work/err.$n")
  rc=$?
  if [ $rc -eq "$status" ] && { [ "$status" -ne 0 ] || [ ! -s "$work/err.$n" ]; } \
     && matches "$work/want.$n" "$work/got.$n"; then pass
  else fail "README: $line" "exit $rc; printed:
$(cat "$work/got.$n" "$work/err.$n")"; fi
done

# The README's JSON document: what --json prints for the input of its first
# command.
first=$(cat "$work/cmd.1")
first=${first%%#*}
read -r -a words <<< "$first"
awk '/^```json/ { inside = 1; next } inside && /^```/ { exit } inside' "$readme" > "$work/want.json"
if (cd "$work" && "$tool" --json "${words[${#words[@]} - 2]}" json.rep > got.json) \
   && [ -s "$work/want.json" ] && cmp -s "$work/got.json" "$work/want.json"; then pass
else fail "README: the JSON document" "$(cat "$work/got.json")"; fi

# The README's input and the report it shows for it.
block_after() {
  awk -v heading="$1" '
    $0 == heading { seen = 1; next }
    seen && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$readme"
}
block_after '## Input' > "$work/input.txt"
block_after '## Report' > "$work/want.report"
if "$tool" "$work/input.txt" "$work/got.report" && cmp -s "$work/got.report" "$work/want.report"; then pass
else fail "README: the report of the input" "$(cat "$work/got.report")"; fi

# The man page's example: the input between .nf and .fi, its report the
# input, an empty line (the echo's last), the separator and the verdict.
# Then what --normal-forms prints for it, the next block.
sed -n '/^\.SH EXAMPLES/,/^\.SH SEE ALSO/p' "$man" \
  | awk '/^\.nf/ { n++; on = 1; next } /^\.fi/ { on = 0; next } on { print n "\t" $0 }' \
  | sed -e 's/\\-/-/g' > "$work/man-blocks"
sed -n 's/^1\t//p' "$work/man-blocks" > "$work/design.txt"
sed -n 's/^2\t//p' "$work/man-blocks" > "$work/forms.want"
if "$tool" --normal-forms "$work/design.txt" "$work/got.forms" > "$work/forms.got" \
   && [ -s "$work/forms.want" ] && cmp -s "$work/forms.got" "$work/forms.want"; then pass
else fail "man page: the example with --normal-forms" "$(diff "$work/forms.want" "$work/forms.got")"; fi
for case in 'B,C|fuggosegorzo' 'A,C|nem fuggosegorzo'; do
  sed "2s/.*/${case%%|*}/" "$work/design.txt" > "$work/case.txt"
  { cat "$work/case.txt"; printf '\n\n%s\n' "${case#*|}"; } > "$work/want.case"
  if [ "$(wc -l < "$work/design.txt")" -eq 5 ] && "$tool" "$work/case.txt" "$work/got.case" \
     && cmp -s "$work/got.case" "$work/want.case"; then pass
  else fail "man page: the example with A,B and ${case%%|*}" "$(cat "$work/got.case")"; fi
done

# Every option of --help in the man page, the README and the list that a
# mistyped option gets, and no other there.
options=$("$tool" --help | grep -oE '^  (-[a-z0-9], )?--[a-z]+' | grep -oE -- '--[a-z]+' | sort)
listed=$("$tool" --nosuchoption in out 2>&1 | grep 'unknown option' | grep -oE -- '--[a-z]+' \
  | grep -vx -- '--nosuchoption' | sort)
for option in $options; do
  man_form=$(printf '%s' "$option" | sed 's/-/\\-/g')
  if grep -qF -- "$man_form" "$man" && grep -qF -- "$option" "$readme"; then pass
  else fail "$option" "missing from the man page or the README"; fi
done
if [ -n "$options" ] && [ "$options" = "$listed" ]; then pass
else fail "the options a mistyped one is told" "$listed"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
