#!/usr/bin/env bash
# Builds a Qt kit from Debian's Qt source package: a static Qt Core, for a MinGW target or
# for this machine itself (the launcher's), or with --gui a shared Qt for a MinGW target (a UI
# module's): Core, Gui, Widgets, Network, PrintSupport, Sql, Concurrent, Xml, Test and, from
# Debian's Qt SVG source package, Svg, with their plugins (the windows platform, the Windows
# styles, the image formats with JPEG and SVG, the SVG icon engine, Windows print support,
# SQLite, built from Debian's SQLite source package, and the network bearers), Qt's
# translations (Debian's qttranslations5-l10n) and a package of Qt's Linguist tools that are
# the build machine's (Debian's qttools5-dev-tools and qttools5-dev, of the same Qt).
#
#   tools/build-qt-kit.sh [--gui] <i686-w64-mingw32|x86_64-w64-mingw32|x86_64-linux-gnu> [kit-root]
#
# The kit lands in <kit-root>/qt5-static-<target> (with --gui, qt5-gui-<target>; default
# kit-root: $VEMORA_QT_KITS, else ~/.cache/vemora-qt-kits) and is reused when its stamp says
# it was built from the same recipe, which names the revision of Debian's source package
# (the newest that the machine's Debian sources offer, tools/fetch-qt-source.sh), our
# patches, the compilers' versions, the options and what is built: a new revision, a new
# compiler or another part builds a new kit.
set -euo pipefail

usage="usage: build-qt-kit.sh [--gui] <i686-w64-mingw32|x86_64-w64-mingw32|x86_64-linux-gnu> [kit-root]"
kind=static
if [ "${1:-}" = --gui ]; then
  kind=gui
  shift
