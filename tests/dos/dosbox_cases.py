#!/usr/bin/env python3
"""Runs VORLASET.COM in DOSBox on a table of cases and checks each one.

Usage: dosbox_cases.py LINUX_PROGRAM VORLASET.COM
       dosbox_cases.py --model VORLASET.COM

Every case gets a directory of its own with a companion VORLA.EXE made up
here, with "COM" placed where the case needs it. All cases run in a single
DOSBox launch (no display, under a time-out); each run records its screen
output and its ERRORLEVEL. The results are then compared, case by case, with
what the Linux program makes of the same companion and keys, or, where DOS
refuses what Linux accepts, with the directory as it was before.

--model stands in a few lines of Python for the Linux program, for when
that is not built.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOSBOX_TIMEOUT = 120
LINUX_TIMEOUT = 20


def cpp_string(header, name):
    """A string constant as the program's source spells it."""
    text = (ROOT / header).read_text()
    match = re.search(name + r'\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;', text)
    if not match:
        sys.exit(f"cannot find {name} in {header}")
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1))
    return "".join(parts).encode()


TITLE = cpp_string("src/VORLASET.hpp", "kTitle")
QUESTION = cpp_string("src/VORLASET.hpp", "kQuestion")
ANSWER1 = cpp_string("src/VORLASET.hpp", "kAnswer1")
ANSWER2 = cpp_string("src/VORLASET.hpp", "kAnswer2")
BACKUP_MESSAGE = cpp_string("src/companion_patch.hpp", "kBackupMessage")
QUESTION_SCREEN = b"".join(
    line + b"\r\n" for line in (TITLE, b"", QUESTION, b"", ANSWER1, b"", ANSWER2, b""))

# Files the harness puts beside the companion; the rest is the program's.
HARNESS_FILE = re.compile(r"^(KEYS|SCREEN|RC)\d+\.TXT$")


def companion(size, com_at=(), end_with_com=False):
    """size bytes with no "COM" except at the given offsets (and the end)."""
    body = bytearray((i * 7 + 13) % 251 for i in range(size))
    for i in range(0, size, 64):  # a little text, none of it "COM"
        body[i:i + 4] = b"CON:"[:max(0, min(4, size - i))]
    body = body[:size]
    for at in com_at:
        body[at:at + 8] = b"COMxx:xy"[:size - at]
    if end_with_com:
        body[size - 3:] = b"COM"
    assert bytes(body).count(b"COM") == len(com_at) + end_with_com
    return bytes(body)


@dataclass
class Case:
    name: str
    files: dict                    # the directory before the first run
    runs: list                     # the keys of each run, in order
    codes: list                    # the ERRORLEVEL each run must end with
    expect: str = "linux"          # "linux": as the Linux program leaves it;
                                   # "unchanged": as it was before
    linux_runs: list = None        # keys for the Linux program, if not the same
    ren_fails: list = field(default_factory=list)  # runs whose REN may say why not
    console: bool = False          # output to the screen, which is then cleared
    before: list = field(default_factory=list)  # DOS commands around the runs
    after: list = field(default_factory=list)


