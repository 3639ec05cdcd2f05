#!/usr/bin/env python3
"""The program's logic includes no OS or I/O header.

    logic_includes.py SOURCE_DIR

The logic (src/*.cpp, src/*.hpp and the interfaces, src/platform/*.hpp) is compiled
for a freestanding 16-bit DOS program as well as for Linux and Windows: it
may include only its own headers and the standard headers below, which
need no operating system, no heap and no exceptions. -ffreestanding alone
lets <unistd.h> through; this check does not.
"""

import re
import sys
from pathlib import Path

FREESTANDING = {
    "array", "bit", "cstddef", "cstdint", "climits", "concepts", "initializer_list", "limits",
    "optional", "span",
    "string_view", "type_traits", "utility",
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    source = Path(argv[1]) / "src"
    files = sorted(source.glob("*.cpp")) + sorted(source.glob("*.hpp"))
    files += sorted((source / "platform").glob("*.hpp"))
    problems = []
    for path in files:
        for number, line in enumerate(path.read_text().splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            where = f"{path.relative_to(source.parent)}:{number}"
            if kind == "<" and name not in FREESTANDING:
                problems.append(f"{where}: <{name}> is not a freestanding header")
            if kind == '"' and name.startswith("platform/") and name.count("/") > 1:
                problems.append(f"{where}: \"{name}\" belongs to a backend")
    for problem in problems:
        print(problem)
    print(f"{len(files)} files of the logic checked")
    return 1 if problems or not files else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
