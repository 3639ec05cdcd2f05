#!/bin/bash
# The Windows zip, as a Windows user gets it: made by CPack, unpacked and
# run from under Wine (wine_zip.py), in a fresh Wine prefix of its own.
#
#   tests/windows/run_wine_zip_test.sh CPACK CPackConfig.cmake VERSION PREFIX
#
# PREFIX is the folder for the Wine prefix, made anew for the run and
# removed after it (a prefix takes hundreds of megabytes).
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 CPACK CPackConfig.cmake VERSION PREFIX" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
for tool in wine python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

# shellcheck source=wine_prefix.sh
. "$here/wine_prefix.sh"
start_wine_prefix "$4"
status=0
python3 "$here/wine_zip.py" "$1" "$2" "$3" || status=1
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
trap - EXIT
rm -rf "$4"
exit $status
