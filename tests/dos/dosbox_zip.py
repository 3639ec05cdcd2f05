#!/usr/bin/env python3
"""The DOS zip, as a DOS user gets it: made by CPack, unpacked, run in DOSBox.

Usage: dosbox_zip.py CPACK CPackConfig.cmake VERSION

The zip must be vorlaset-VERSION-dos.zip and hold VORLASET.COM and
VORLASET.TXT, nothing else; the text must be DOS text that shows every
message below. The zip is then unpacked into a fresh folder beside a
generated VORLA.EXE, and VORLASET is started there, by its name, in DOSBox
with the key 2: its screen, its ERRORLEVEL and the folder's files must be
what the piece rule gives.
"""

import shutil
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "package"))
from case_runner import (  # noqa: E402  what the DOSBox and Wine runners share
    BACKUP_MESSAGE, NO_ANSWER, NOT_HERE, QUESTION_SCREEN, companion, cpp_string, error_line,
    rebuilt_files)
from dosbox_cases import (  # noqa: E402  the DOSBox harness
    NO_COM, NOT_MADE, dosbox_conf, error_level, program_files, run_dosbox, write_files)
from zip_checks import check_package  # noqa: E402

FILES = ("VORLASET.COM", "VORLASET.TXT")
# What VORLASET.TXT must show: the program's lines a DOS user can meet.
MESSAGES = [
    BACKUP_MESSAGE, NOT_HERE, NO_COM, NOT_MADE, NO_ANSWER,
    error_line(b"VORLA.EXE", cpp_string("src/user_texts.hpp", "kNotRenamed")),
    error_line(b"VORLA.EXE", cpp_string("src/user_texts.hpp", "kChangedMeanwhile")),
    error_line(b"C:\\COMMAND.COM", b"command processor not found"),
    error_line(b"C:\\K2.TXT", b"not a program"),
    error_line(b"VORLA.EXE", b"no free temporary name: VORLA.$$0 to VORLA.$$9 are all taken; "
               b"move them away"),
    error_line(b"VORLA.$$1", b"not made by VORLASET; kept, as VORLA.EXE is there"),
    b"put back as VORLA.EXE",
    error_line(b"/X", b"unknown switch; see VORLASET /?"),
]


def run_unpacked(files, scratch):
    """Unpacks the files beside a companion into C:\\VORLA and runs VORLASET
    there with the key 2; returns the problems."""
    drive = scratch / "c"
    folder = drive / "VORLA"
    folder.mkdir(parents=True)
    data = companion(30002, com_at=[5000, 25000])
    write_files(folder, dict(files, **{"VORLA.EXE": data}))
    (drive / "KEY.TXT").write_bytes(b"2")
    lines = [f"mount c {drive}", "c:", "cd \\VORLA", "VORLASET < C:\\KEY.TXT > C:\\SCREEN.TXT"]
    lines += [f"IF ERRORLEVEL {level} ECHO {level} >> C:\\RC.TXT" for level in (1, 2, 3, 255)]
    run_dosbox(scratch, dosbox_conf(scratch, lines, "[cpu]\ncore=normal\ncycles=max\n"))

    problems = []
    level = error_level(drive / "RC.TXT")
    if level != 0:
        problems.append(f"ERRORLEVEL {level}, expected 0")
    screen = (drive / "SCREEN.TXT").read_bytes() if (drive / "SCREEN.TXT").exists() else None
    wanted = QUESTION_SCREEN + BACKUP_MESSAGE + b"\r\n"
    if screen != wanted:
        problems.append(f"screen {screen!r}, expected {wanted!r}")
    expected = dict(files, **rebuilt_files(data, 2))
    actual = program_files(folder)
    if actual != expected:
        differ = sorted(name for name in set(actual) | set(expected)
                        if actual.get(name) != expected.get(name))
        problems.append(f"the folder holds {sorted(actual)}; these differ from the "
                        f"expected: {differ}")
    return problems


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    cpack, config, version = argv[1:]
    if shutil.which("dosbox") is None:
        sys.exit("dosbox is not installed")
    return check_package(cpack, config, version, "dos", FILES, "VORLASET.TXT", MESSAGES,
                         run_unpacked, "run")

if __name__ == "__main__":
    sys.exit(main(sys.argv))
