#!/usr/bin/env python3
"""Runs VORLASET.EXE under Wine on a table of cases, keys from a pipe.

Usage: wine_cases.py LINUX_PROGRAM VORLASET.EXE

HOLD.EXE, the tests' own helper built beside VORLASET.EXE, holds a file
open as another program would while a run goes on.

Wine must be set up by the caller (run_wine_tests.sh): WINEPREFIX,
WINEDEBUG and WINEDLLOVERRIDES in the environment, the prefix made and its
wineserver running, so that every run here reuses it.

Every case gets a directory of its own with a companion VORLA.EXE made by
the generator the DOSBox runner uses too (case_runner.py, which also runs
the Linux program and compares), with "COM" placed where the case needs it. Each
run gets its keys through a pipe, and what it leaves unread in the pipe is
checked too. The files are compared byte for byte with what the Linux
program makes of the same
companion and keys, or, where the run must refuse, with the directory as it
was before. Standard output must be the question screen with CR LF line
ends, and standard error must hold the lines the case expects.
"""

import os
import re
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from case_runner import (  # noqa: E402  what the DOSBox and Wine runners share
    BACKUP_MESSAGE, QUESTION_SCREEN, Expect, check_run, command_line, companion,
    compare_attributes, compare_files, cpp_string, equal, expected_files, holding, reference,
    report, source_text)
import companions  # noqa: E402  the one maker of companions, and the one table's rows

WINE_TIMEOUT = 30
# The Windows program's one buffer: a search reads the last piece in
# reads of this size.
BUFFER = (lambda m: int(m.group(1)) << int(m.group(2)))(re.search(
    r"kBufferSize\s*=\s*std::size_t\{(\d+)\}\s*<<\s*(\d+)\s*;",
    source_text("src/platform/windows/windows_platform.hpp")))

BUSY = cpp_string("src/user_texts.hpp", "kBusy")
NOT_RENAMED = cpp_string("src/user_texts.hpp", "kNotRenamed")
NOT_MADE_FROM_BACKUP = cpp_string("src/user_texts.hpp", "kNotMadeFromBackup")
NO_PORT_NAME = cpp_string("src/user_texts.hpp", "kNoPortName")
NOT_A_PROGRAM = b"not a program"
# What Wine's cmd.exe says when REN finds the new name taken.
REN_NAME_TAKEN = b"File already exists."
# A leftover of a killed run, by the program's own pattern of names, and a
# user's file that only looks like one.
LEFTOVER = "~VORLASET.0000ABCD.TMP"
LOOKALIKE = "~VORLASET.MINE.TMP"

SCREEN = QUESTION_SCREEN + BACKUP_MESSAGE + b"\r\n"
USAGE = Expect(lambda screen: screen.startswith(b"Usage: VORLASET\r\n") and b"\x1b" not in screen,
               "the usage, with no escape sequence")


@dataclass
class Run:
    keys: bytes
    code: int
    screen: bytes = SCREEN           # standard output, exactly
    says: list = field(default_factory=list)  # lines standard error must hold
    rest: bytes = None               # what must be left unread in the pipe
    args: list = field(default_factory=list)
    comspec: str = None              # COMSPEC for this run; "SECOND RUN": HOLD.EXE,
                                     # which starts VORLASET.EXE again
    read_only: bool = False          # VORLA.EXE made read-only before the run
    attributes: str = ""             # VORLA.EXE given these before the run: "RHS"
                                     # (read-only, hidden, system)
    held: str = None                 # a file another program (HOLD.EXE) holds open


@dataclass
class Case:
    name: str
    files: dict                      # the directory before the first run
    runs: list
    expect: str = "linux"            # "linux": as the Linux program leaves it;
                                     # "unchanged": as it was before
    linux_runs: list = None          # keys for the Linux program, if not the same
    removed: list = field(default_factory=list)  # files the Linux program keeps
    link: str = None                 # VORLA._BK made a "hard" or "symbolic" link
                                     # to VORLA.EXE, or a "directory"
    attributes_after: dict = None    # the attributes each file must show after


