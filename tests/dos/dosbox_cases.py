#!/usr/bin/env python3
"""Runs VORLASET.COM in DOSBox on a table of cases and checks each one.

Usage: dosbox_cases.py LINUX_PROGRAM VORLASET.COM
       dosbox_cases.py --time VORLASET.COM

Every case gets a directory of its own with a companion VORLA.EXE made up
here, with "COM" placed where the case needs it. All cases run in a single
DOSBox launch (no display, under a time-out); each run records its screen
output, its error output (through ERRTO.COM, built beside VORLASET.COM:
DOSBox's command processor cannot redirect handle 2) and its ERRORLEVEL.
A run's keys come from a file, or are typed: put in the BIOS keyboard
buffer by KEYBUF.COM (also built beside it) just before the run, which then
reads the keyboard; what the run leaves there is taken out and recorded
after it.
The files are then compared, case by case, with what the Linux program makes
of the same companion and keys, or, where the case says, with the directory
as it was before or as the case gives it.

A few cases run elsewhere than in a folder of drive C: on a CD-ROM drive; in
the root of a 1.44 MB floppy image made here (fat_image.py) whose other
entries are taken, so that the directory is full; in the root of such an
image whose files' attributes mtools sets before the runs and reads after
them; or with only so much memory free, which ERRTO /M: leaves.

--time measures how long DOSBox, at its default speed, takes to patch a
companion of 1,000,000 bytes, first run and rerun, beyond what it takes
for one of 600 bytes.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import companions  # noqa: E402  the one maker of companions, the one model
import fat_image  # noqa: E402  (tests/dos, beside this file)
from case_runner import (  # noqa: E402  what the DOSBox and Wine runners share
    BACKUP_MESSAGE, DIRECTORY, NO_ANSWER, NOT_HERE, QUESTION_SCREEN, check_run,
    command_line, companion, compare_attributes, compare_files, equal, error_line,
    expected_files, one_of, reference, report, source_text, starting, usage_lines)

DOSBOX_TIMEOUT = 180


USAGE_SCREEN = b"Usage: VORLASET\r\n" + b"".join(
    line + b"\r\n" for line in usage_lines())
# The DOS program's one buffer: a search reads the last piece in chunks of
# this size, less the two bytes carried over from the chunk before.
BUFFER = int(re.search(r"kBufferSize\s*=\s*(\d+)\s*;",
                       source_text("src/platform/dos/dos_platform.hpp")).group(1))

# Files the harness puts beside the companion; the rest is the program's.
HARNESS_FILE = re.compile(r"^(KEYS|SCREEN|ERR|RC|LEFT)\d+\.TXT$")


@dataclass
class Case:
    name: str
    files: dict                    # the directory before the first run
    runs: list                     # the keys of each run, in order
    codes: list                    # the ERRORLEVEL each run must end with
    # The files afterwards: "linux", as the Linux program leaves them;
    # "unchanged", as they were before; or the files themselves.
    expect: object = "linux"
    errors: dict = field(default_factory=dict)  # run number: its error line
    args: str = ""                 # the command tail of every run
    linux_runs: list = None        # keys for the Linux program, if not the same
    linux_files: dict = None       # files for the Linux program, if not the same
    between: dict = field(default_factory=dict)  # run number: files copied before it
    ren_fails: list = field(default_factory=list)  # runs whose REN may say why not
    console: bool = False          # output to the screen, which is then cleared
    cdrom: bool = False            # the files on a CD-ROM drive (read only)
    # The files in the root of a 1.44 MB floppy image, its other entries
    # taken by empty files: a root directory with no entry left.
    full_floppy: bool = False
    free_entries: int = 0          # entries of that root left free
    # Files on a floppy image of their own, with attributes set by mtools
    # ("RHS": read-only, hidden, system), and those each must show after
    # the runs.
    attributes: dict = None
    attributes_after: dict = None
    memory: int = None             # the KB left free for each run (ERRTO /M:)
    screen: bytes = None           # standard output, when not the question
    before: list = field(default_factory=list)  # DOS commands around the runs
    after: list = field(default_factory=list)
    # Run number: the keystrokes typed at it instead of its key file, as
    # KEYBUF takes them ("2E03 0231": Ctrl+C, then 1).
    typed: dict = field(default_factory=dict)
    left: dict = field(default_factory=dict)  # run number: keystrokes it must leave, "-" none


NO_COM = error_line(b"VORLA.EXE", b'no "COM" in the last part of the file')
NOT_MADE = error_line(b"VORLA.EXE", b"not made from VORLA._BK; to set up this VORLA.EXE, "
                                    b"move VORLA._BK away and run VORLASET again")
# Ctrl+C or Ctrl+Break at the question: the run shows it and ends.
INTERRUPTED = 130
CTRL_C_SHOWN = b"^C"
# Keystrokes as KEYBUF takes them: scan code and character.
CTRL_C, CTRL_BREAK, F1 = "2E03", "0000", "3B00"
KEY_1, KEY_2, KEY_X = "0231", "0332", "2D78"
DIRECTORY_FULL = error_line(b"VORLA.EXE", b"directory is full")
# DOSBox 0.74 answers the call that sets attributes and changes nothing.
ATTRIBUTES_IGNORED = error_line(b"VORLA.EXE", b"rebuilt, but this DOS did not give it the "
                                              b"attributes read-only, hidden, system")
# What doc/platforms.md promises: with that much memory free VORLASET runs,
# command processor and all; with a kilobyte less it does not.
MEMORY_NEEDED = int(re.search(r"(\d+) KB of free memory",
                              source_text("doc/platforms.md")).group(1))
FILLER = re.compile(r"^FILL\d+\.TXT$")


def cases():
    short = companion(600, com_at=[300])
    other = companion(3000, com_at=[10, 2900])
    k200_data = companion(200000, com_at=[199000])
    # What a power cut right after a run may leave: the new file cut short.
    cut = companions.rebuilt(k200_data, 1)[:199500]
    # The one table's rows for DOS (tests/cases.cpp): the piece rule over
    # sizes, match places and this program's chunk borders, against Linux.
    shared = [Case(f"table: {row.name}", row.files, [b"%d" % row.port], [row.status],
                   errors={1: b"\r\n".join(b"VORLASET: " + line for line in row.lines)}
                   if row.lines else {})
              for row in companions.table_rows("dos", BUFFER)]
    return shared + [
        # A word that is no switch is refused, the "2" DOS leaves of "2>" too.
        *[Case(f"VORLASET{args}: {word} is refused, nothing touched", {"VORLA.EXE": short},
               [b"1"], [3], expect="unchanged", args=args, screen=b"",
               errors={1: error_line(word.encode(), b"not a switch; see VORLASET /?")})
          for args, word in ((" -D", "-D"), (" D", "D"), (" -?", "-?"), (" 2", "2"),
                             (" /D D", "D"))],
        Case("second run, other port", {"VORLA.EXE": companion(2000, com_at=[1500])},
             [b"1", b"2"], [0, 0], ren_fails=[1]),
        Case("second run over a different VORLA.EXE",
             {"VORLA.EXE": short, "OTHER.EXE": other}, [b"1", b"2"], [0, 1],
             expect={"OTHER.EXE": other, "VORLA.EXE": other, "VORLA._BK": short},
             between={2: [("OTHER.EXE", "VORLA.EXE")]}, errors={2: NOT_MADE}, ren_fails=[1]),
        Case("second run over a result cut short, 200,000 bytes",
             {"VORLA.EXE": k200_data, "CUT.EXE": cut}, [b"1", b"2"], [0, 0],
             between={2: [("CUT.EXE", "VORLA.EXE")]}, ren_fails=[1]),
        Case("output to the console", {"VORLA.EXE": short}, [b"2"], [0], console=True),
        Case("keys typed ahead", {"VORLA.EXE": short}, [b"32"], [0]),
        Case("extended key 0,'2' is not the digit 2", {"VORLA.EXE": short}, [b"\x002" b"1"], [0],
             linux_runs=[b"1"]),
        Case("temporaries a killed run left: its own work removed, another's kept and named",
             {"VORLA.EXE": short, "VORLA._BK": short, "VORLA.$$0": short[:100],
              "VORLA.$$9": b"the user's"},
             [b"2"], [0],
             expect={"VORLA.EXE": companions.rebuilt(short, 2), "VORLA._BK": short,
                     "VORLA.$$9": b"the user's"},
             errors={1: error_line(b"VORLA.$$9",
                                   b"not made by VORLASET; kept, as VORLA.EXE is there")}),
        # /? wins wherever it stands: the usage, and no port probed (the
        # probe's lines would follow the usage).
        *[Case(f"{args.strip()} shows the usage", {"VORLA.EXE": short}, [b"1"], [0],
               expect="unchanged", args=args) for args in (" /?", " /D/?", " /D /?", " D /?")],
        Case("neither VORLA.EXE nor VORLA._BK", {}, [b"1"], [1], expect="unchanged",
             errors={1: NOT_HERE}, ren_fails=[0]),
        Case("VORLA._BK is a directory", {"VORLA.EXE": short, "VORLA._BK": DIRECTORY},
             [b"1"], [1], expect="unchanged", ren_fails=[0],
             errors={1: error_line(b"VORLA.EXE", b"could not be renamed to VORLA._BK: "
                                                 b"VORLA._BK is a directory")}),
        Case("on a CD-ROM", {"VORLA.EXE": short}, [b"1"], [1], expect="unchanged", cdrom=True,
             ren_fails=[0], errors={1: error_line(b"VORLA.EXE", b"could not be renamed to "
                                                  b"VORLA._BK: disk is write-protected")}),
        Case("COMSPEC unset, no COMMAND.COM here", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", errors={1: error_line(b"COMMAND.COM",
                                                       b"command processor not found")},
             before=["SET COMSPEC="], after=["SET COMSPEC=Z:\\COMMAND.COM"]),
        Case("COMSPEC naming no file", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", errors={1: error_line(b"C:\\NOPE.COM",
                                                       b"command processor not found")},
             before=["SET COMSPEC=C:\\NOPE.COM"], after=["SET COMSPEC=Z:\\COMMAND.COM"]),
        Case("COMSPEC naming a file that is no program", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", errors={1: error_line(b"C:\\K2.TXT", b"not a program")},
             before=["ECHO x > C:\\K2.TXT", "SET COMSPEC=C:\\K2.TXT"],
             after=["SET COMSPEC=Z:\\COMMAND.COM"]),
        Case("COMSPEC naming a directory", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", errors={1: error_line(b"C:\\CMDDIR", b"not a program")},
             before=["MD C:\\CMDDIR", "SET COMSPEC=C:\\CMDDIR"],
             after=["SET COMSPEC=Z:\\COMMAND.COM"]),
        Case("COMSPEC longer than DOS takes", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged",
             errors={1: error_line(b"COMSPEC", b"too long to name the command processor")},
             before=["SET COMSPEC=C:\\" + "A" * 90 + ".COM"],
             after=["SET COMSPEC=Z:\\COMMAND.COM"]),
        Case("a switch it does not know runs nothing", {"VORLA.EXE": short}, [b"1"], [3],
             expect="unchanged", args=" /X", screen=b"",
             errors={1: error_line(b"/X", b"unknown switch; see VORLASET /?")}),
        Case("a switch run together with another runs nothing", {"VORLA.EXE": short}, [b"1"],
             [3], expect="unchanged", args=" /D/e", screen=b"",
             errors={1: error_line(b"/e", b"unknown switch; see VORLASET /?")}),
        Case("a directory named VORLA.$$0 is passed over", {"VORLA.EXE": short,
                                                           "VORLA.$$0": DIRECTORY},
             [b"1", b"2"], [0, 0], ren_fails=[1]),
        # A rerun needs two free names: with one free, too few; with none,
        # all taken.
        *[Case(f"rerun, {taken} temporary names held by other files", dict(
            {"VORLA.EXE": companions.rebuilt(short, 1), "VORLA._BK": short},
            **{f"VORLA.$${n}": b"the user's %d" % n for n in range(taken)}),
               [b"2"], [1], expect="unchanged", ren_fails=[0],
               errors={1: b"\r\n".join(
                   [error_line(b"VORLA.$$%d" % n,
                               b"not made by VORLASET; kept, as VORLA.EXE is there")
                    for n in range(taken)] + [error_line(b"VORLA.EXE", line)])})
          for taken, line in (
              (9, b"too few free temporary names: a rerun needs two of VORLA.$$0 to VORLA.$$9; "
                  b"move some away"),
              (10, b"no free temporary name: VORLA.$$0 to VORLA.$$9 are all taken; "
                   b"move them away"))],
        Case("rerun on a CD-ROM", {"VORLA.EXE": companions.rebuilt(short, 1),
                                   "VORLA._BK": short},
             [b"2"], [1], expect="unchanged", cdrom=True, ren_fails=[0],
             errors={1: error_line(b"VORLA.EXE", b"disk is write-protected")}),
        Case("a key file holding 00h then 2 ends before the key 1 or 2", {"VORLA.EXE": short},
             [b"\x002"], [2], expect="unchanged", errors={1: NO_ANSWER}),
        Case("no 1 or 2 before the end", {"VORLA.EXE": short}, [b"x"], [2], expect="unchanged",
             errors={1: NO_ANSWER}),
        Case("a directory named VORLA.EXE", {"VORLA.EXE": DIRECTORY}, [b"1"], [1],
             expect="unchanged", ren_fails=[0],
             errors={1: error_line(b"VORLA.EXE", b"not a regular file")}),
        # The new file needs an entry of its own. (DOSBox, unlike DOS, cannot
        # even rename a file in a full root directory, so a first run there
        # stops at the REN.) On A:, whose boot sector the BIOS reads.
        Case("rerun in a full root directory", {"VORLA.EXE": short, "VORLA._BK": short},
             [b"2"], [1], expect="unchanged", full_floppy=True, ren_fails=[0],
             errors={1: DIRECTORY_FULL}),
        # One entry left: the new file takes it. DOSBox renames by a new
        # entry, so the old file has none to wait under on a rerun, and on
        # a first run the new file none to take its name by; either way the
        # directory is full, and said so.
        Case("rerun with one free root entry",
             {"VORLA.EXE": companions.rebuilt(short, 1), "VORLA._BK": short}, [b"2"], [1],
             expect="unchanged", full_floppy=True, free_entries=1, ren_fails=[0],
             errors={1: DIRECTORY_FULL}),
        Case("first run with one free root entry", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", full_floppy=True, free_entries=1,
             errors={1: DIRECTORY_FULL}),
        # The attributes of the file the new one stands for: said where this
        # DOS does not give them; a plain file stays plain, unsaid.
        Case("a read-only, hidden, system VORLA.EXE", {"VORLA.EXE": short}, [b"1"], [0],
             attributes={"VORLA.EXE": "RHS"}, errors={1: ATTRIBUTES_IGNORED},
             attributes_after={"VORLA.EXE": "", "VORLA._BK": "RHS"}),
        Case("a read-only, hidden, system VORLA.EXE, on a rerun",
             {"VORLA.EXE": companions.rebuilt(short, 1), "VORLA._BK": short}, [b"2"], [0],
             ren_fails=[0], attributes={"VORLA.EXE": "RHS"}, errors={1: ATTRIBUTES_IGNORED},
             attributes_after={"VORLA.EXE": "", "VORLA._BK": ""}),
        Case("a plain VORLA.EXE stays plain", {"VORLA.EXE": short}, [b"1", b"2"], [0, 0],
             ren_fails=[1], attributes={"VORLA.EXE": ""},
             attributes_after={"VORLA.EXE": "", "VORLA._BK": ""}),
        Case(f"{MEMORY_NEEDED} KB free, as doc/platforms.md says", {"VORLA.EXE": short},
             [b"1"], [0], memory=MEMORY_NEEDED),
        # Whether VORLASET itself or its command processor finds too little
        # left depends on a few hundred bytes: either way nothing is touched.
        Case(f"{MEMORY_NEEDED - 1} KB free: refused before anything is touched",
             {"VORLA.EXE": short}, [b"1"], [1], expect="unchanged", memory=MEMORY_NEEDED - 1,
             errors={1: (error_line(b"VORLASET.COM", b"not enough memory"),
                         error_line(b"Z:\\COMMAND.COM",
                                    b"could not be started: not enough memory"))}),
        Case("too little memory for VORLASET itself", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", memory=40, screen=b"",
             errors={1: error_line(b"VORLASET.COM", b"not enough memory")}),
        Case("Ctrl-Z ends a key file", {"VORLA.EXE": short}, [b"\x1a1"], [2], expect="unchanged",
             errors={1: NO_ANSWER}),
        Case("Ctrl-C in a key file is a byte like any other", {"VORLA.EXE": short}, [b"\x032"],
             [0]),
        Case("typed: 3 ignored, 2 chooses, x left for the next program", {"VORLA.EXE": short},
             [b""], [0], linux_runs=[b"32"], typed={1: f"0433 {KEY_2} {KEY_X}"},
             left={1: KEY_X}),
        Case("typed: Ctrl-C at the question ends the run, 1 left for the next program",
             {"VORLA.EXE": short}, [b""], [INTERRUPTED], expect="unchanged",
             errors={1: CTRL_C_SHOWN}, typed={1: f"{F1} {CTRL_C} {KEY_1}"}, left={1: KEY_1}),
        Case("typed: Ctrl-Break at the question ends the run, 2 left for the next program",
             {"VORLA.EXE": short}, [b""], [INTERRUPTED], expect="unchanged",
             errors={1: CTRL_C_SHOWN}, typed={1: f"{CTRL_BREAK} {KEY_2} {CTRL_C}"},
             left={1: KEY_2}),
        Case("typed: Ctrl-C and Ctrl-Break after the answer are held off, then taken away",
             {"VORLA.EXE": short}, [b""], [0], linux_runs=[b"1"],
             typed={1: f"{KEY_1} {CTRL_C} {CTRL_BREAK} {KEY_X} {CTRL_C}"}, left={1: KEY_X}),
    ]


def write_files(directory, files):
    for name, data in files.items():
        if data == DIRECTORY:
            (directory / name).mkdir()
        else:
            (directory / name).write_bytes(data)


def program_files(directory):
    if directory.suffix == ".IMG":
        return {name: DIRECTORY if data is None else data
                for name, data in fat_image.root_files(directory.read_bytes()).items()
                if not FILLER.match(name)}
    return {p.name: DIRECTORY if p.is_dir() else p.read_bytes()
            for p in sorted(directory.iterdir()) if not HARNESS_FILE.match(p.name)}


def write_full_floppy(image, files, free=0):
    """A volume label, the files, then empty files until the root has no
    entry left but `free`."""
    fillers = {f"FILL{number:03d}.TXT": b""
               for number in range(fat_image.ROOT_ENTRIES - 1 - len(files) - free)}
    image.write_bytes(fat_image.floppy(dict(files, **fillers), label="VORLA"))


def mtools(*arguments):
    return subprocess.run(arguments, capture_output=True, text=True, check=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout


def write_floppy(image, files, attributes):
    """The files in the root of an image, each with its attributes."""
    image.write_bytes(fat_image.floppy(files))
    for name, letters in attributes.items():
        flags = [f"+{letter.lower()}" for letter in letters]
        if flags:
            mtools("mattrib", "-i", str(image), *flags, f"::{name}")


def attributes_of(image, name):
    """Which of read-only, hidden and system mtools sees on a file: "RHS"
    or fewer letters; None when there is no such file."""
    try:
        shown = mtools("mattrib", "-i", str(image), f"::{name}")
    except subprocess.CalledProcessError:
        return None
    letters = shown.split("::")[0]
    return "".join(letter for letter in "RHS" if letter in letters)


def copy_between(directory, copies):
    for source, target in copies:
        shutil.copyfile(directory / source, directory / target)


def linux_result(program, case, scratch):
    directory = scratch / "linux" / case.dir_name
    directory.mkdir(parents=True)
    write_files(directory, case.files if case.linux_files is None else case.linux_files)
    return reference(program, directory, case.linux_runs or case.runs, program_files,
                     keys_in_file=True,
                     before_run=lambda run: copy_between(directory, case.between.get(run, [])))


def dosbox_conf(scratch, lines, speed):
    conf = scratch / "dosbox.conf"
    conf.write_text(
        "[sdl]\noutput=surface\n"
        "[dosbox]\nmachine=svga_s3\nmemsize=4\n" + speed +
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
        "[midi]\nmpu401=none\nmididevice=none\n"
        "[autoexec]\n" + "\n".join(lines + ["exit"]) + "\n")
    return conf


def case_lines(drive, all_cases):
    lines = []
    cdrom_letters = iter("DEFGH")
    for case in all_cases:
        home = f"C:\\{case.dir_name}\\"  # where the harness's own files are
        if case.cdrom:
            letter = next(cdrom_letters)
            lines += [f"mount {letter} {case.program_dir} -t cdrom", f"{letter}:"]
        elif case.full_floppy or case.attributes is not None:
            lines += [f"imgmount A {case.program_dir} -t floppy", "A:"]
        else:
            lines.append(f"cd \\{case.dir_name}")
        lines.extend(case.before)
        for run in range(1, len(case.runs) + 1):
            lines += [f"COPY /B {source} {target}" for source, target
                      in case.between.get(run, [])]
            output = "" if case.console else f" > {home}SCREEN{run}.TXT"
            keys = f" < {home}KEYS{run}.TXT"
            if run in case.typed:
                lines.append(f"C:\\KEYBUF.COM {case.typed[run]}")
                keys = ""
            memory = "" if case.memory is None else f"/M:{case.memory} "
            lines.append(f"C:\\ERRTO.COM {memory}{home}ERR{run}.TXT C:\\VORLASET.COM{case.args}"
                         f"{keys}{output}")
            # DOSBox opens the redirection even when the condition is false,
            # so the file always exists; one line per level reached.
            for level in (1, 2, 3, INTERRUPTED, 255):
                lines.append(f"IF ERRORLEVEL {level} ECHO {level} >> {home}RC{run}.TXT")
            if run in case.typed:
                lines.append(f"C:\\KEYBUF.COM /TAKE > {home}LEFT{run}.TXT")
        lines.extend(case.after)
        lines += ["c:", "cd \\"]
        if case.full_floppy or case.attributes is not None:
            lines.append("mount -u A")  # free for the next image
    return lines


def run_dosbox(scratch, conf, timeout=DOSBOX_TIMEOUT):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=str(scratch / "home"))
    (scratch / "home").mkdir(exist_ok=True)
    with open(scratch / "dosbox.log", "wb") as log:
        try:
            subprocess.run(["dosbox", "-conf", str(conf), "-exit"], env=env, stdout=log,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            print(f"DOSBox did not finish within {timeout} s; "
                  "the first case without a result hung")


def error_level(path):
    if not path.exists():
        return None
    levels = [int(word) for word in path.read_text().split()]
    return max(levels, default=0)


def error_output_rule(case, run):
    """The error output a run may leave: none, its line, or one of its lines
    (a tuple), each ending in CR LF."""
    allowed = case.errors.get(run, b"")
    if isinstance(allowed, tuple):
        return one_of([line + b"\r\n" for line in allowed])
    return one_of([allowed + b"\r\n" if run in case.errors else b""])


def screen_rule(case, run, code, errors):
    if case.screen is not None:
        wanted = case.screen
    elif errors == error_line(b"VORLASET.COM", b"not enough memory") + b"\r\n":
        wanted = b""  # refused before it showed anything
    elif "/?" in case.args:
        wanted = USAGE_SCREEN
    else:
        wanted = QUESTION_SCREEN + (BACKUP_MESSAGE + b"\r\n" if code not in (2, INTERRUPTED)
                                    else b"")
    # A failing REN may add its own words, to this output or the console.
    if run - 1 in case.ren_fails:
        return starting(wanted, "and perhaps what REN says")
    return equal(wanted)


def read_if_there(path):
    return path.read_bytes() if path.exists() else None


def check_dos_run(case, home, run, code):
    """The problems of one run, from the files it left in the case's home."""
    level = error_level(home / f"RC{run}.TXT")
    if level is None:
        return [f"run {run} left no result (hung or never ran)"]
    errors = read_if_there(home / f"ERR{run}.TXT")
    outcome = {"ERRORLEVEL": level, "error output": errors}
    wanted = {"ERRORLEVEL": equal(code), "error output": error_output_rule(case, run)}
    if not case.console:
        if run in case.left:
            left = read_if_there(home / f"LEFT{run}.TXT")
            outcome["left in the keyboard buffer"] = None if left is None else left.decode().split()
            wanted["left in the keyboard buffer"] = equal(case.left[run].split())
        outcome["screen"] = (home / f"SCREEN{run}.TXT").read_bytes()
        wanted["screen"] = screen_rule(case, run, code, errors)
    return check_run(run, outcome, wanted)