fi
target=${1:?$usage}
kit_root=${2:-${VEMORA_QT_KITS:-$HOME/.cache/vemora-qt-kits}}
prefix=$kit_root/qt5-$kind-$target
work=$kit_root/work
tools_dir=$(cd "$(dirname "$0")" && pwd)
# Our patches to Qt, applied to the source of every kit, and for a GUI kit those to parts of
# Qt that only a GUI kit builds (qt-kit-patches/gui/).
patches=("$tools_dir"/qt-kit-patches/*.patch)
[ "$kind" = static ] || patches+=("$tools_dir"/qt-kit-patches/gui/*.patch)
patches_sum=$(cat "${patches[@]}" | sha256sum | cut -c 1-16)
# The static kits' build directory keeps its name: it is part of their recipe.
build=$work/build-$target
[ "$kind" = static ] || build=$work/build-$kind-$target

# 1. Debian's qtbase source package, its newest revision, downloaded once; unpacked below
# with our patches applied, and shared by every target of the same patches.
source_line=$("$tools_dir/fetch-qt-source.sh" "$work")
read -r qt_source_version dsc <<< "$source_line"
qt_source="qtbase-opensource-src $qt_source_version"
src=$work/qtbase-$qt_source_version-patched-$patches_sum
# A GUI kit's other sources: Qt SVG of the same Qt, and SQLite for Qt SQL's driver (Debian's
# Qt source has none bundled).
if [ "$kind" = gui ]; then
  svg_line=$("$tools_dir/fetch-qt-source.sh" "$work" qtsvg-opensource-src 5.15.8)
  read -r svg_source_version svg_dsc <<< "$svg_line"
  sqlite_line=$("$tools_dir/fetch-qt-source.sh" "$work" sqlite3 3.40.1)
  read -r sqlite_source_version sqlite_dsc <<< "$sqlite_line"
  qt_source+=" qtsvg-opensource-src $svg_source_version sqlite3 $sqlite_source_version"
  svg_src=$work/qtsvg-$svg_source_version
  sqlite_src=$work/sqlite3-$sqlite_source_version
  # Qt's own translations of the same Qt, as Debian ships them.
  translations=/usr/share/qt5/translations
  translations_version=$(dpkg-query -W -f '${Version}' qttranslations5-l10n 2>/dev/null) ||
    { echo "build-qt-kit.sh: a Qt GUI kit takes Qt's translations from Debian's qttranslations5-l10n; install it" >&2; exit 1; }
  qt_source+=" qttranslations5-l10n $translations_version"
  # Qt's Linguist tools (lrelease, lupdate, lconvert and their CMake package) run on the build
  # machine: Debian's of the same Qt, which the kit's package of them loads and the kit's bin
  # links to (where qmake's projects run them from).
  linguist_package=/usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools
  linguist_version=$(dpkg-query -W -f '${Version}' qttools5-dev 2>/dev/null) &&
    linguist_tools_version=$(dpkg-query -W -f '${Version}' qttools5-dev-tools 2>/dev/null) ||
    { echo "build-qt-kit.sh: a Qt GUI kit takes Qt's Linguist tools from Debian's qttools5-dev and qttools5-dev-tools; install them" >&2; exit 1; }
  for version in "$linguist_version" "$linguist_tools_version"; do
    [[ $version == "${qt_source_version%%+*}"-* ]] ||
      { echo "build-qt-kit.sh: Debian's Linguist tools are of Qt $version, the kit's Qt is $qt_source_version" >&2; exit 1; }
  done
  qt_source+=" qttools5-dev $linguist_version qttools5-dev-tools $linguist_tools_version"
fi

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
case "$kind-$target" in
  static-*)
    configure_options=(
      "${target_options[@]}"
      -static -release -opensource -confirm-license -feature-relocatable
      -nomake examples -nomake tests -no-gui -no-widgets -no-dbus -no-opengl
      -no-icu -no-openssl -qt-zlib -qt-doubleconversion -optimize-size -gc-binaries
      "${unused_features[@]/#/-no-feature-}"
    ) ;;
  gui-*-w64-mingw32)
    # The DLLs share the toolchain's C and C++ runtimes (libgcc_s, libstdc++, libwinpthread),
    # as the usual Qt for MinGW does: one C++ runtime in the process, so that an exception
    # thrown in one DLL is caught in another (on i686, with DWARF-2 unwinding, it cannot
    # leave a DLL that has a runtime of its own) and memory goes back to the heap it came
    # from. vemora_deploy_qt puts the runtime DLLs into bin with the rest. TLS is Windows'
    # own (Schannel): certificates are checked against the system's certificate store, and
    # no TLS library is loaded but the system's. Debian's source lacks wintab.h, which the
    # windows platform plugin needs for tablet events.
    configure_options=(
      -xplatform win32-g++ -device-option CROSS_COMPILE="$target-"
      -shared -release -opensource -confirm-license -feature-relocatable
      -nomake examples -nomake tests -no-dbus -no-opengl -no-icu -no-openssl -schannel
      -qt-zlib -qt-doubleconversion -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-pcre -no-freetype
      -sql-sqlite -qt-sqlite -no-sql-db2 -no-sql-ibase -no-sql-mysql -no-sql-oci -no-sql-odbc
      -no-sql-psql -no-sql-sqlite2 -no-sql-tds
      -no-feature-tabletevent -optimize-size
    )
    # Qt Network's Schannel back end names Windows' import libraries as they are spelt on
    # Windows; MinGW's are lower-case, which a case-sensitive file system tells apart.
    target_qmake_options=('equals(MODULE, network): LIBS_PRIVATE -= -lSecur32 -lCrypt32'
                          'equals(MODULE, network): LIBS_PRIVATE += -lsecur32 -lcrypt32') ;;
  *) echo "build-qt-kit.sh: a Qt GUI kit is for a MinGW target; on Linux, modules use the system's Qt" >&2; exit 2 ;;
esac
# Source file names in the library (assertion messages) name no directory of this machine.
# Each flag is quoted for qmake, which keeps a kit directory with spaces in one word.
file_prefix_maps="\"-ffile-prefix-map=$src=qtbase\" \"-ffile-prefix-map=$build=qtbase-build\""
[ "$kind" = static ] || file_prefix_maps+=" \"-ffile-prefix-map=$svg_src=qtsvg\" \"-ffile-prefix-map=$sqlite_src=sqlite3\""
qmake_options=(-after "QMAKE_CFLAGS += $file_prefix_maps" "QMAKE_CXXFLAGS += $file_prefix_maps"
               "${target_qmake_options[@]}")

# What is built: Qt Core (for a GUI kit, the modules above and their platform support), the
# host tools, and for a GUI kit the plugins.
if [ "$kind" = static ]; then
  make_targets=(sub-corelib sub-rcc)
  plugin_targets=()
  installed_parts=(corelib)
else
  # (sub-zlib: the headers of Qt's zlib, which Qt SVG builds with.)
  make_targets=(sub-corelib sub-gui sub-widgets sub-platformsupport sub-3rdparty-libjpeg sub-network sub-printsupport sub-sql
                sub-concurrent sub-xml sub-testlib sub-zlib sub-rcc sub-uic)
  plugin_targets=(sub-platforms sub-styles sub-imageformats sub-printsupport sub-sqldrivers sub-bearer)
  installed_parts=(corelib gui widgets platformsupport network printsupport sql concurrent xml testlib tools/uic
                   "${plugin_targets[@]/#sub-/plugins/}")
fi

# The compilers, by the version of the Debian package that installed them (else their own
# word): a new compiler builds a new kit.
compiler_version() {
  local path package
  path=$(readlink -f "$(command -v "$1")")
  package=$(dpkg -S "$path" 2>/dev/null | cut -d: -f1 | head -n 1) || true
  if [ -n "$package" ]; then
    echo "$1=$package:$(dpkg-query -W -f '${Version}' "$package")"
  else
    echo "$1=$("$1" -dumpfullversion)"
  fi
}
compilers=("$(compiler_version g++)")
[[ $target != *-w64-mingw32 ]] || compilers+=("$(compiler_version "$target-g++-posix")")

# The kit is rebuilt only when the recipe changes: the source, our patches, the compilers,
# what configure and qmake are given and what is built.
recipe="$qt_source patches $patches_sum compilers ${compilers[*]} ${configure_options[*]} ${qmake_options[*]}"
recipe+=" make ${make_targets[*]} ${plugin_targets[*]}"
kit_is_current() { [ "$(cat "$prefix/.recipe" 2>/dev/null)" = "$recipe" ]; }
if kit_is_current; then
  echo "Qt kit up to date: $prefix ($qt_source)"
  exit 0
fi

# One build at a time in the shared work directory: a second configure waits here, and
# then finds its kit built if the first one built it.
exec {lock}>"$work/.lock"
if ! flock --nonblock "$lock"; then
  echo "Waiting for another Qt kit build in $work"
  flock "$lock"
fi
if kit_is_current; then
  echo "Qt kit up to date: $prefix ($qt_source)"
  exit 0
fi
echo "Building the Qt kit $prefix from $qt_source"
if [ -f "$prefix/.recipe" ]; then
  echo "  (its recipe changed:"
  diff <(tr ' ' '\n' < "$prefix/.recipe") <(tr ' ' '\n' <<< "$recipe") | grep '^[<>]' | head -n 6 || true
  echo "  )"
fi

# 2. The source, with our patches applied.
if [ ! -e "$src/.patched" ]; then
  rm -rf "$src"
  dpkg-source -x "$dsc" "$src" >/dev/null
  for patch in "${patches[@]}"; do
    if ! patch -d "$src" -p1 --quiet --batch < "$patch" >&2; then
      echo "build-qt-kit.sh: our patch ${patch##*/} does not apply to $qt_source; it needs updating for that revision" >&2
      exit 1
    fi
  done
  touch "$src/.patched"
