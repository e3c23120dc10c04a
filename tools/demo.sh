#!/usr/bin/env bash
# Builds the launcher and starts it on the sample UI module:
#   tools/demo.sh [linux|windows-x64|windows-x86] [argument]...
# The Windows builds run under wine64; the i686 one, the product, through wine's 32-bit
# loader under qemu's i386 emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=linux
case "${1:-}" in linux|windows-x64|windows-x86) preset=$1; shift ;; esac
[ $# -gt 0 ] || set -- "hello world" "é"

tools/install-dependencies.sh
cmake --preset "$preset" --log-level=WARNING
cmake --build --preset "$preset" --target Vemora sample_ui_module

export WINEPREFIX=${WINEPREFIX:-$PWD/build/$preset/tests/wine-prefix}
tools/run-application.sh "build/$preset/app" "$@"
