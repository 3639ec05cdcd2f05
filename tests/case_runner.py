"""What the DOSBox and the Wine case runners share: the program's own
texts, the companions, the command line, the Linux build run as the
reference on a case's files and keys, and the comparison of what a run did with what it
should have done.

A runner reads what each run of its program left (status, screen, error
output, ...) into an outcome, a dict by name, and states for each name the
rule it must keep (`equal`, `one_of`, `starting`, `holding`, or an `Expect`
of its own); `check_run` says which rules are broken.
"""

import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import companions  # the one maker of companions, the one model (beside this file)

ROOT = Path(__file__).resolve().parents[1]
LINUX_TIMEOUT = 20
DIRECTORY = "<directory>"  # a directory entry among a case's files


# --- the program's own texts ---------------------------------------------

def source_text(path):
    return (ROOT / path).read_text()


def _unescaped(text):
    return text.encode().decode("unicode_escape").encode("latin-1")


def cpp_string(header, name):
    """A string constant as the program's source spells it."""
    match = re.search(name + r'\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;', source_text(header))
    if not match:
        sys.exit(f"cannot find {name} in {header}")
    return _unescaped("".join(re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1))))


def cpp_lines(source, name):
    """The strings of an array of string constants, one line each."""
    match = re.search(name + r'\[\]\s*=\s*\{(.*?)\};', source_text(source), re.S)
    if not match:
        sys.exit(f"cannot find {name} in {source}")
    return [_unescaped(part) for part in re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1))]


def usage_lines():
    """The usage after its first line, as src/options.cpp makes it: what the
    program does, then each option's paragraph of the table after a blank."""
    source = "src/options.cpp"
    table = re.search(r"kOptions\[\]\s*=\s*\{(.*?)\n\};", source_text(source), re.S)
    if not table:
        sys.exit(f"cannot find kOptions in {source}")
    lines = cpp_lines(source, "kAbout")
    for paragraph in re.findall(r"\b(k\w+Usage)\b", table.group(1)):
        lines += [b""] + cpp_lines(source, paragraph)
    return lines


TITLE = cpp_string("src/user_texts.hpp", "kTitle")
QUESTION = cpp_string("src/user_texts.hpp", "kQuestion")
ANSWER1 = cpp_string("src/user_texts.hpp", "kAnswer1")
ANSWER2 = cpp_string("src/user_texts.hpp", "kAnswer2")
BACKUP_MESSAGE = cpp_string("src/user_texts.hpp", "kBackupMessage")
QUESTION_SCREEN = b"".join(
    line + b"\r\n" for line in (TITLE, b"", QUESTION, b"", ANSWER1, b"", ANSWER2, b""))


def error_line(subject, cause):
    return b"VORLASET: " + subject + b": " + cause


NOT_HERE = error_line(
    b"VORLA.EXE", b"file not found; run VORLASET in the directory that holds VORLA.EXE")
NO_ANSWER = error_line(b"standard input", b"ended before the key 1 or 2 was pressed")


# --- companions -------------------------------------------------------------

def companion(size, com_at=(), end_with_com=False):
    """size bytes with no "COM" except at the given offsets (and the end)."""
    marks = [(at, b"COMxx:xy") for at in com_at]
    if end_with_com:
        marks.append((size - 3, b"COM"))
    body = companions.companion(size, marks)
    assert body.count(b"COM") == len(com_at) + end_with_com
    return body


def rebuilt_files(original, port):
    """The files a run for `port` leaves where VORLA.EXE was `original`:
    the backup, and the rebuild the companion tool's model makes."""
    return {"VORLA._BK": original, "VORLA.EXE": companions.rebuilt(original, port)}


# --- the command line and the reference -----------------------------------

def command_line(argv, usage, system, emulator, modes=()):
    """The Linux program (its full path, or one of `modes`) and the path of
    the `system`'s program from the command line; exits saying what is
    missing, `emulator` included."""
    if len(argv) != 3:
        sys.exit(usage)
    linux_program, program = argv[1], Path(argv[2]).resolve()
    if linux_program not in modes:
        linux_program = str(Path(linux_program).resolve())
        if not os.access(linux_program, os.X_OK):
            sys.exit(f"no Linux program at {linux_program} (build it)")
    if not program.is_file():
        sys.exit(f"no {system} program at {program}")
    if shutil.which(emulator) is None:
        sys.exit(f"{emulator} is not installed")
    return linux_program, program


