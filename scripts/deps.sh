#!/usr/bin/env bash
# Installs through apt what the build and the tests need and is not yet on the machine.
set -euo pipefail
usage="usage: scripts/deps.sh
Installs through apt what the build and the tests need and is not yet on the machine."
case "${1:-}" in
  --help|-h) echo "$usage"; exit 0 ;;
esac
if [ $# -gt 0 ]; then
  case "$1" in
    -?*) printf 'deps: unknown option %s\n%s\n' "$1" "$usage" >&2 ;;
    *) printf 'deps: takes no arguments: %s\n%s\n' "$1" "$usage" >&2 ;;
  esac
  exit 2
fi
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev googletest
          libbenchmark-dev clang libclang-rt-14-dev lld qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins fonts-dejavu-core
          xvfb libqpdf-dev libxlsxwriter-dev libminizip-dev poppler-utils qt6-svg-dev breeze-icon-theme
          xdotool libxcb1-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
