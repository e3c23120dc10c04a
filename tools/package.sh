#!/usr/bin/env bash
# Builds every preset and makes its packages of the application: for Windows a setup program
# and a ZIP archive, for Linux a .tar.gz archive.
#   build/<preset>/Vemora-1.0.0.1-<system>-<architecture>.{exe,zip,tar.gz}
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
for preset in linux windows-x86 windows-x64; do
  cmake --workflow --preset "package-$preset"
done
ls build/*/Vemora-*.exe build/*/Vemora-*.zip build/*/Vemora-*.tar.gz
