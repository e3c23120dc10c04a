#!/usr/bin/env bash
# Builds all three presets and runs every test. Every preset runs, even when one before it
# failed; the run ends with one line for each preset and one for all, and fails when any
# preset did.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh

# On a fresh machine the Qt kits (tools/build-qt-kit.sh) take most of the run: about an hour
# of two processors. They build in the background, at low priority, in the order the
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

summary=()
failed=0
passed_in_all=0
failed_in_all=0
for preset in windows-x64 windows-x86 linux; do
  log=build/$preset-workflow.log
  started=$SECONDS
  if cmake --workflow --preset "$preset" 2>&1 | tee "$log"; then
    outcome=passed
  else
    outcome=FAILED
    failed=1
  fi
  # ctest's own count: "N% tests passed, F tests failed out of T".
  if counts=$(grep -oE '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1) && [ -n "$counts" ]; then
    read -r failures _ _ _ _ total <<< "$counts"
    passed_in_all=$((passed_in_all + total - failures))
    failed_in_all=$((failed_in_all + failures))
    summary+=("$preset: $((total - failures)) passed, $failures failed ($outcome in $((SECONDS - started)) s)")
  else
    summary+=("$preset: $outcome before its tests ran, in $((SECONDS - started)) s; see $log")
    failed_in_all=$((failed_in_all + 1))  # the preset counts as one failure
  fi
done
if ! wait "$kits"; then
  cat "$kits_log" >&2
  summary+=("Qt kits: FAILED; see $kits_log")
  failed=1
  failed_in_all=$((failed_in_all + 1))
fi

echo
printf '%s\n' "${summary[@]}"
echo "total: $passed_in_all passed, $failed_in_all failed"
exit $failed
