#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where missing:
# cmake, ninja-build, g++, make, libgtest-dev and nlohmann-json3-dev always, plus any named on the
# command line.
set -euo pipefail
need=()
for pkg in cmake ninja-build g++ make libgtest-dev nlohmann-json3-dev "$@"; do
  dpkg -s "$pkg" > /dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi
