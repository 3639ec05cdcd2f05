#!/bin/sh
# The tree's habits, checked: clang-format's layout (.clang-format) and
# clang-tidy's checks (.clang-tidy) over the logic and the POSIX backend,
# which the compile database of the test build describes. CI runs it after
# the tests; it needs the test build (tools/test.sh) first.
#   tools/lint.sh
set -eu
cd "$(dirname "$0")/.."
build=build-test
cmake --preset test -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

status=0
files=$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp')
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files || status=1
# shellcheck disable=SC2086
clang-tidy -p "$build" --quiet $(git ls-files ':(glob)src/*.cpp' ':(glob)src/platform/posix/*.cpp') \
  2>/dev/null || status=1
[ $status -eq 0 ] && echo "lint: the tree follows .clang-format and passes .clang-tidy"
exit $status
