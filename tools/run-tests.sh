#!/usr/bin/env bash
# Builds all three presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
for preset in linux windows-x64 windows-x86; do
  cmake --workflow --preset "$preset"
done