def cases():
    short = companion(600, com_at=[300])
    no_answer = QUESTION_SCREEN
    # The one table's rows for Windows (tests/cases.cpp): the piece rule
    # over sizes, match places and this program's buffer borders.
    shared = [Case(f"table: {row.name}", row.files,
                   [Run(b"%d" % row.port, row.status,
                        says=[b"VORLASET: " + line for line in row.lines])])
              for row in companions.table_rows("windows", BUFFER)]
    return shared + [        Case("second run, other port", {"VORLA.EXE": companion(2000, com_at=[1500])},
             [Run(b"1", 0), Run(b"2", 0, says=[REN_NAME_TAKEN])]),
        Case("second run over a read-only VORLA.EXE", {"VORLA.EXE": short},
             [Run(b"1", 0), Run(b"2", 0, says=[REN_NAME_TAKEN], read_only=True)]),
        # The new file has the attributes of the file it stands for: the
        # original's, then on a rerun the replaced file's.
        Case("a read-only, hidden, system VORLA.EXE", {"VORLA.EXE": short},
             [Run(b"1", 0, attributes="RHS")],
             attributes_after={"VORLA.EXE": "RHS", "VORLA._BK": "RHS"}),
        Case("a rerun keeps the replaced file's attributes", {"VORLA.EXE": short},
             [Run(b"1", 0), Run(b"2", 0, says=[REN_NAME_TAKEN], attributes="HS")],
             attributes_after={"VORLA.EXE": "HS", "VORLA._BK": ""}),
        Case("keys typed ahead; nothing read past the answer", {"VORLA.EXE": short},
             [Run(b"x3\x1b2abc\r\n", 0, rest=b"abc\r\n")], linux_runs=[b"x32"]),
        Case("Ctrl-Z is a key like any other", {"VORLA.EXE": short}, [Run(b"\x1a1", 0)]),
        Case("a killed run's temporary file is removed, nothing else",
             {"VORLA.EXE": short, "VORLA._BK": short, LEFTOVER: short[:100],
              LOOKALIKE: b"the user's"},
             [Run(b"2", 0, says=[REN_NAME_TAKEN])], removed=[LEFTOVER]),
        Case("a temporary file that is not the program's work is kept and named",
             {"VORLA.EXE": short, "VORLA._BK": short, LEFTOVER: b"the user's"},
             [Run(b"2", 0, says=[REN_NAME_TAKEN, b"VORLASET: " + LEFTOVER.encode() +
                                 b": not made by VORLASET; kept, as VORLA.EXE is there"])]),
        # REN says nothing under Wine: renaming one link of a file over
        # another is a rename(2) that does nothing.
        Case("VORLA._BK a hard link to VORLA.EXE: the original kept", {"VORLA.EXE": short},
             [Run(b"1", 0)], link="hard"),
        # Wine shows a Unix symbolic link as the file it leads to, so this is
        # refused by Windows' rule that a name whose file is open cannot be
        # replaced, rather than as a link.
        Case("VORLA._BK a symbolic link to VORLA.EXE: refused", {"VORLA.EXE": short},
             [Run(b"1", 1, says=[b"VORLASET: "])], link="symbolic",
             expect="unchanged"),
        *[Case(f"VORLASET {' '.join(args)} shows the usage and touches nothing",
               {"VORLA.EXE": short}, [Run(b"1", 0, screen=None, args=args, rest=b"1")],
               expect="unchanged") for args in (["/?"], ["D", "/?"], ["/X/?"])],
        Case("a switch it does not know runs nothing", {"VORLA.EXE": short},
             [Run(b"1", 3, screen=b"", args=["/X"], rest=b"1",
                  says=[b"VORLASET: /X: unknown switch; see VORLASET /?"])],
             expect="unchanged"),
        # A word that is no switch is refused like one. (Words beside /D are
        # wine_modem.py's: this prefix maps COM ports to /dev/ttyS*.)
        *[Case(f"the word {word} is refused, nothing touched", {"VORLA.EXE": short},
               [Run(b"1", 3, screen=b"", args=[word], rest=b"1",
                    says=[b"VORLASET: %s: not a switch; see VORLASET /?" % word.encode()])],
               expect="unchanged") for word in ("-D", "D", "-?")],
        Case("no COM in the last piece", {"VORLA.EXE": companion(30000, com_at=[100])},
             [Run(b"1", 1, says=[b"VORLASET: VORLA.EXE: " + NO_PORT_NAME])], expect="unchanged"),
        Case("a rerun over a VORLA.EXE not made from the backup",
             {"VORLA.EXE": companion(700, com_at=[10]), "VORLA._BK": short},
             [Run(b"1", 1, says=[REN_NAME_TAKEN,
                                 b"VORLASET: VORLA.EXE: " + NOT_MADE_FROM_BACKUP])],
             expect="unchanged"),
        Case("no command processor to be found", {"VORLA.EXE": short},
             [Run(b"1", 1, comspec="C:\\NOPE.EXE",
                  says=[b"VORLASET: C:\\NOPE.EXE: command processor not found"])],
             expect="unchanged"),
        # As some installers set it: the quotes are no part of the name.
        Case("COMSPEC in double quotes", {"VORLA.EXE": short},
             [Run(b"2", 0, comspec='"C:\\windows\\system32\\cmd.exe"')]),
        Case("COMSPEC naming a folder", {"VORLA.EXE": short},
             [Run(b"1", 1, comspec="C:\\windows",
                  says=[b"VORLASET: C:\\windows: " + NOT_A_PROGRAM])],
             expect="unchanged"),
        Case("COMSPEC naming a file that is no program", {"VORLA.EXE": short},
             [Run(b"1", 1, comspec="C:\\windows\\win.ini",
                  says=[b"VORLASET: C:\\windows\\win.ini: " + NOT_A_PROGRAM])],
             expect="unchanged"),
        # cmd.exe says "Sharing violation." of the REN; the line says why too.
        Case("VORLA.EXE in use by another program", {"VORLA.EXE": short},
             [Run(b"1", 1, held="VORLA.EXE",
                  says=[b"VORLASET: VORLA.EXE: " + NOT_RENAMED + b": in use by another program"])],
             expect="unchanged"),
        # The command processor starts VORLASET again: a second run, started
        # while the first holds the directory, takes the next key and finds
        # the directory busy; the first then finds no backup made.
        Case("a second run while the first is at work", {"VORLA.EXE": short},
             [Run(b"12", 1, comspec="SECOND RUN", screen=SCREEN + QUESTION_SCREEN,
                  says=[b"VORLASET: VORLA.EXE: " + BUSY,
                        b"VORLASET: VORLA.EXE: " + NOT_RENAMED])],
             expect="unchanged"),
        Case("no companion here", {}, [Run(b"1", 1, says=[b"VORLASET: VORLA.EXE: file not found"])],
             expect="unchanged"),
        Case("VORLA._BK is a directory", {"VORLA.EXE": short},
             [Run(b"2", 1, says=[b"VORLASET: VORLA.EXE: " + NOT_RENAMED +
                                 b": VORLA._BK is a directory"])],
             link="directory", expect="unchanged"),
        Case("no 1 or 2 before the end", {"VORLA.EXE": short},
             [Run(b"x\x1b", 2, screen=no_answer)], expect="unchanged"),
        Case("no input at all", {"VORLA.EXE": short}, [Run(b"", 2, screen=no_answer)],
             expect="unchanged"),
    ]