fi

# A GUI kit's Qt SVG source, and SQLite's, made into the single file Qt's driver builds from
# (SQLite's own build writes it; its generators are Tcl scripts).
if [ "$kind" = gui ]; then
  if [ ! -e "$svg_src/.unpacked" ]; then
    rm -rf "$svg_src"
    dpkg-source -x "$svg_dsc" "$svg_src" >/dev/null
    touch "$svg_src/.unpacked"
  fi
  if [ ! -e "$sqlite_src/.amalgamated" ]; then
    rm -rf "$sqlite_src"
    dpkg-source -x "$sqlite_dsc" "$sqlite_src" >/dev/null
    mkdir "$sqlite_src/amalgamation"
    (cd "$sqlite_src/amalgamation" && ../configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
    touch "$sqlite_src/.amalgamated"
  fi
  mkdir -p "$src/src/3rdparty/sqlite"
  cp "$sqlite_src/amalgamation/sqlite3.c" "$sqlite_src/amalgamation/sqlite3.h" "$src/src/3rdparty/sqlite/"
fi

# 3. MinGW compilers under the names Qt's mkspec expects, pointing at the -posix variants.
if [[ $target == *-w64-mingw32 ]]; then
  tools=$work/tools-$target
  mkdir -p "$tools"
  for t in gcc g++; do ln -sf "$(command -v "$target-$t-posix")" "$tools/$target-$t"; done
  export PATH=$tools:$PATH
fi

# 4. Configure and build only what the kit needs: corelib (with gui and widgets, their
# platform support, and the platform, style and image-format plugins for a GUI kit), moc,
# rcc (and uic), qmake.
rm -rf "$build" "$prefix"
mkdir -p "$build"
cd "$build"
export MAKEFLAGS=-j$(nproc)  # configure builds qmake first
"$src/configure" -prefix "$prefix" "${configure_options[@]}" -silent
bin/qmake -o src/Makefile "$src/src/src.pro" "${qmake_options[@]}"
make -C src "${make_targets[@]}"
# The plugins' makefiles only once the libraries are built: made beside them, qmake_all and
# the libraries' own targets write the same third-party makefiles at the same time.
if [ ${#plugin_targets[@]} -gt 0 ]; then
  make -C src sub-plugins-qmake_all
  make -C src/plugins "${plugin_targets[@]}"
fi
for part in "${installed_parts[@]}"; do
  make -C "src/$part" install
done
[ "$kind" = static ] || make -C src/corelib -f Makefile.qtzlib install
make -C src/tools/moc install
make -C src/tools/rcc install
install -m 755 bin/qmake "$prefix/bin/qmake"
# Its paths, relative to the kit wherever it lies (the build's qmake has them from its
# build tree's qt.conf).
host_spec=$(sed -n 's/^HostSpec=//p' bin/qt.conf)
target_spec=$(sed -n 's/^TargetSpec=//p' bin/qt.conf)
printf '[Paths]\nPrefix=..\nHostPrefix=..\nSysroot=\nSysrootifyPrefix=false\nTargetSpec=%s\nHostSpec=%s\n' \
  "$target_spec" "$host_spec" > "$prefix/bin/qt.conf"
make install_mkspecs
if [ "$kind" = gui ]; then
  # Qt SVG, built with the kit's own qmake, as an add-on module is.
  mkdir -p "$build/qtsvg"
  (cd "$build/qtsvg" && "$prefix/bin/qmake" "$svg_src/qtsvg.pro" "${qmake_options[@]}" && make && make install)
  mkdir -p "$prefix/translations"
  cp "$translations"/qtbase_*.qm "$prefix/translations/"
  # Qt's catalogues of all its modules, qt_<language>.qm, which applications load, and the
  # modules' catalogues that Debian's refer to: Qt loads one only with every one of those
  # (vemora_deploy_qt deploys them together, and stops where one is missing).
  for catalogue in "$translations"/qt_*.qm; do
    case ${catalogue##*/} in qt_help_*) continue ;; esac
    cp "$catalogue" "$prefix/translations/"
  done
  cp "$translations"/qtscript_*.qm "$translations"/qtmultimedia_*.qm "$translations"/qtxmlpatterns_*.qm \
    "$prefix/translations/"
  # Qt's Linguist tools, the build machine's: in the kit's bin, and through a package of the
  # kit's own beside its other Qt packages (find_package(Qt5 COMPONENTS LinguistTools) looks
  # there only).
  for tool in lrelease lupdate lconvert; do
    ln -s "/usr/lib/qt5/bin/$tool" "$prefix/bin/$tool"
  done
  mkdir -p "$prefix/lib/cmake/Qt5LinguistTools"
  cat > "$prefix/lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake" <<CONFIG
# Qt's Linguist tools run on the build machine: Debian's of this Qt's version
# (qttools5-dev-tools and qttools5-dev, $linguist_version).
if(NOT EXISTS "$linguist_package/Qt5LinguistToolsConfig.cmake")
    set(Qt5LinguistTools_FOUND FALSE)
    set(Qt5LinguistTools_NOT_FOUND_MESSAGE "this Qt kit's Linguist tools are the build machine's: install Debian's qttools5-dev and qttools5-dev-tools")
    return()
endif()
include("$linguist_package/Qt5LinguistToolsConfig.cmake")
CONFIG
  cat > "$prefix/lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfigVersion.cmake" <<CONFIG
# The build machine's Linguist tools, of the kit's Qt version only.
# (Without them, the package's configuration file says what to install.)
if(EXISTS "$linguist_package/Qt5LinguistToolsConfigVersion.cmake")
    include("$linguist_package/Qt5LinguistToolsConfigVersion.cmake")
    if(NOT PACKAGE_VERSION VERSION_EQUAL "${qt_source_version%%+*}")
        set(PACKAGE_VERSION_UNSUITABLE TRUE)
    endif()
else()
    set(PACKAGE_VERSION "${qt_source_version%%+*}")
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CONFIG
fi
echo "$recipe" > "$prefix/.recipe"
echo "Qt kit built: $prefix"