def check(case, home, expected):
    problems = []
    for run, code in enumerate(case.codes, start=1):
        problems += check_dos_run(case, home, run, code)
    problems += compare_attributes(case.attributes_after,
                                   lambda name: attributes_of(case.program_dir, name))
    actual = program_files(case.program_dir)
    actual.pop("VORLASET.COM", None)
    return problems + compare_files(actual, expected)


def install_programs(com_program, drive):
    for tool in ("ERRTO.COM", "KEYBUF.COM"):
        if not (com_program.parent / tool).is_file():
            sys.exit(f"no {tool} beside {com_program} (build them with cmake)")
        shutil.copy(com_program.parent / tool, drive / tool)
    shutil.copy(com_program, drive / "VORLASET.COM")


def run_cases(linux_program, com_program):
    all_cases = cases()
    with tempfile.TemporaryDirectory(prefix="vorlaset-dosbox-") as name:
        scratch = Path(name)
        drive = scratch / "c"
        drive.mkdir()
        install_programs(com_program, drive)
        expected = []
        for number, case in enumerate(all_cases, start=1):
            case.dir_name = f"CASE{number:02d}"
            home = drive / case.dir_name
            home.mkdir()
            if case.full_floppy:
                case.program_dir = scratch / f"{case.dir_name}.IMG"
                write_full_floppy(case.program_dir, case.files, case.free_entries)
            elif case.attributes is not None:
                case.program_dir = scratch / f"{case.dir_name}.IMG"
                write_floppy(case.program_dir, case.files, case.attributes)
            else:
                case.program_dir = scratch / "cdrom" / case.dir_name if case.cdrom else home
                case.program_dir.mkdir(parents=True, exist_ok=True)
                write_files(case.program_dir, case.files)
            for run, keys in enumerate(case.runs, start=1):
                (home / f"KEYS{run}.TXT").write_bytes(keys)
            expected.append(expected_files(
                case, lambda: linux_result(linux_program, case, scratch), dict(case.files)))

        # The cases are too many for DOSBox's autoexec: a batch file runs them.
        (drive / "CASES.BAT").write_bytes(
            "\r\n".join(case_lines(drive, all_cases) + ["exit", ""]).encode())
        run_dosbox(scratch, dosbox_conf(scratch, [f"mount c {drive}", "c:", "CASES.BAT"],
                                        "[cpu]\ncore=normal\ncycles=max\n"))

        return report((f"{case.dir_name}  {case.name}", check(case, drive / case.dir_name, files))
                      for case, files in zip(all_cases, expected))