def write_files(directory, files, link=None):
    for name, data in files.items():
        (directory / name).write_bytes(data)
    if link == "hard":
        os.link(directory / "VORLA.EXE", directory / "VORLA._BK")
    elif link == "symbolic":
        (directory / "VORLA._BK").symlink_to("VORLA.EXE")
    elif link == "directory":
        (directory / "VORLA._BK").mkdir()


def as_found(directory, files, link):
    """The files as directory_files reads them after write_files."""
    if link in (None, "directory"):
        return dict(files)
    return dict(files, **{"VORLA._BK": files["VORLA.EXE"]})


def directory_files(directory):
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir()) if p.is_file()}


def linux_result(program, case, scratch):
    directory = scratch / "linux" / case.dir_name
    directory.mkdir(parents=True)
    write_files(directory, case.files, case.link)
    files = reference(program, directory, case.linux_runs or [run.keys for run in case.runs],
                      directory_files)
    for name in case.removed:
        files.pop(name, None)
    return files


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def windows_path_of_word(word):
    """A word of a command for HOLD.EXE, which starts it as Windows does."""
    return windows_path(word) if word.startswith("/") else word


def attrib(directory, *words):
    """Wine's own ATTRIB, which takes one change a call."""
    return subprocess.run(["wine", "attrib", *words], cwd=directory, capture_output=True,
                          timeout=WINE_TIMEOUT, check=True).stdout


