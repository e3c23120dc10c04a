#!/usr/bin/env bash
# Builds every preset and makes its archive of the application:
#   build/<preset>/Vemora-1.0.0.1-<system>-<architecture>.{zip,tar.gz}
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
for preset in linux windows-x86 windows-x64; do
  cmake --workflow --preset "package-$preset"
done
ls build/*/Vemora-*.zip build/*/Vemora-*.tar.gz
