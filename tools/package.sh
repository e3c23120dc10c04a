#!/usr/bin/env bash
# Builds every preset and makes its packages of the application: for Windows a setup program,
# a Windows Installer package and a ZIP archive, for Linux a .tar.gz archive; each with its
# SHA-256 beside it.
#   build/<preset>/Vemora-<version>-<system>-<architecture>.{exe,msi,zip,tar.gz}[.sha256]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
for preset in linux windows-x86 windows-x64; do
  cmake --workflow --preset "package-$preset"
done
ls build/*/Vemora-*.exe build/*/Vemora-*.msi build/*/Vemora-*.zip build/*/Vemora-*.tar.gz
