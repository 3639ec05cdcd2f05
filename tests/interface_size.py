#!/usr/bin/env python3
"""Each interface of the platform stays small: one concern, few calls.

    interface_size.py SOURCE_DIR

Every class in the interface headers (src/platform/*.hpp) declares at most
12 virtual functions; Platform, which only gathers them, declares none.
"""

import re
import sys
from pathlib import Path

MOST = 12
CLASS = re.compile(r"^class (\w+)\b")
VIRTUAL = re.compile(r"^\s*virtual\b")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    headers = sorted((Path(argv[1]) / "src" / "platform").glob("*.hpp"))
    counts = {}
    current = None
    for path in headers:
        for line in path.read_text().splitlines():
            match = CLASS.match(line)
            if match:
                current = match.group(1)
                counts[current] = 0
            elif line.startswith("};"):
                current = None
            elif current and VIRTUAL.match(line):
                counts[current] += 1
    problems = [f"{name}: {count} virtual functions, more than {MOST}"
                for name, count in counts.items() if count > MOST]
    if counts.get("Platform", 0) != 0:
        problems.append("Platform declares calls of its own; it only gathers the interfaces")
    for problem in problems:
        print(problem)
    print(", ".join(f"{name} {count}" for name, count in counts.items()))
    return 1 if problems or len(counts) < 2 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
