#!/usr/bin/env bash
# Builds the Debian package, checks its contents and unpacks it into a
# scratch root, where the tool must run.
# usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" > /dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" > "$work/contents"
for f in ./usr/bin/fdpreserve ./usr/share/man/man1/fdpreserve.1 ./usr/include/fdpreserve.h; do
  grep -q " $f\$" "$work/contents" || { echo "FAIL: $f not in the package"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = fdpreserve ]
dpkg -x "$deb" "$work/root"
printf 'A,B\nA,C\n\nA->B\nB->C\n' > "$work/in"
"$work/root/usr/bin/fdpreserve" "$work/in" "$work/report"
[ "$(tail -n 1 "$work/report")" = "nem fuggosegorzo" ]
echo "3 passed, 0 failed"
