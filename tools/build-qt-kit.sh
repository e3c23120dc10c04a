#!/usr/bin/env bash
# Builds a static Qt Core kit from Debian's Qt source package, for a MinGW target or for
# this machine itself.
#
#   tools/build-qt-kit.sh <i686-w64-mingw32|x86_64-w64-mingw32|x86_64-linux-gnu> [kit-root]
#
# The kit lands in <kit-root>/qt5-static-<target> (default kit-root:
# $VEMORA_QT_KITS, else ~/.cache/vemora-qt-kits) and is reused when its stamp says it
# was built from the same recipe. The system's apt configuration is never touched: the
# source package is fetched with a private source list and state directory.
set -euo pipefail

target=${1:?usage: build-qt-kit.sh <i686-w64-mingw32|x86_64-w64-mingw32|x86_64-linux-gnu> [kit-root]}
kit_root=${2:-${VEMORA_QT_KITS:-$HOME/.cache/vemora-qt-kits}}
prefix=$kit_root/qt5-static-$target
work=$kit_root/work
# The source package, by Debian's whole version: another revision is another Qt.
qt_source_package=qtbase-opensource-src
qt_source_version=5.15.8+dfsg-11+deb12u3
# Our patches to Qt, applied to the source of every kit.
patches=("$(cd "$(dirname "$0")" && pwd)"/qt-kit-patches/*.patch)
patches_sum=$(cat "${patches[@]}" | sha256sum | cut -c 1-16)
src=$work/qtbase-patched-$patches_sum
build=$work/build-$target
# Parts of Qt Core the launcher never reaches. Leaving them out keeps them out of the
# static image even where a static initialiser or a virtual table would drag them in.
# QSettings is reached, but only to look for a qt.conf, which a program with no
# QCoreApplication and no resources never has; the look-up set up the system locale.
unused_features=(
  animation big_codecs codecs commandlineparser concatenatetablesproxymodel
  datetimeparser easingcurve filesystemwatcher hijricalendar identityproxymodel
  islamiccivilcalendar itemmodel jalalicalendar mimetype mimetype-database process
  proxymodel qeventtransition regularexpression settings sharedmemory sortfilterproxymodel
  statemachine stringlistmodel systemsemaphore timezone topleveldomain translation
  transposeproxymodel xmlstream xmlstreamreader xmlstreamwriter
)

case "$target" in
  *-w64-mingw32)
    # GNU ld for Windows keeps every function that has unwind information (the unwind
    # tables refer to them all), so --gc-sections can drop nothing of a library built with
    # them. Qt Core for Windows is built without exceptions and unwind tables, as most of Qt
    # is, so that a program's link keeps only what it reaches.
    target_options=(-xplatform win32-g++ -device-option CROSS_COMPILE="$target-" -static-runtime)
    target_qmake_options=('equals(MODULE, core): CONFIG += exceptions_off'
                          'equals(MODULE, core): QMAKE_CFLAGS += -fno-asynchronous-unwind-tables'
                          'equals(MODULE, core): QMAKE_CXXFLAGS += -fno-asynchronous-unwind-tables') ;;
  "$(gcc -dumpmachine)")
    # Without text codecs Qt converts local 8-bit text as Latin-1, which carries every byte
    # of a path, a variable or a message pattern through unchanged; with them, the first
    # message sets the C locale from the environment (setlocale) and builds the codecs.
    target_options=(-platform linux-g++ -no-glib -no-zstd -no-journald -no-syslog
                    -no-feature-textcodec)
    target_qmake_options=() ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
# Relocatable, so that Qt's prefix, where it looks for qtlogging.ini, is the running
# program's directory (see the patches) rather than this machine's kit directory.
configure_options=(
  "${target_options[@]}"
  -static -release -opensource -confirm-license -feature-relocatable
  -nomake examples -nomake tests -no-gui -no-widgets -no-dbus -no-opengl
  -no-icu -no-openssl -qt-zlib -qt-doubleconversion -optimize-size -gc-binaries
  "${unused_features[@]/#/-no-feature-}"
)
# Source file names in the library (assertion messages) name no directory of this machine.
# Each flag is quoted for qmake, which keeps a kit directory with spaces in one word.
file_prefix_maps="\"-ffile-prefix-map=$src=qtbase\" \"-ffile-prefix-map=$build=qtbase-build\""
qmake_options=(-after "QMAKE_CFLAGS += $file_prefix_maps" "QMAKE_CXXFLAGS += $file_prefix_maps"
               "${target_qmake_options[@]}")

# The kit is rebuilt only when the recipe, what configure and qmake are given, changes.
recipe="$qt_source_package $qt_source_version patches $patches_sum ${configure_options[*]} ${qmake_options[*]}"
kit_is_current() { [ "$(cat "$prefix/.recipe" 2>/dev/null)" = "$recipe" ]; }
if kit_is_current; then
  echo "Qt kit up to date: $prefix"
  exit 0
fi

# One build at a time in the shared work directory: a second configure waits here, and
# then finds its kit built if the first one built it.
mkdir -p "$work"
exec {lock}>"$work/.lock"
flock "$lock"
if kit_is_current; then
  echo "Qt kit up to date: $prefix"
  exit 0
fi

# 1. Debian's qtbase source package, downloaded once, unpacked with our patches applied and
# shared by every target.
dsc=$work/${qt_source_package}_${qt_source_version#*:}.dsc
if [ ! -e "$dsc" ]; then
  apt_dir=$work/apt
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat > "$apt_dir/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq "$qt_source_package=$qt_source_version")
fi
if [ ! -e "$src/.patched" ]; then
  rm -rf "$src"
  dpkg-source -x "$dsc" "$src" >/dev/null
  for patch in "${patches[@]}"; do patch -d "$src" -p1 --quiet < "$patch"; done
  touch "$src/.patched"
fi

# 2. MinGW compilers under the names Qt's mkspec expects, pointing at the -posix variants.
if [[ $target == *-w64-mingw32 ]]; then
  tools=$work/tools-$target
  mkdir -p "$tools"
  for t in gcc g++; do ln -sf "$(command -v "$target-$t-posix")" "$tools/$target-$t"; done
  export PATH=$tools:$PATH
fi

# 3. Configure and build only what the kit needs: corelib, moc, rcc, qmake.
rm -rf "$build" "$prefix"
mkdir -p "$build"
cd "$build"
export MAKEFLAGS=-j$(nproc)  # configure builds qmake first
"$src/configure" -prefix "$prefix" "${configure_options[@]}" -silent
bin/qmake -o src/Makefile "$src/src/src.pro" "${qmake_options[@]}"
make -C src sub-corelib sub-rcc
make -C src/corelib install
make -C src/tools/moc install
make -C src/tools/rcc install
install -m 755 bin/qmake "$prefix/bin/qmake"
make install_mkspecs
echo "$recipe" > "$prefix/.recipe"
echo "Qt kit built: $prefix"
