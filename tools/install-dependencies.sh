#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project needs, and lets
# wine start 32-bit Windows programs on this 64-bit machine.
set -euo pipefail

packages=(
  cmake ninja-build g++                                # the linux preset
  qtbase5-dev pkg-config                               # the benchmark's Qt module
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix  # the Windows presets
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  dpkg-dev debian-archive-keyring xz-utils make perl   # building the static Qt kits
  patch
  wine wine64                                          # running the x86_64 build
  wine32:i386 qemu-user                                # running the i686 build
  nsis                                                 # the setup programs
  python3 python3-pefile                               # the tests
  icoutils hyperfine time                              # the icon and the benchmark
)

sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)

# The 32-bit wine loader is an i386 program.
update=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  update=yes
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$update" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# This machine executes no 32-bit code, but qemu's i386 emulation runs the 32-bit wine
# loader. wine64 starts a 32-bit program by executing /usr/lib/wine/wine, so that path
# becomes a wrapper that runs the real loader, diverted to wine.i386, under qemu-i386.
loader=/usr/lib/wine/wine
if ! dpkg-divert --list "$loader" | grep -q "$loader.i386"; then
  $sudo dpkg-divert --local --rename --divert "$loader.i386" --add "$loader" >/dev/null
fi
wrapper='#!/bin/sh
# Runs wine'\''s 32-bit loader under qemu'\''s i386 emulation (Vemora'\''s tools/install-dependencies.sh).
WINELOADERNOEXEC=1 exec /usr/bin/qemu-i386 /usr/lib/wine/wine.i386 "$@"'
if [ "$(cat "$loader" 2>/dev/null)" != "$wrapper" ]; then
  printf '%s\n' "$wrapper" | $sudo tee "$loader" >/dev/null
  $sudo chmod 755 "$loader"
fi
