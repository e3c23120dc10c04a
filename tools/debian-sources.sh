# The machine's own Debian sources, for scripts that fetch from Debian beside apt's own
# configuration. Sourced by install-dependencies.sh and fetch-qt-source.sh.
#
# Reads apt's source lists as apt reads them, from $VEMORA_APT_SOURCES_DIR (default
# /etc/apt): sources.list and sources.list.d/*.list in the one-line format,
# sources.list.d/*.sources in the deb822 format (comments, continuation lines, Enabled,
# several URIs, Signed-By naming a keyring or holding the key itself).

# Prints, in apt's deb822 format, a deb-src entry for each of the machine's enabled entries
# of Debian 12's own suites (bookworm, bookworm-updates, bookworm-security): the same
# mirrors and the same signing key, component main. What is fetched through them is always
# checked against a signature: an entry's "trusted" setting is not carried over, and an
# entry without a key of its own is checked against apt's trusted keys.
debian_source_entries() {
  local etc=${VEMORA_APT_SOURCES_DIR:-/etc/apt} sources=() file
  for file in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [ -f "$file" ] && sources+=("$file")
  done
  [ ${#sources[@]} -gt 0 ] || return 0
  awk '
    function wanted(suite) { return suite ~ /^bookworm(-updates|-security)?$/ }
    function words(text) { gsub(/[ \t\n]+/, " ", text); sub(/^ /, "", text); sub(/ $/, "", text); return text }
    function entry(uris, suite_list, signed_by,    n, suites, i, list) {
      n = split(words(suite_list), list, " ")
      for (i = 1; i <= n; i++) if (wanted(list[i])) suites = suites " " list[i]
      if (words(uris) == "" || suites == "") return
      printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: main\n", words(uris), suites
      # A keyring file, or (on the lines after the field name) the key itself.
      if (signed_by != "") printf "Signed-By:%s\n", signed_by
      print ""
    }

    # deb822 format (*.sources): stanzas of fields, each ended by a blank line or the end of
    # its file; a line that starts with a blank continues the field before it.
    function end_stanza() {
      if ((" " words(field["types"]) " ") ~ / deb / && tolower(words(field["enabled"])) != "no")
        entry(field["uris"], field["suites"], field["signed-by"])
      delete field
      name = ""
    }
    FNR == 1 { end_stanza(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^#/ { next }
    deb822 && /^[ \t]*$/ { end_stanza(); next }
    deb822 && /^[ \t]/ { if (name != "") field[name] = field[name] "\n" $0; next }
    deb822 { colon = index($0, ":"); name = tolower(substr($0, 1, colon - 1)); field[name] = substr($0, colon + 1); next }

    # One-line format (*.list): deb [option=value ...] URI suite components...
    { sub(/#.*/, "") }
    $1 == "deb" {
      line_signed_by = ""
      if (match($0, /\[[^]]*\]/)) {
        n = split(substr($0, RSTART + 1, RLENGTH - 2), options, /[ \t]+/)
        for (i = 1; i <= n; i++) if (options[i] ~ /^signed-by=/) line_signed_by = " " substr(options[i], 11)
        sub(/\[[^]]*\]/, "")
      }
      entry($2, $3, line_signed_by)
    }
    END { end_stanza() }
  ' "${sources[@]}"
}

# The mirrors that the machine's entry for bookworm names, separated by spaces;
# deb.debian.org when there is none.
debian_mirror() {
  local mirror
  mirror=$(debian_source_entries | awk '/^URIs:/ { uris = substr($0, 7) } /^Suites:.* bookworm( |$)/ { print uris; exit }')
  echo "${mirror:-http://deb.debian.org/debian}"
}
