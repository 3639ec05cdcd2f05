#!/usr/bin/env python3
"""The Windows zip, as a Windows user gets it: made by CPack, unpacked, run
under Wine.

Usage: wine_zip.py CPACK CPackConfig.cmake VERSION

Wine must be set up by the caller (run_wine_zip_test.sh), as for
wine_cases.py. The zip must be vorlaset-VERSION-windows.zip and hold
VORLASET.EXE and README.TXT, nothing else; the text must be DOS text that
shows every message below. The zip is then unpacked into a fresh folder
beside a generated VORLA.EXE, and the VORLASET.EXE unpacked there is run in
that folder with the key 2 from a pipe: its output, its status and the
folder's files must be what the piece rule gives.
"""

import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "package"))
from case_runner import (  # noqa: E402  what the DOSBox and Wine runners share
    BACKUP_MESSAGE, NO_ANSWER, NOT_HERE, companion, compare_files, cpp_string, error_line,
    rebuilt_files)
from wine_cases import (  # noqa: E402  the Wine harness
    BUSY, NO_PORT_NAME, NOT_MADE_FROM_BACKUP, NOT_RENAMED, Run, check_wine_run,
    directory_files, run_wine, write_files)
from zip_checks import check_package  # noqa: E402

FILES = ("VORLASET.EXE", "README.TXT")
# What README.TXT must show: the program's lines a Windows user can meet.
MESSAGES = [
    BACKUP_MESSAGE, NOT_HERE, NO_ANSWER,
    error_line(b"VORLA.EXE", NOT_RENAMED + b": access denied"),
    error_line(b"VORLA.EXE", NO_PORT_NAME),
    error_line(b"VORLA.EXE", NOT_MADE_FROM_BACKUP),
    error_line(b"VORLA.EXE", BUSY),
    error_line(b"VORLA._BK", cpp_string("src/user_texts.hpp", "kBackupIsLink")),
    error_line(b"VORLA.EXE", cpp_string("src/user_texts.hpp", "kChangedMeanwhile")),
    error_line(b"VORLA.EXE", NOT_RENAMED + b": in use by another program"),
    error_line(b"C:\\windows", b"not a program"),
    error_line(b"~VORLASET.0000ABCD.TMP", b"not made by VORLASET; kept, as VORLA.EXE is there"),
    b"put back as VORLA.EXE",
    error_line(b"/X", b"unknown switch; see VORLASET /?"),
]


def run_unpacked(files, folder):
    """Unpacks the files beside a companion into the folder and runs the
    VORLASET.EXE there with the key 2; returns the problems."""
    folder.mkdir(parents=True)
    data = companion(30002, com_at=[5000, 25000])
    write_files(folder, dict(files, **{"VORLA.EXE": data}))
    run = Run(b"2", 0)
    problems = check_wine_run(1, run, *run_wine(folder / "VORLASET.EXE", folder, run))
    expected = dict(files, **rebuilt_files(data, 2))
    return problems + compare_files(directory_files(folder), expected)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    cpack, config, version = argv[1:]
    return check_package(cpack, config, version, "windows", FILES, "README.TXT", MESSAGES,
                         run_unpacked, "VORLA")

if __name__ == "__main__":
    sys.exit(main(sys.argv))