def attributes_of(directory, name):
    """Which of read-only, hidden and system Windows shows on a file: "RHS"
    or fewer letters."""
    # "AS  HR       Z:\\...": the letters before the path, its drive left out.
    flags = attrib(directory, name).split(b":\\")[0][:-1]
    return "".join(letter for letter in "RHS" if letter.encode() in flags)


def run_wine(program, directory, run):
    """Runs the program once; returns (status, stdout, stderr, unread keys)."""
    if run.read_only:
        (directory / "VORLA.EXE").chmod(0o444)
    for letter in run.attributes:
        attrib(directory, "+" + letter.lower(), "VORLA.EXE")
    if run.comspec is None:
        command = [str(program), *run.args]
    else:
        # Wine takes COMSPEC from its registry, not from the Unix
        # environment: a batch file beside the case's directory sets it,
        # then starts the program. (On a command line Wine would hand cmd.exe
        # a quote as \".)
        comspec = (windows_path(program.parent / "HOLD.EXE") if run.comspec == "SECOND RUN"
                   else run.comspec)
        batch = directory.parent / (directory.name + ".BAT")
        batch.write_bytes(f"@set COMSPEC={comspec}\r\n"
                          f"@{windows_path(program)} {' '.join(run.args)}\r\n".encode())
        command = ["cmd", "/c", windows_path(batch)]
    if run.held is not None:
        command = [str(program.parent / "HOLD.EXE"), run.held, *map(windows_path_of_word, command)]
    command = ["wine", *command]
    # A pipe of the test's own, still open here after the run, so that
    # what the program left unread can be read back.
    read_end, write_end = os.pipe()
    os.write(write_end, run.keys)
    os.close(write_end)
    try:
        done = subprocess.run(command, cwd=directory, stdin=read_end, capture_output=True,
                              timeout=WINE_TIMEOUT, check=False)
        rest = b""
        while chunk := os.read(read_end, 4096):
            rest += chunk
    finally:
        os.close(read_end)
    return done.returncode, done.stdout, done.stderr, rest


def check_wine_run(number, run, status, stdout, stderr, rest):
    """The problems of one run, from what run_wine returns."""
    if run.says:
        error_rule = holding(run.says)
    else:
        error_rule = equal(b"") if run.code != 2 else None
    return check_run(number, {"status": status, "screen": stdout, "stderr": stderr,
                              "left in the pipe": rest},
                     {"status": equal(run.code),
                      "screen": USAGE if run.screen is None else equal(run.screen),
                      "stderr": error_rule,
                      "left in the pipe": None if run.rest is None else equal(run.rest)})


def check_case(linux_program, program, scratch, number, case):
    """Runs a case under Wine; returns its name and its problems."""
    case.dir_name = f"CASE{number:02d}"
    directory = scratch / "wine" / case.dir_name
    directory.mkdir(parents=True)
    write_files(directory, case.files, case.link)
    expected = expected_files(case, lambda: linux_result(linux_program, case, scratch),
                              as_found(directory, case.files, case.link))
    problems = []
    for run_number, run in enumerate(case.runs, start=1):
        problems += check_wine_run(run_number, run, *run_wine(program, directory, run))
    problems += compare_files(directory_files(directory), expected)
    problems += compare_attributes(case.attributes_after,
                                   lambda name: attributes_of(directory, name))
    return f"{case.dir_name}  {case.name}", problems


def main(argv):
    linux_program, program = command_line(argv, __doc__, "Windows", "wine")
    if not (program.parent / "HOLD.EXE").is_file():
        sys.exit(f"no HOLD.EXE beside {program} (build both with cmake)")
    all_cases = cases()
    with tempfile.TemporaryDirectory(prefix="vorlaset-wine-") as name:
        return report(check_case(linux_program, program, Path(name), number, case)
                      for number, case in enumerate(all_cases, start=1))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
