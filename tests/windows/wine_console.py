#!/usr/bin/env python3
"""Runs VORLASET.EXE under Wine in a real console: keys typed, screen read.

Usage: wine_console.py VORLASET.EXE

Wine must be set up by the caller (run_wine_tests.sh). Each run is Wine in
a tmux window of its own, on a tmux server of this test's own: keys are
typed with `tmux send-keys` and the screen is read as tmux renders it
(`capture-pane`), since Wine's console draws with escape sequences of its
own. The steps follow one another in one directory, as a user's would:

1. the question on a cleared screen; a cursor key, a function key, Escape,
   Alt+1 and 3 change nothing; 2 chooses COM2;
2. a second run: cmd.exe's own message for the REN that found the backup,
   and the companion rebuilt from the backup for COM1;
3. Ctrl+C at the question ends the run at once, nothing touched;
4. in a new directory, a 1 typed before the question appears chooses COM1;
5. Ctrl+C while the work is under way is recorded, not obeyed at once: the
   run undoes its own rename and then ends with Ctrl+C's status. To stop
   the run there, COMSPEC names HOLD.EXE, which starts VORLASET.EXE again,
   so a second run is the "command processor": while it waits at the question, the test makes
   the rename, then Ctrl+C reaches both (the second ends at once).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from case_runner import (  # noqa: E402  the one generator of companions, the screen
    ANSWER1, ANSWER2, BACKUP_MESSAGE, QUESTION, TITLE, companion, rebuilt_files)

WIDTH, HEIGHT = 80, 25
QUESTION_ROWS = [line.decode() for line in (TITLE, b"", QUESTION, b"", ANSWER1, b"", ANSWER2, b"")]
# What the shell prints before the program, which the cleared screen must
# not show.
BEFORE = "this line comes before the program"
START_TIMEOUT = 30
QUIET_SECONDS = 1.0
# What Wine's cmd.exe says when REN finds the new name taken.
REN_NAME_TAKEN = "File already exists."
# Windows' status for a program ended by Ctrl+C, STATUS_CONTROL_C_EXIT, as
# the low byte Wine hands to the Unix shell.
CTRL_C_STATUS = 0xC000013A & 0xFF


class Console:
    """A tmux server of the test's own, one window per run."""

    def __init__(self):
        self.socket = f"vorlaset-wine-{os.getpid()}"
        self.windows = 0

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def start(self, program, directory):
        """Starts the program in a new window; returns the window's name."""
        self.windows += 1
        name = f"run{self.windows}"
        command = (f"printf '%s\\n' '{BEFORE}'; wine '{program}'; "
                   f"echo \"EXIT=$?\"; sleep 600")
        if self.windows == 1:
            self.tmux("new-session", "-d", "-s", "vorlaset", "-n", name, "-x", str(WIDTH),
                      "-y", str(HEIGHT), "-c", str(directory), command)
        else:
            self.tmux("new-window", "-d", "-t", "vorlaset", "-n", name, "-c", str(directory),
                      command)
        return name

    def screen(self, window):
        return self.tmux("capture-pane", "-p", "-t", f"vorlaset:{window}").split("\n")[:HEIGHT]

    def keys(self, window, *keys):
        self.tmux("send-keys", "-t", f"vorlaset:{window}", *keys)

    def wait_for(self, window, condition, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen(window)
            if condition(rows):
                return rows
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, check=False)


def shows_question(rows):
    return rows[:len(QUESTION_ROWS)] == QUESTION_ROWS


def exit_status(rows):
    for row in rows:
        if row.startswith("EXIT="):
            return int(row[len("EXIT="):])
    return None


def command_processor_started():
    """Whether a process runs the REN command line, by its arguments."""
    for entry in Path("/proc").iterdir():
        try:
            arguments = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if b"REN" in arguments and b"VORLA._BK" in arguments:
            return True
    return False


