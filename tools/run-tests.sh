#!/usr/bin/env bash
# Builds all three presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh

# On a fresh machine the Qt kits (tools/build-qt-kit.sh) take most of the run: about half an
# hour of both processors. They build in the background, at low priority, in the order the
# presets below need them, and so use what the tests leave of the processors; a preset's
# configure waits for the kit being built and finds it built. Where they are built already,
# this takes seconds.
mkdir -p build
kits_log=build/qt-kits.log
setsid bash -c 'for kit in x86_64-w64-mingw32 i686-w64-mingw32 "--gui i686-w64-mingw32" x86_64-linux-gnu; do
                  nice tools/build-qt-kit.sh $kit || exit
                done' > "$kits_log" 2>&1 &
kits=$!
trap 'kill -- -$kits 2>/dev/null || true' EXIT

for preset in windows-x64 windows-x86 linux; do
  cmake --workflow --preset "$preset"
done
if ! wait "$kits"; then
  cat "$kits_log" >&2
  exit 1
fi
