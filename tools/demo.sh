#!/bin/sh
# Runs the built program on a small generated companion in a scratch
# directory and shows which bytes it changed. On a terminal you answer the
# question yourself; otherwise the answer is 1.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/vorlaset}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# An executable-like header, filler, and the port name the program patches.
printf 'MZ\220\000\003\000\000\000demo companion ... modem on COM2: at 2400 baud ...\000\000' > VORLA.EXE
echo "Demo companion in $scratch:"
od -A d -c VORLA.EXE
echo
if [ -t 0 ]; then
  "$program"
else
  printf 1 | "$program"
fi
echo
echo "Files now:"; ls -l
echo "Bytes that differ between VORLA._BK and VORLA.EXE (offset, old, new; octal):"
cmp -l VORLA._BK VORLA.EXE || true