def wait_until(condition, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def files(directory):
    return {p.name: p.read_bytes() for p in sorted(directory.iterdir())}


class Steps:
    def __init__(self, console, program):
        self.console = console
        self.program = program
        self.failures = 0
        self.done = 0

    def report(self, name, problems):
        self.done += 1
        self.failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '}  {name}", flush=True)
        for problem in problems:
            print(f"        {problem}")

    def question(self, directory):
        """Starts a run and waits for its question; returns (window, problems)."""
        window = self.console.start(self.program, directory)
        rows = self.console.wait_for(window, shows_question)
        if rows is None:
            return window, [f"no question on the screen: {self.console.screen(window)!r}"]
        problems = []
        if any(BEFORE in row for row in rows):
            problems.append("the screen was not cleared")
        if any(rows[len(QUESTION_ROWS):]):
            problems.append(f"more than the question: {rows!r}")
        return window, problems

    def ignored(self, window, directory, before, *keys):
        """Types the keys; the screen and the files must stay as they are."""
        self.console.keys(window, *keys)
        time.sleep(QUIET_SECONDS)
        rows = self.console.screen(window)
        problems = []
        if not shows_question(rows) or any(rows[len(QUESTION_ROWS):]):
            problems.append(f"after {' '.join(keys)} the screen is {rows!r}")
        if files(directory) != before:
            problems.append(f"after {' '.join(keys)} the files changed")
        return problems

    def answer(self, window, key, status):
        """Types the key; returns the screen once the run ended, and problems."""
        if key is not None:
            self.console.keys(window, key)
        rows = self.console.wait_for(window, lambda rows: exit_status(rows) is not None)
        if rows is None:
            return [], [f"the run did not end: {self.console.screen(window)!r}"]
        problems = []
        if exit_status(rows) != status:
            problems.append(f"exit status {exit_status(rows)}, expected {status}")
        return rows, problems

    def first_run(self, directory, original):
        window, problems = self.question(directory)
        if not problems:
            problems += self.ignored(window, directory, files(directory), "Up", "F5", "Escape")
            problems += self.ignored(window, directory, files(directory), "M-1", "3")
            rows, more = self.answer(window, "2", 0)
            problems += more
            if rows and BACKUP_MESSAGE.decode() not in rows:
                problems.append(f"no backup message: {rows!r}")
            if files(directory) != rebuilt_files(original, 2):
                problems.append("the files are not the model's for COM2")
        self.report("question; cursor key, F5, Escape, Alt+1 and 3 ignored; 2 chooses COM2",
                    problems)

    def second_run(self, directory, original):
        window, problems = self.question(directory)
        if not problems:
            rows, more = self.answer(window, "1", 0)
            problems += more
            if rows and not any(REN_NAME_TAKEN in row for row in rows):
                problems.append(f"cmd.exe's message is not on the screen: {rows!r}")
            if files(directory) != rebuilt_files(original, 1):
                problems.append("the files are not the model's for COM1")
        self.report("second run: cmd.exe's message, rebuilt from the backup for COM1", problems)

    def interrupted_run(self, directory):
        before = files(directory)
        window, problems = self.question(directory)
        if not problems:
            _, more = self.answer(window, "C-c", CTRL_C_STATUS)
            problems += more
            if files(directory) != before:
                problems.append("the files changed")
        self.report("Ctrl+C at the question ends the run, nothing touched", problems)

    def typed_ahead_run(self, directory, original):
        window = self.console.start(self.program, directory)
        self.console.keys(window, "1")
        rows, problems = self.answer(window, None, 0)
        if rows and not shows_question(rows):
            problems.append(f"no question on the screen: {rows!r}")
        if files(directory) != rebuilt_files(original, 1):
            problems.append("the files are not the model's for COM1")
        self.report("a 1 typed before the question chooses COM1", problems)

    def interrupted_work(self, directory, original):
        # The user's COMSPEC, read from the prefix's registry: Wine does not
        # take it from the Unix environment.
        environment = "HKCU\\Environment"
        subprocess.run(["wine", "reg", "add", environment, "/v", "COMSPEC", "/d",
                        "Z:" + str(self.program.parent / "HOLD.EXE").replace("/", "\\"), "/f"],
                       capture_output=True, check=True)
        try:
            window, problems = self.question(directory)
            if not problems:
                self.console.keys(window, "1")
                # The second run has started, and then shown its question
                # over the first run's backup message.
                rows = None
                if wait_until(command_processor_started):
                    rows = self.console.wait_for(
                        window, lambda rows: shows_question(rows) and
                        BACKUP_MESSAGE.decode() not in rows)
                if rows is None:
                    problems.append(f"no second run: {self.console.screen(window)!r}")
            if not problems:
                (directory / "VORLA.EXE").rename(directory / "VORLA._BK")
                rows, more = self.answer(window, "C-c", CTRL_C_STATUS)
                problems += more
                if files(directory) != {"VORLA.EXE": original}:
                    problems.append(f"the files are {list(files(directory))}, "
                                    f"not VORLA.EXE as it was; the screen: {rows!r}")
        finally:
            subprocess.run(["wine", "reg", "delete", environment, "/v", "COMSPEC", "/f"],
                           capture_output=True, check=False)
        self.report("Ctrl+C during the work: recorded, the rename undone, Ctrl+C's status",
                    problems)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    program = Path(argv[1]).resolve()
    if not program.is_file():
        sys.exit(f"no Windows program at {program}")
    for tool in ("wine", "tmux"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")

    original = companion(3000, com_at=[2000])
    console = Console()
    steps = Steps(console, program)
    try:
        with tempfile.TemporaryDirectory(prefix="vorlaset-wine-console-") as name:
            first, second, third = (Path(name) / part for part in ("first", "second", "third"))
            for directory in (first, second, third):
                directory.mkdir()
                (directory / "VORLA.EXE").write_bytes(original)
            steps.first_run(first, original)
            steps.second_run(first, original)
            steps.interrupted_run(first)
            steps.typed_ahead_run(second, original)
            steps.interrupted_work(third, original)
    finally:
        console.close()
    print(f"{steps.done - steps.failures} of {steps.done} console steps passed")
    return 1 if steps.failures or not steps.done else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