def reference(program, directory, runs, read_files, keys_in_file=False, before_run=None):
    """What the Linux program leaves in `directory`, made and filled by
    the caller, after a run for each keys in `runs`. The runner's
    read_files(directory) reads a case's files; before_run(number), when
    given, comes before each run. The keys come through a pipe or, with
    `keys_in_file`, from a file beside the directory, as the runner's own
    runs get theirs."""
    for number, keys in enumerate(runs, start=1):
        if before_run is not None:
            before_run(number)
        if keys_in_file:
            keys_file = directory.parent / (directory.name + ".keys")
            keys_file.write_bytes(keys)
            with open(keys_file, "rb") as stdin:
                _run_linux(program, directory, stdin=stdin)
        else:
            _run_linux(program, directory, input=keys)
    return read_files(directory)


def _run_linux(program, directory, **keys):
    subprocess.run([program], cwd=directory, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=LINUX_TIMEOUT, check=False, **keys)


def expected_files(case, reference_files, as_found):
    """The files a case must leave: case.expect is "linux", as the
    reference leaves them (reference_files()); "unchanged", as they were
    found; or the files themselves."""
    if case.expect == "linux":
        return reference_files()
    if case.expect == "unchanged":
        return as_found
    return case.expect


# --- comparing -------------------------------------------------------------

@dataclass
class Expect:
    """The rule one part of a run's outcome must keep: `holds(value)`, said
    as `wanted` when it does not."""
    holds: Callable
    wanted: str


def equal(value):
    return Expect(lambda actual: actual == value, repr(value))


def one_of(values):
    return Expect(lambda actual: actual in values, " or ".join(map(repr, values)))


def starting(prefix, then):
    return Expect(lambda actual: actual is not None and actual.startswith(prefix),
                  f"{prefix!r} {then}")


def holding(lines):
    return Expect(lambda actual: all(line in actual for line in lines),
                  "one holding " + " and ".join(map(repr, lines)))


def check_run(number, outcome, wanted):
    """The problems of run `number`: each part of its `outcome` that breaks
    the rule `wanted` gives it by the same name (None: anything goes)."""
    return [f"run {number}: {part} {outcome[part]!r}, expected {rule.wanted}"
            for part, rule in wanted.items() if rule is not None and not rule.holds(outcome[part])]


def describe(files):
    return ", ".join(f"{name} ({'directory' if data == DIRECTORY else f'{len(data)} bytes'})"
                     for name, data in files.items())


def compare_files(actual, expected):
    """The problems of a directory's files against those expected: what
    each holds, and where a file of both first differs."""
    if actual == expected:
        return []
    problems = [f"directory: {describe(actual)}; expected {describe(expected)}"]
    for name in sorted(set(actual) & set(expected)):
        a, b = actual[name], expected[name]
        if a != b and DIRECTORY not in (a, b):
            first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                         min(len(a), len(b)))
            problems.append(f"{name} differs first at byte {first}")
    return problems


def compare_attributes(wanted, attributes_of):
    """The problems of files whose attributes (read-only, hidden, system:
    "RHS" or fewer letters, as attributes_of(name) reads them) are not
    those `wanted` gives by name."""
    problems = []
    for name, letters in (wanted or {}).items():
        shown = attributes_of(name)
        if shown != letters:
            problems.append(f"{name}: attributes {shown!r}, expected {letters!r}")
    return problems


def report(verdicts):
    """Prints each (case, problems) as it comes, then how many passed;
    returns the exit status: 1 when a case failed or there was none."""
    total = failures = 0
    for case, problems in verdicts:
        total += 1
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '}  {case}", flush=True)
        for problem in problems:
            print(f"        {problem}")
    print(f"{total - failures} of {total} cases passed")
    return 1 if failures or not total else 0
