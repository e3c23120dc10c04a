#!/usr/bin/env bash
# Builds the launcher and starts it on the sample UI module:
#   tools/demo.sh [linux|windows-x64|windows-x86] [--ui] [argument]...
# The Windows builds run under wine64; the i686 one, the product, through wine's 32-bit
# loader under qemu's i386 emulation. With --ui it starts the sample UI module with a window
# instead (sample-ui-window/), built against the build's module kit and a Qt with Widgets
# (Debian's on Linux, the Qt GUI kit for MinGW for windows-x86), on the display in $DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=linux
case "${1:-}" in linux|windows-x64|windows-x86) preset=$1; shift ;; esac
ui=false
if [ "${1:-}" = --ui ]; then
  ui=true
  shift
fi
[ $# -gt 0 ] || set -- "hello world" "é"

tools/install-dependencies.sh
cmake --preset "$preset" --log-level=WARNING
cmake --build --preset "$preset" --target Vemora sample_ui_module

export WINEPREFIX=${WINEPREFIX:-$PWD/build/$preset/tests/wine-prefix}
if ! $ui; then
  tools/run-application.sh "build/$preset/app" "$@"
  exit
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "demo.sh --ui: no display (\$DISPLAY is empty); tools/screenshot-ui.py takes a picture on a display of its own" >&2
  exit 2
fi
build=build/$preset/ui-window
cmake --install "build/$preset" --component module-kit --prefix "$build/kit" >/dev/null
configure=(-S sample-ui-window -B "$build" -G Ninja --log-level=WARNING)
case "$preset" in
  linux) configure+=("-DCMAKE_PREFIX_PATH=$PWD/$build/kit") ;;
  windows-x86) tools/build-qt-kit.sh --gui i686-w64-mingw32 >/dev/null  # about 15 minutes, the first time
               configure+=("-DCMAKE_PREFIX_PATH=$PWD/$build/kit;${VEMORA_QT_KITS:-$HOME/.cache/vemora-qt-kits}/qt5-gui-i686-w64-mingw32"
                           --toolchain "$PWD/$build/kit/share/vemora/toolchain.cmake") ;;
  *) echo "demo.sh --ui: the Qt GUI kit is built for windows-x86 (the product) and linux only" >&2; exit 2 ;;
esac
cmake "${configure[@]}"
cmake --build "$build"
tools/run-application.sh "$build/sample_ui_window-application" "$@"
