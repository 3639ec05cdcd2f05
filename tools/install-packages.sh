#!/bin/sh
# Installs the Debian packages this project needs that are missing, using
# sudo only when not already root.
#   tools/install-packages.sh build   a compiler and CMake: enough for the program
#   tools/install-packages.sh test    and everything every test needs
set -eu
case "${1:-}" in
  build) packages="cmake make g++" ;;
  test) packages="cmake make g++ libgtest-dev g++-multilib dosbox python3 strace man-db
                  g++-mingw-w64-x86-64-posix wine wine64 tmux lintian
                  e2fsprogs xfsprogs btrfs-progs dosfstools fusefat clang-format clang-tidy
                  acl attr libcap2-bin mtools" ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for package in $packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
[ -n "$missing" ] || exit 0

as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo"
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
