#!/bin/bash
# Runs VORLASET.EXE under Wine: the table of cases in wine_cases.py (keys
# from a pipe, files compared with the Linux program's), then the console
# session in wine_console.py (keys typed into a real console in tmux), then
# KEY_EVENTS_TEST.EXE, built beside VORLASET.EXE (key events made up: AltGr).
#
#   tests/windows/run_wine_tests.sh build/vorlaset build-windows/VORLASET.EXE
#   tests/windows/run_wine_tests.sh --model build-windows/VORLASET.EXE
#
# Wine gets a fresh prefix beside VORLASET.EXE (wine-prefix/), made once
# per test run, and one wineserver kept running for all the runs; nothing
# outside the build folder is touched. Exits 0 when all pass.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_PROGRAM|--model VORLASET.EXE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
for tool in wine tmux python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

export WINEPREFIX
WINEPREFIX=$(dirname "$program")/wine-prefix
export WINEDEBUG=-all
# No .NET or HTML engine: nothing to install, and no dialog asking to.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# No display: Wine stays on the console, as a console program's does.
unset DISPLAY WAYLAND_DISPLAY

# A wineserver left by an earlier run that was cut short goes first.
[ -d "$WINEPREFIX" ] && { wineserver -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX"
finish() { wineserver -k >/dev/null 2>&1 || true; }
trap finish EXIT
# One wineserver for the whole test run, kept until the end.
mkdir -p "$WINEPREFIX"
wineserver -p
echo "Making a Wine prefix in $WINEPREFIX"
wineboot --init </dev/null >/dev/null 2>&1

status=0
python3 "$here/wine_cases.py" "$1" "$program" || status=1
python3 "$here/wine_console.py" "$program" || status=1
wine "$(dirname "$program")/KEY_EVENTS_TEST.EXE" </dev/null || status=1
exit $status
