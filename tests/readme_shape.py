#!/usr/bin/env python3
"""The README stays what a newcomer reads in two minutes.

At most 160 lines; the try-it command and the test command, each a line of
its own, within the first 60; an Install heading with `cmake --install`
and `--prefix`, the .deb and the DOS and Windows zips; and every relative
link in the README and in doc/*.md names a file that is there.

    readme_shape.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

MAX_LINES = 160
COMMANDS_WITHIN = 60
TRY_IT = ("tools/install-packages.sh build && cmake -S . -B build -DBUILD_TESTING=OFF && "
          "cmake --build build && tools/demo.sh")
TEST = "tools/install-packages.sh test && tools/test.sh"
INSTALL_MUST_NAME = ("cmake --install", "--prefix", ".deb", "-dos.zip", "-windows.zip")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def install_section(lines):
    """The lines under the '## Install' heading, up to the next heading."""
    try:
        start = lines.index("## Install")
    except ValueError:
        return None
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")),
               len(lines))
    return "\n".join(lines[start + 1:end])


def broken_links(path):
    problems = []
    for target in LINK.findall(path.read_text()):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        if not (path.parent / target.split("#")[0]).exists():
            problems.append(f"{path.name}: a link to {target}, which is not there")
    return problems


def main():
    root = Path(sys.argv[1])
    readme = root / "README.md"
    lines = readme.read_text().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    if len(lines) > MAX_LINES:
        problems.append(f"README.md has {len(lines)} lines, more than {MAX_LINES}")
    for name, command in (("try-it", TRY_IT), ("test", TEST)):
        at = [n for n, line in enumerate(lines, 1) if line.strip() == command]
        if not at:
            problems.append(f"README.md lacks the {name} command: {command}")
        elif at[0] > COMMANDS_WITHIN:
            problems.append(f"README.md has the {name} command on line {at[0]}, "
                            f"after line {COMMANDS_WITHIN}")
    install = install_section(lines)
    if install is None:
        problems.append("README.md has no '## Install' heading")
    else:
        problems += [f"README.md's Install section does not name {word}"
                     for word in INSTALL_MUST_NAME if word not in install]
    for path in [readme] + sorted((root / "doc").glob("*.md")):
        problems += broken_links(path)
    for problem in problems:
        print(problem)
    print(f"README.md: {len(lines)} lines; {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
