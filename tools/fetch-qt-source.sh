#!/usr/bin/env bash
# Downloads Debian's source package of Qt 5.15.8 into a work directory: the newest revision
# of it that the machine's Debian sources offer, from the machine's own mirrors, with a
# private source list and state directory, so the system's apt configuration is never
# touched. Prints that revision and the path of its .dsc, on one line.
#
#   tools/fetch-qt-source.sh <work-dir>
#
# A download counts only when every file its .dsc lists lies beside it with the SHA-256 the
# .dsc gives (apt checks the .dsc itself against the suite's signed index): one that was
# interrupted is fetched again. Where the sources cannot be reached, the newest complete
# download already in the work directory serves, with a warning.
set -euo pipefail
. "$(dirname "$0")/debian-sources.sh"

work=${1:?usage: fetch-qt-source.sh <work-dir>}
package=qtbase-opensource-src
upstream_version=5.15.8  # another Qt is another kit, chosen here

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

if apt-get "${apt_options[@]}" update -qq >&2; then
  version=$(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null |
            awk -v pattern="$upstream_pattern" '$1 == "Version:" && $2 ~ pattern { print $2 }' | newest)
  [ -n "$version" ] || fail "the machine's Debian sources offer no $package $upstream_version"
  dsc=$(dsc_of "$version")
  if ! download_complete "$dsc"; then
    # Into a directory of its own, so that only complete files ever lie beside the others.
    download=$work/download
    rm -rf "$download"
    mkdir -p "$download"
    (cd "$download" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version" >&2)
    # From a mirror on a local disk apt links to the mirror's own files: keep copies instead.
    for file in "$download"/*; do
      [ ! -L "$file" ] || cp --remove-destination "$(readlink -f "$file")" "$file"
    done
    download_complete "$download/$(basename "$dsc")" || fail "the download of $package $version is incomplete"
    for file in "$download"/*; do
      [ "$file" = "$download/$(basename "$dsc")" ] || mv -f "$file" "$work/"
    done
    mv -f "$download/$(basename "$dsc")" "$dsc"  # last: the .dsc stands for the whole download
    rmdir "$download"
  fi
else
  version=$(for dsc in "$work/${package}_$upstream_version"[-+]*.dsc; do
              if download_complete "$dsc"; then
                dsc=${dsc##*/${package}_}
                echo "${dsc%.dsc}"
              fi
            done | newest)
  [ -n "$version" ] || fail "cannot reach the machine's Debian sources, and no complete download of $package $upstream_version lies in $work"
  echo "fetch-qt-source.sh: warning: cannot reach the machine's Debian sources; using $package $version, downloaded before" >&2
  dsc=$(dsc_of "$version")
fi
echo "$version $dsc"
