#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project needs.
set -euo pipefail

packages=(
  cmake ninja-build g++                                # the linux preset
  qtbase5-dev pkg-config                               # the benchmark's Qt module
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix  # the Windows presets
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  dpkg-dev debian-archive-keyring xz-utils make perl   # building the static Qt kits
  wine wine64                                          # running the x86_64 build
  python3 python3-pefile                               # the tests
  icoutils hyperfine time                              # the icon and the benchmark
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
