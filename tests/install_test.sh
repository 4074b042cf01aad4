#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks what lands where, and
# builds and runs a small project against the installed CMake package.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
for f in bin/fdpreserve include/fdpreserve.h share/man/man1/fdpreserve.1 \
         lib/cmake/fdpreserve/fdpreserveConfig.cmake; do
  [ -e "$work/prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
ls "$work"/prefix/lib*/libfdpreserve.a > /dev/null
cmake -S "$src/tests/find-package" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/consumer" > /dev/null
[ "$("$work/consumer/consumer")" = fuggosegorzo ]
printf 'A,B\n\nA->B\n' > "$work/in"
"$work/prefix/bin/fdpreserve" "$work/in" "$work/out"
[ "$(tail -n 1 "$work/out")" = fuggosegorzo ]
echo "3 passed, 0 failed"
