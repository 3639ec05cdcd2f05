#!/bin/bash
# Runs VORLASET.EXE under Wine: the table of cases in wine_cases.py (keys
# from a pipe, files compared with the Linux program's), then the console
# session in wine_console.py (keys typed into a real console in tmux), then
# KEY_EVENTS_TEST.EXE, built beside VORLASET.EXE (key events made up: AltGr).
#
#   tests/windows/run_wine_tests.sh build/vorlaset build-windows/VORLASET.EXE [cases|console|keys|modem]
#
# With a third argument, only that part runs. Wine gets a fresh prefix
# beside VORLASET.EXE (wine-prefix-<part>/), made once per test run, and one
# wineserver kept running for all the runs; nothing outside the build folder
# is touched, and the parts can run at the same time. Exits 0 when all
# pass.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 LINUX_PROGRAM VORLASET.EXE [cases|console|keys|modem]" >&2
  exit 2
fi
suite=${3:-all}
case $suite in
  all|cases|console|keys|modem) ;;
  *) echo "$0: no such part: $suite" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
for tool in wine tmux python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

# shellcheck source=wine_prefix.sh
. "$here/wine_prefix.sh"
start_wine_prefix "$(dirname "$program")/wine-prefix-$suite"

status=0
if [ "$suite" = all ] || [ "$suite" = cases ]; then
  python3 "$here/wine_cases.py" "$1" "$program" || status=1
fi
if [ "$suite" = all ] || [ "$suite" = console ]; then
  python3 "$here/wine_console.py" "$program" || status=1
fi
if [ "$suite" = all ] || [ "$suite" = modem ]; then
  python3 "$here/wine_modem.py" "$program" || status=1
fi
if [ "$suite" = all ] || [ "$suite" = keys ]; then
  wine "$(dirname "$program")/KEY_EVENTS_TEST.EXE" </dev/null || status=1
fi
exit $status
