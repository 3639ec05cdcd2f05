#!/bin/sh
# Runs the built program on a small generated companion in a scratch
# directory, then shows the companion before and after and the bytes that
# changed. On a terminal you answer the question yourself; otherwise the
# answer is 1.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/vorlaset}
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
echo "In $scratch now:"; ls -l
echo
echo "VORLA._BK, the companion as it was:"; od -A d -c VORLA._BK
echo "VORLA.EXE, the companion rebuilt:"; od -A d -c VORLA.EXE
echo "Bytes that differ (offset, old, new; octal):"
cmp -l VORLA._BK VORLA.EXE || true
