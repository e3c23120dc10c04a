# The machine's own Debian sources, for scripts that fetch from Debian beside apt's own
# configuration. Sourced by install-dependencies.sh and fetch-qt-source.sh.
#
# Reads apt's source lists, in either of its formats, from $VEMORA_APT_SOURCES_DIR (default
# /etc/apt: sources.list and sources.list.d/).

# Prints, in apt's deb822 format, a deb-src entry for each of the machine's entries of
# Debian 12's own suites (bookworm, bookworm-updates, bookworm-security): the same mirror
# and the same signing key, component main.
debian_source_entries() {
  local etc=${VEMORA_APT_SOURCES_DIR:-/etc/apt} sources=() file
  for file in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [ -f "$file" ] && sources+=("$file")
  done
  [ ${#sources[@]} -gt 0 ] || return 0
  awk '
    function wanted(suite) { return suite ~ /^bookworm(-updates|-security)?$/ }
    function entry(uri, suites, signed_by, trusted) {
      if (uri == "" || suites == "") return
      printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: main\n", uri, suites
      if (signed_by != "") printf "Signed-By: %s\n", signed_by
      if (trusted != "") printf "Trusted: %s\n", trusted
      print ""
    }
    # deb822 format: stanzas of fields, each ended by a blank line or the end of its file.
    function end_stanza() {
      if (deb) entry(uri, suites, signed_by, trusted)
      deb = 0; uri = suites = signed_by = trusted = ""
    }
    FNR == 1 || /^[ \t]*$/ { end_stanza() }
    tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
    tolower($1) == "uris:" { uri = $2 }
    tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if (wanted($i)) suites = suites " " $i }
    tolower($1) == "signed-by:" { signed_by = $2 }
    tolower($1) == "trusted:" { trusted = $2 }
    # One-line format: deb [option=value ...] URI suite components...
    /^[ \t]*deb[ \t]/ {
      line_signed_by = line_trusted = ""
      if (match($0, /\[[^]]*\]/)) {
        n = split(substr($0, RSTART + 1, RLENGTH - 2), options, /[ \t]+/)
        for (i = 1; i <= n; i++) {
          if (options[i] ~ /^signed-by=/) line_signed_by = substr(options[i], 11)
          if (options[i] ~ /^trusted=/) line_trusted = substr(options[i], 9)
        }
        sub(/\[[^]]*\]/, "")
      }
      if (wanted($3)) entry($2, " " $3, line_signed_by, line_trusted)
    }
    END { end_stanza() }
  ' "${sources[@]}"
}

# The mirror that the machine's entry for bookworm names; deb.debian.org when there is none.
debian_mirror() {
  local mirror
  mirror=$(debian_source_entries | awk '/^URIs:/ { uri = $2 } /^Suites:.* bookworm( |$)/ { print uri; exit }')
  echo "${mirror:-http://deb.debian.org/debian}"
}
