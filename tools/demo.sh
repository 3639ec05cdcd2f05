#!/bin/sh
# Runs the built program on a small generated companion in a scratch
# directory, then shows the companion before and after and the bytes that
# changed. On a terminal you answer the question yourself; otherwise the
# answer is 1.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/vorlaset}
case $program in /*) ;; *) program=$PWD/$program ;; esac
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# An executable-like header, filler, and a port name of neither port, so
# that either answer changes it.
printf 'MZ\220\000\003\000\000\000demo companion ... modem on COMx: at 2400 baud ...\000\000' > VORLA.EXE
if [ -t 0 ]; then
  "$program" || true
else
  printf 1 | "$program" || true
fi
echo
# Shown after the run: the question clears the screen.
echo "In the scratch directory (removed when the demo ends):"; ls -l
echo
echo "VORLA._BK, the companion as it was:"; od -A d -c VORLA._BK
echo "VORLA.EXE, the companion rebuilt:"; od -A d -c VORLA.EXE
# cmp -l counts from 1 and writes the bytes in octal; the dumps above count
# from 0, and so does this list.
echo "Bytes that differ (offset from 0, as in the dumps; old -> new):"
cmp -l VORLA._BK VORLA.EXE | awk '
  function octal(text,   value, i) {
    value = 0
    for (i = 1; i <= length(text); i++) value = value * 8 + substr(text, i, 1)
    return value
  }
  function shown(byte) {
    return byte >= 32 && byte < 127 ? sprintf("\047%c\047", byte) : sprintf("0x%02X", byte)
  }
  { printf "offset %d: %s -> %s\n", $1 - 1, shown(octal($2)), shown(octal($3)) }' || true