def cases():
    short = companion(600, com_at=[300])
    c98301 = companion(98301, com_at=[500, 98200])
    return [
        Case("short file", {"VORLA.EXE": short}, [b"1"], [0]),
        Case("COM in the last 3 bytes", {"VORLA.EXE": companion(50, end_with_com=True)},
             [b"2"], [0]),
        Case("24,001 bytes", {"VORLA.EXE": companion(24001, com_at=[100, 20000])}, [b"2"], [0]),
        Case("30,002 bytes", {"VORLA.EXE": companion(30002, com_at=[5000, 25000])}, [b"1"], [0]),
        Case("98,301 bytes, the largest last piece", {"VORLA.EXE": c98301}, [b"1"], [0]),
        Case("second run, other port", {"VORLA.EXE": companion(2000, com_at=[1500])},
             [b"1", b"2"], [0, 0], ren_fails=[1]),
        Case("output to the console", {"VORLA.EXE": short}, [b"2"], [0], console=True),
        Case("keys typed ahead", {"VORLA.EXE": short}, [b"32"], [0]),
        Case("extended key 0,'2' is not the digit 2", {"VORLA.EXE": short}, [b"\x002" b"1"], [0],
             linux_runs=[b"1"]),
        Case("stale temporary left alone",
             {"VORLA.EXE": short, "VORLA.$$0": b"left over from a crash"}, [b"2"], [0]),
        Case("no COM in the last piece", {"VORLA.EXE": companion(30000, com_at=[100])},
             [b"1"], [1], expect="unchanged"),
        Case("98,300 bytes, last piece too large", {"VORLA.EXE": companion(98300, com_at=[98200])},
             [b"2"], [1], expect="unchanged"),
        Case("120,000 bytes, too large", {"VORLA.EXE": companion(120000, com_at=[110000])},
             [b"1"], [1], expect="unchanged"),
        Case("no command processor to be found", {"VORLA.EXE": short}, [b"1"], [1],
             expect="unchanged", before=["SET COMSPEC="], after=["SET COMSPEC=Z:\\COMMAND.COM"]),
        Case("no 1 or 2 before the end", {"VORLA.EXE": short}, [b"x"], [2], expect="unchanged"),
        Case("Ctrl-Z ends a key file", {"VORLA.EXE": short}, [b"\x1a1"], [2], expect="unchanged"),
    ]


def write_files(directory, files):
    for name, data in files.items():
        (directory / name).write_bytes(data)


def program_files(directory):
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir())
            if not HARNESS_FILE.match(p.name)}


def model_run(files, keys):
    """What the program does with a good companion, in short."""
    port = next(chr(k) for k in keys if chr(k) in "12")
    files = dict(files)
    if "VORLA._BK" not in files:
        files["VORLA._BK"] = files.pop("VORLA.EXE")
    data = files["VORLA._BK"]
    piece = len(data) // 3 if len(data) > 24000 else 0
    head, last = data[:2 * piece], data[2 * piece:]
    at = last.find(b"COM")
    files["VORLA.EXE"] = head + last[:at] + b"COM" + port.encode() + b":" + last[at + 5:]
    return files


def linux_result(program, case, scratch):
    directory = scratch / "linux" / case.dir_name
    directory.mkdir(parents=True)
    write_files(directory, case.files)
    for keys in case.linux_runs or case.runs:
        if program == "--model":
            files = model_run(program_files(directory), keys)
            for p in directory.iterdir():
                p.unlink()
            write_files(directory, files)
            continue
        keys_file = directory.parent / (case.dir_name + ".keys")
        keys_file.write_bytes(keys)
        with open(keys_file, "rb") as stdin:
            subprocess.run([program], cwd=directory, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=LINUX_TIMEOUT, check=False)
    return program_files(directory)


def dosbox_conf(scratch, drive, all_cases):
    lines = [f"mount c {drive}", "c:"]
    for case in all_cases:
        lines.append(f"cd \\{case.dir_name}")
        lines.extend(case.before)
        for run in range(1, len(case.runs) + 1):
            output = "" if case.console else f" > SCREEN{run}.TXT"
            lines.append(f"C:\\VORLASET.COM < KEYS{run}.TXT{output}")
            # DOSBox opens the redirection even when the condition is false,
            # so the file always exists; one line per level reached.
            for level in (1, 2, 3, 255):
                lines.append(f"IF ERRORLEVEL {level} ECHO {level} >> RC{run}.TXT")
        lines.extend(case.after)
        lines.append("cd \\")
    lines.append("exit")
    conf = scratch / "dosbox.conf"
    conf.write_text(
        "[sdl]\noutput=surface\n"
        "[dosbox]\nmachine=svga_s3\nmemsize=4\n"
        "[cpu]\ncore=normal\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
        "[midi]\nmpu401=none\nmididevice=none\n"
        "[autoexec]\n" + "\n".join(lines) + "\n")
    return conf


