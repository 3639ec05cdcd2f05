#!/bin/bash
# Runs VORLASET.COM in DOSBox on the table of cases in dosbox_cases.py and
# compares the results with the Linux program's.
#
#   tests/dos/run_dosbox_tests.sh build/vorlaset build-dos/VORLASET.COM
#
# Prints one line per case; exits 0 when all pass. ERRTO.COM and KEYBUF.COM,
# the tests' own launcher and typist, must lie beside VORLASET.COM (cmake
# builds all three).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_PROGRAM VORLASET.COM" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/dosbox_cases.py" "$1" "$2"
