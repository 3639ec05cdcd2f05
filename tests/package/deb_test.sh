#!/bin/sh
# Makes the Debian package with CPack in a scratch folder and checks it:
# lintian finds no error in it, and it holds the very program the tests ran
# and the manual page of the source tree.
#
#   deb_test.sh CPACK CPackConfig.cmake VERSION PROGRAM MANUAL SCRATCH
set -eu
if [ $# -ne 6 ]; then
  echo "usage: $0 CPACK CPackConfig.cmake VERSION PROGRAM MANUAL SCRATCH" >&2
  exit 2
fi
cpack=$1 config=$2 version=$3 program=$4 manual=$5 scratch=$6
command -v lintian >/dev/null ||
  { echo "lintian is not installed (tools/install-packages.sh test installs it)" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$config" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
set -- "$scratch"/vorlaset_"$version"_*.deb
[ $# -eq 1 ] && [ -f "$1" ] ||
  { echo "no single vorlaset_${version}_*.deb in $scratch" >&2; ls "$scratch" >&2; exit 1; }
deb=$1

status=0
echo "lintian $(basename "$deb"), every tag from info up:"
lintian --fail-on error --display-level ">=info" "$deb" >"$scratch/lintian.log" 2>&1 || status=1
grep -v "running with root privileges" "$scratch/lintian.log" || true
[ $status -eq 0 ] || echo "lintian found errors" >&2

dpkg-deb -x "$deb" "$scratch/root"
cmp "$program" "$scratch/root/usr/bin/vorlaset" ||
  { echo "the packaged program is not the one built and tested" >&2; status=1; }
gzip -dc "$scratch/root/usr/share/man/man1/vorlaset.1.gz" | cmp - "$manual" ||
  { echo "the packaged manual page is not $manual" >&2; status=1; }
[ $status -eq 0 ] && echo "package ok"
exit $status