def run_dosbox(scratch, conf):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=str(scratch / "home"))
    (scratch / "home").mkdir()
    with open(scratch / "dosbox.log", "wb") as log:
        try:
            subprocess.run(["dosbox", "-conf", str(conf), "-exit"], env=env, stdout=log,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=DOSBOX_TIMEOUT, check=False)
        except subprocess.TimeoutExpired:
            print(f"DOSBox did not finish within {DOSBOX_TIMEOUT} s; "
                  "the first case without a result hung")


def error_level(path):
    if not path.exists():
        return None
    levels = [int(word) for word in path.read_text().split()]
    return max(levels, default=0)


def describe(files):
    return ", ".join(f"{name} ({len(data)} bytes)" for name, data in files.items())


def check(case, directory, expected_files):
    problems = []
    for run, (code, keys) in enumerate(zip(case.codes, case.runs), start=1):
        level = error_level(directory / f"RC{run}.TXT")
        if level is None:
            problems.append(f"run {run} left no result (hung or never ran)")
            continue
        if level != code:
            problems.append(f"run {run}: ERRORLEVEL {level}, expected {code}")
        if case.console:
            continue
        screen = (directory / f"SCREEN{run}.TXT").read_bytes()
        wanted = QUESTION_SCREEN + (BACKUP_MESSAGE + b"\r\n" if code != 2 else b"")
        # A failing REN may add its own words, to this output or the console.
        if run - 1 in case.ren_fails:
            if not screen.startswith(wanted):
                problems.append(f"run {run}: screen {screen!r}, expected {wanted!r} "
                                "and perhaps what REN says")
        elif screen != wanted:
            problems.append(f"run {run}: screen {screen!r}, expected {wanted!r}")
    actual = program_files(directory)
    actual.pop("VORLASET.COM", None)
    if actual != expected_files:
        problems.append(f"directory: {describe(actual)}; expected {describe(expected_files)}")
        for name in sorted(set(actual) & set(expected_files)):
            a, b = actual[name], expected_files[name]
            if a != b:
                first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                             min(len(a), len(b)))
                problems.append(f"{name} differs first at byte {first}")
    return problems


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    linux_program, com_program = argv[1], Path(argv[2]).resolve()
    if linux_program != "--model":
        linux_program = str(Path(linux_program).resolve())
        if not os.access(linux_program, os.X_OK):
            sys.exit(f"no Linux program at {linux_program} (build it, or pass --model)")
    if not com_program.is_file():
        sys.exit(f"no DOS program at {com_program}")
    if shutil.which("dosbox") is None:
        sys.exit("dosbox is not installed")

    all_cases = cases()
    with tempfile.TemporaryDirectory(prefix="vorlaset-dosbox-") as name:
        scratch = Path(name)
        drive = scratch / "c"
        drive.mkdir()
        shutil.copy(com_program, drive / "VORLASET.COM")
        expected = []
        for number, case in enumerate(all_cases, start=1):
            case.dir_name = f"CASE{number:02d}"
            directory = drive / case.dir_name
            directory.mkdir()
            write_files(directory, case.files)
            for run, keys in enumerate(case.runs, start=1):
                (directory / f"KEYS{run}.TXT").write_bytes(keys)
            if case.expect == "linux":
                expected.append(linux_result(linux_program, case, scratch))
            else:
                expected.append(dict(case.files))

        run_dosbox(scratch, dosbox_conf(scratch, drive, all_cases))

        failures = 0
        for case, expected_files in zip(all_cases, expected):
            problems = check(case, drive / case.dir_name, expected_files)
            failures += bool(problems)
            print(f"{'FAIL' if problems else 'ok  '}  {case.dir_name}  {case.name}")
            for problem in problems:
                print(f"        {problem}")
        print(f"{len(all_cases) - failures} of {len(all_cases)} cases passed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
