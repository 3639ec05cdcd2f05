#!/bin/sh
# Builds the program and every test in folders of its own, and runs them
# with CTest: the Linux build's tests, VORLASET.COM's in DOSBox and
# VORLASET.EXE's under Wine, both against the Linux build.
#   tools/test.sh               every test (in build-test/)
#   tools/test.sh -L dos        one suite: unit, pty, robustness, dos or windows
#   tools/test.sh --sanitize    the Linux tests, built with ASan and UBSan
#                               (in build-sanitize/)
# The folders are the presets' (CMakePresets.json). Other arguments go to
# CTest. Fails when a suite that should run has no test in it, or when a
# test ran no case.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

labels="unit pty robustness dos windows"
# CI sets VORLASET_WERROR=ON: a warning fails the build there.
werror=${VORLASET_WERROR:-OFF}
build=build-test
set -- "$@"
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build=build-sanitize
  labels="unit pty robustness"
  cmake --preset sanitize -DVORLASET_WERROR="$werror"
else
  cmake --preset test -DVORLASET_WERROR="$werror"
fi
cmake --build "$build" -j "$jobs"

# Every suite has tests: a build that lost one fails here, not silently.
for label in $labels; do
  count=$(ctest --test-dir "$build" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
  if [ "${count:-0}" -eq 0 ]; then
    echo "$0: the $label suite has no tests in $build" >&2
    exit 1
  fi
done

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@"
