#!/usr/bin/env bash
# Starts an application laid out by a build or an install (the launcher and bin/ui_main.dll)
# and shows what it does: the UI module's output, the launcher's diagnostic line and the
# exit status.
#   tools/run-application.sh <application directory> [argument]...
# A Windows launcher runs under wine64 (the i686 one through wine's 32-bit loader under
# qemu's i386 emulation), in $WINEPREFIX. Its diagnostic line, which a windowed program
# sends to the debugger, is taken from wine's debug trace.
set -euo pipefail
application=${1:?usage: run-application.sh <application directory> [argument]...}
shift

status=0
if [ -e "$application/Vemora" ]; then
  "$application/Vemora" "$@" || status=$?
else
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  trace=$(mktemp)
  trap 'rm -f "$trace"' EXIT
  WINEDEBUG=warn+seh /usr/lib/wine/wine64 "$application/Vemora.exe" "$@" 2>"$trace" || status=$?
  # Each message appears twice in the trace: as the call, and as the exception it raises.
  sed -n 's/.*:warn:seh:OutputDebugStringA "\(.*\)\\n"$/launcher, to the debugger: \1/p' "$trace" >&2
  # Wine's own word on a library it could not load, which the launcher's 126 does not name.
  sed -n 's/^[0-9a-f]*:err:module:import_dll \(.*\)$/wine: \1/p' "$trace" >&2
  # Whatever else the program wrote to its standard error, without wine's trace.
  grep -v -e ':warn:seh:' -e '^[0-9a-f]\{4\}:' "$trace" >&2 || true
fi
# A shell sees the low 8 bits of the status: the launcher's -1 shows as 255.
note=
[ "$status" != 255 ] || note=" (-1 from the launcher: see the diagnostic line)"
echo "exit status: $status$note" >&2
