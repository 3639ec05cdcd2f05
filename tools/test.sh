#!/bin/sh
# Builds the program and runs every test: the Linux build's own, then the
# DOS build's in DOSBox and the Windows build's under Wine, both against the
# Linux build.
#   tools/test.sh             every test
#   tools/test.sh --sanitize  the Linux tests, built with ASan and UBSan
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build-sanitize -DVORLASET_SANITIZE=ON
  cmake --build build-sanitize -j "$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
  exit 0
fi

cmake -S . -B build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-dos -DVORLASET_PLATFORM=dos
cmake --build build-dos
tests/dos/run_dosbox_tests.sh build/vorlaset build-dos/VORLASET.COM

cmake -S . -B build-windows -DVORLASET_PLATFORM=windows
cmake --build build-windows
tests/windows/run_wine_tests.sh build/vorlaset build-windows/VORLASET.EXE
