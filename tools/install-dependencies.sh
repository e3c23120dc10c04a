#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project needs, and lets
# wine start 32-bit Windows programs on this 64-bit machine. With --module-author, only
# what building and testing UI modules with an installed kit needs.
#
#   install-dependencies.sh [--module-author]
set -euo pipefail

# UI modules: CMake 3.25 and Ninja; MinGW-w64's -posix compilers (the launcher's C++ runtime
# and threads); wine for 64-bit Windows programs, and for 32-bit ones wine32 with qemu's
# i386 emulation (below).
module_author_packages=(
  cmake ninja-build g++
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
  qttools5-dev-tools qttools5-dev                      # Qt's Linguist tools, the Qt GUI kit's
)
project_packages=(
  qtbase5-dev pkg-config                               # the benchmark's Qt module, and
  libqt5svg5-dev                                       # the Linux window sample's Qt
  qtdeclarative5-dev qml-module-qtquick2               # and the Linux QML module's
  dpkg-dev debian-archive-keyring xz-utils make perl   # building the Qt kits
  patch tcl qttranslations5-l10n                       # (SQLite's source is made with Tcl)
  nsis wixl msitools faketime                          # the setup programs and MSIs
  openssl python3 python3-pefile python3-asn1crypto    # the tests
  gpg                                                  # the source step's test signs an archive
  icoutils hyperfine time valgrind                     # the icon and the benchmark
  xvfb python3-xlib                                    # a display for the windows of tests
  strace                                               # the files a Linux module opens
  fonts-wine fonts-wqy-microhei                        # the pictures: wine's fonts, Chinese
)

# Taken from Debian's bookworm-backports suite, everything else from bookworm:
# - qemu-user 10: Debian 12's qemu 7.2 treats wine's fixed address-space reservations as
#   hints, and every start of a 32-bit program then costs about a minute of CPU;
# - osslsigncode 2.9: one version for every build, since 2.5 and 2.9 sign the same file with
#   different bytes (a build records the version it signed with).
case "${1:-}" in
  --module-author)
    packages=("${module_author_packages[@]}")
    backports_packages=(qemu-user) ;;
  "")
    packages=("${module_author_packages[@]}" "${project_packages[@]}")
    backports_packages=(qemu-user osslsigncode) ;;
  *) echo "usage: install-dependencies.sh [--module-author]" >&2; exit 2 ;;
esac
backports_version='~bpo12+'

sudo=$([ "$(id -u)" -eq 0 ] || echo sudo)

update=
# The 32-bit wine loader is an i386 program.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  update=yes
fi
# The backports suite comes from the mirror that the machine's own bookworm source names.
. "$(dirname "$0")/debian-sources.sh"
backports_sources=/etc/apt/sources.list.d/bookworm-backports.sources
if [ ! -e "$backports_sources" ]; then
  $sudo tee "$backports_sources" >/dev/null <<SOURCES
Types: deb
URIs: $(debian_mirror)
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  update=yes
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
missing_backports=()
for package in "${backports_packages[@]}"; do
  dpkg-query -W -f '${Version}' "$package" 2>/dev/null | grep -qF "$backports_version" || missing_backports+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_backports[@]} -gt 0 ] || [ -n "$update" ]; then
  $sudo apt-get update -qq
fi
install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends)
if [ ${#missing[@]} -gt 0 ]; then
  $sudo "${install[@]}" "${missing[@]}" >/dev/null
fi
if [ ${#missing_backports[@]} -gt 0 ]; then
  $sudo "${install[@]}" -t bookworm-backports "${missing_backports[@]}" >/dev/null
fi

# Wine starts every 32-bit Windows program with its 32-bit loader, an i386 Linux program.
# Where the kernel cannot run that (as on these build machines), qemu's i386 emulation
# can: registered with the kernel's binfmt_misc, qemu-i386 runs each i386 program that is
# started. No file of the system is changed. A machine that runs i386 programs itself is
# left as it is.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-i386" ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:' \
    | $sudo tee "$binfmt/register" >/dev/null
fi