def time_patch(com_program, rounds=7):
    """Median wall times of DOSBox launches at its default speed patching a
    1,000,000-byte companion, less those patching a 600-byte one: what the
    patch itself costs, beyond DOSBox's start and the program's. A first
    run (the rename, then the rebuild) and a rerun (the check of the
    VORLA.EXE there, then the rebuild), each with key 1."""
    sizes = {600: companion(600, com_at=[300]), 1000000: companion(1000000, com_at=[999000])}
    kinds = {"first run": lambda data: {"VORLA.EXE": data},
             "rerun": lambda data: {"VORLA._BK": data,
                                    "VORLA.EXE": companions.rebuilt(data, 2)}}
    times = {(kind, size): [] for kind in kinds for size in sizes}
    with tempfile.TemporaryDirectory(prefix="vorlaset-dosbox-time-") as name:
        scratch = Path(name)
        for _ in range(rounds):
            for kind, size in times:  # alternating, so that drifts hit all alike
                drive = scratch / "c"
                shutil.rmtree(drive, ignore_errors=True)
                drive.mkdir()
                install_programs(com_program, drive)
                write_files(drive, kinds[kind](sizes[size]))
                (drive / "KEYS.TXT").write_bytes(b"1")
                conf = dosbox_conf(scratch, [f"mount c {drive}", "c:",
                                             "VORLASET.COM < KEYS.TXT > SCREEN.TXT"], "")
                began = time.monotonic()
                run_dosbox(scratch, conf)
                times[kind, size].append(time.monotonic() - began)
                made = companions.rebuilt(sizes[size], 1)
                assert (drive / "VORLA.EXE").read_bytes() == made, "the patch did not run"
    print(f"DOSBox at its default speed, median of {rounds} launches:")
    for kind in kinds:
        small, large = (statistics.median(times[kind, size]) for size in sizes)
        print(f"  {kind}: 600 bytes {small:.2f} s, 1,000,000 bytes {large:.2f} s; "
              f"the patch of 1,000,000 bytes: {large - small:.2f} s")
    return 0


def main(argv):
    linux_program, com_program = command_line(argv, __doc__, "DOS", "dosbox",
                                              modes=("--time",))
    if linux_program == "--time":
        return time_patch(com_program)
    return run_cases(linux_program, com_program)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
