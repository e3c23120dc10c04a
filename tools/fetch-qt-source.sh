#!/usr/bin/env bash
# Downloads Debian's source package of Qt 5.15.8 (or another source package the Qt kits are
# built from) into a work directory: the newest revision of it that the machine's Debian
# sources offer, from the machine's own mirrors, with a private source list and state
# directory, so the system's apt configuration is never touched. Prints that revision and the
# path of its .dsc, on one line.
#
#   tools/fetch-qt-source.sh <work-dir> [<source package> <upstream version>]
#
# The default package is qtbase-opensource-src, 5.15.8.
# A download counts only when every file its .dsc lists lies beside it with the SHA-256 the
# .dsc gives (apt checks the .dsc itself against the suite's signed index, whatever the
# machine's entries say of trust): one that was interrupted is fetched again. Where the
# sources cannot be reached, whatever the kind of mirror, or the download does not complete,
# the newest complete download already in the work directory serves, with a warning; with
# none, the script fails naming the work directory.
set -euo pipefail
. "$(dirname "$0")/debian-sources.sh"

work=${1:?usage: fetch-qt-source.sh <work-dir> [<source package> <upstream version>]}
package=${2:-qtbase-opensource-src}
upstream_version=${3:-5.15.8}  # another Qt is another kit, chosen here

fail() { echo "fetch-qt-source.sh: $*" >&2; exit 1; }

# Whether the files the .dsc lists all lie beside it, complete.
download_complete() {
  [ -f "$1" ] || return 1
  (cd "$(dirname "$1")" &&
   awk '/^Checksums-Sha256:/ { listing = 1; next } /^[^ ]/ { listing = 0 } listing && NF == 3 { print $1 "  " $3 }' "$1" |
   sha256sum --check --status 2>/dev/null)
}

# The newest of the Debian versions on standard input.
newest() {
  local newest= version
  while read -r version; do
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then newest=$version; fi
  done
  echo "$newest"
}

dsc_of() { echo "$work/${package}_${1#*:}.dsc"; }

# One fetch at a time in the work directory.
mkdir -p "$work"
exec {lock}>"$work/.fetch.lock"
flock "$lock"

apt_dir=$work/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
entries=$(debian_source_entries)
echo "${entries:-Types: deb-src
URIs: $(debian_mirror)
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg}" > "$apt_dir/parts/debian-src.sources"
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root)
upstream_pattern="^${upstream_version//./\\.}[-+]"

# The revision of the newest complete download in the work directory; nothing when none is.
newest_complete_download() {
  local dsc
  for dsc in "$work/${package}_$upstream_version"[-+]*.dsc; do
    if download_complete "$dsc"; then
      dsc=${dsc##*/${package}_}
      echo "${dsc%.dsc}"
    fi
  done | newest
}

# That download, when the sources cannot give one: why ($1) in its warning.
earlier_download() {
  local version
  version=$(newest_complete_download)
  [ -n "$version" ] || fail "$1, and no complete download of $package $upstream_version lies in $work"
  echo "fetch-qt-source.sh: warning: $1; using $package $version, downloaded before" >&2
  echo "$version"
}

# Fetches the .dsc and the files it lists into the work directory; fails when the download
# is not complete. Into a directory of its own, so that only complete files ever lie beside
# the others. (Called as a condition, where set -e does not hold: each step says so itself.)
download() {
  local version=$1 dsc=$2 download=$work/download file
  rm -rf "$download" && mkdir -p "$download" || return 1
  (cd "$download" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version" >&2) || return 1
  # From a mirror on a local disk apt links to the mirror's own files: keep copies instead.
  for file in "$download"/*; do
    [ ! -L "$file" ] || cp --remove-destination "$(readlink -f "$file")" "$file" || return 1
  done
  download_complete "$download/$(basename "$dsc")" || return 1
  for file in "$download"/*; do
    [ "$file" = "$download/$(basename "$dsc")" ] || mv -f "$file" "$work/" || return 1
  done
  mv -f "$download/$(basename "$dsc")" "$dsc" || return 1  # last: the .dsc stands for the whole download
  rmdir "$download"
}

# apt-get update succeeds with only a warning when a source cannot be reached; asked to fail
# on any error, it says whether every source answered. Lists that some source did give are
# used all the same.
all_reached=yes
apt-get "${apt_options[@]}" update --error-on=any -qq >&2 || all_reached=
version=$(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null |
          awk -v pattern="$upstream_pattern" '$1 == "Version:" && $2 ~ pattern { print $2 }' | newest) || true
if [ -n "$version" ] && [ -z "$all_reached" ]; then
  # What the sources that answered offer may be older than what one that did not offers, and
  # than a complete download of it from before: that one serves.
  earlier=$(newest_complete_download)
  if [ -n "$earlier" ] && [ "$earlier" != "$version" ] && [ "$(printf '%s\n' "$version" "$earlier" | newest)" = "$earlier" ]; then
    echo "fetch-qt-source.sh: warning: not every Debian source answered, and those that did offer" \
         "$package $version only; using $package $earlier, downloaded before" >&2
    version=$earlier
  fi
fi
if [ -n "$version" ]; then
  dsc=$(dsc_of "$version")
  if ! download_complete "$dsc" && ! download "$version" "$dsc"; then
    version=$(earlier_download "the download of $package $version did not complete")
    dsc=$(dsc_of "$version")
  fi
elif [ -n "$all_reached" ]; then
  fail "the machine's Debian sources offer no $package $upstream_version"
else
  version=$(earlier_download "cannot reach the machine's Debian sources")
  dsc=$(dsc_of "$version")
fi
echo "$version $dsc"
