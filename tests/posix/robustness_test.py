#!/usr/bin/env python3
"""Nothing lost, whatever happens around a run of the built program.

    robustness_test.py PATH/TO/vorlaset [unittest arguments]

Runs the real program in scratch directories on generated companions:
killed at each of its system calls, two runs answered at the same moment
(also on a small tmpfs that fills), signals at the question and during the
copy, a file size limit, and input typed ahead for whatever runs next.
Cases that need strace, root or a mount say so when they skip.
"""

import contextlib
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
import companions  # noqa: E402  the one maker of companions, the one model
import other_user  # noqa: E402  our programs run as another user

PROGRAM = None  # set from the command line
# The exit status for "every test skipped", which CTest shows as a skip.
SKIPPED = 77

COMPANION = "VORLA.EXE"
BACKUP = "VORLA._BK"
SPLIT_THRESHOLD = 24000
QUESTION_END = b"  [2]  COM2\n\n"
BUSY = b"VORLASET: VORLA.EXE: another VORLASET is at work on it\n"
DISK_FULL = b"VORLASET: VORLA.EXE: disk full\n"
TOO_LARGE = b"VORLASET: VORLA.EXE: file too large\n"
TEMPORARY_NAME = re.compile(r"^\.VORLASET\.\d+\.\d+\.tmp$")

ENDING_SIGNALS = [
    ("HUP", signal.SIGHUP), ("INT", signal.SIGINT), ("QUIT", signal.SIGQUIT),
    ("TERM", signal.SIGTERM), ("USR1", signal.SIGUSR1), ("USR2", signal.SIGUSR2),
    ("ALRM", signal.SIGALRM), ("VTALRM", signal.SIGVTALRM), ("PROF", signal.SIGPROF),
    ("XCPU", signal.SIGXCPU), ("IO", signal.SIGIO), ("SYS", signal.SIGSYS),
    ("TRAP", signal.SIGTRAP), ("PWR", signal.SIGPWR),
    ("STKFLT", getattr(signal, "SIGSTKFLT", 16)),
]


# --- companions ---------------------------------------------------------

def make_companion(length, name_at, seed=1, decoys=True):
    """Noise of `length` with no "COM" but the port name at `name_at`
    (counted from the start of the file) and, when `decoys`, a "COM" in each
    of the first two pieces, which must stay as they are."""
    marks = []
    if decoys and length > SPLIT_THRESHOLD:
        piece = length // 3
        marks += [(10, b"COMMAND"), (piece + 5, b"COM"),
                  # One that begins in the second piece and ends in the
                  # last, kept from reading "COMx" into the search.
                  (2 * piece - 1, b"COM\x00")]
    marks.append((name_at, b"COM"))
    return companions.companion(length, marks, seed)


def rebuilt(original, port):
    """What the program must write for `port` from the backup `original`."""
    made = companions.rebuilt(original, port)
    assert made is not None, "companion without a port name"
    return made


SMALL_LENGTH = 30002          # three pieces: 10000, 10000, 10002
SMALL_NAME_AT = 25000         # inside the last piece


def small_companion(seed=1):
    return make_companion(SMALL_LENGTH, SMALL_NAME_AT, seed)


# --- running the program ------------------------------------------------

def program_environment(term):
    """The environment of a run: TERM as given and, for a build with the
    sanitizers, no leak check, which cannot work under strace."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, TERM=term,
                ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")


def ended_by(number):
    """The return code of a child the signal `number` ended, as the program
    ends itself by the signal it got (a shell shows 128 + N)."""
    return -number


def reset_signals():
    """In the child: a start like one from an interactive shell, whatever
    the test runner ignores or blocks."""
    for _, number in ENDING_SIGNALS + [("TSTP", signal.SIGTSTP), ("XFSZ", signal.SIGXFSZ),
                                        ("PIPE", signal.SIGPIPE)]:
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def run(directory, keys, strace=None, preexec=None, stdin=None, timeout=60, user=None):
    """Runs the program in `directory` with `keys` on a pipe. `strace` is a
    list of -e options; the run is then traced with its output dropped.
    `user` names another user to run it as, from a copy that user can reach."""
    command = [PROGRAM if user is None else other_user.reachable(PROGRAM)]
    if strace is not None:
        command = ["strace", "-f", "-qq", "-o", "/dev/null"] + strace + command

    def child():
        reset_signals()
        if preexec is not None:
            preexec()
        if user is not None:
            other_user.as_user(user)()

    return subprocess.run(command, cwd=directory, input=keys if stdin is None else None,
                          stdin=stdin, capture_output=True, timeout=timeout,
                          preexec_fn=child, env=program_environment("dumb"))


def entries(directory):
    """Every name in the directory, hidden ones included."""
    return sorted(os.listdir(directory))


def snapshot(directory):
    """Names, bytes and permission bits of everything in the directory."""
    result = {}
    for name in entries(directory):
        path = os.path.join(directory, name)
        status = os.lstat(path)
        with open(path, "rb") as file:
            result[name] = (file.read(), status.st_mode)
    return result


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write_companion(directory, data, mode=0o750):
    path = os.path.join(directory, COMPANION)
    with open(path, "wb") as file:
        file.write(data)
    os.chmod(path, mode)


NO_STRACE = "strace is not installed or cannot trace here: "
_STRACE_WORKS = []


def held_at(strace_pid, call, timeout=20):
    """Waits until strace's child is held in a system call: `call` is its
    number and, where given, its fifth argument. Held is in it for a tenth
    of a second, where a call not held takes microseconds: a state /proc
    shows, not a clock of the run's."""
    deadline = time.monotonic() + timeout
    since = None
    while time.monotonic() < deadline:
        inside = False
        for task in [strace_pid] + _children_of(strace_pid):
            try:
                with open("/proc/%d/syscall" % task) as text:
                    fields = text.read().split()
                inside = inside or (fields[:1] == [str(call[0])]
                                    and (len(call) < 2 or fields[5] == call[1]))
            except (OSError, IndexError):
                pass
        if not inside:
            since = None
        elif since is None:
            since = time.monotonic()
        elif time.monotonic() - since > 0.1:
            return True
        time.sleep(0.002)
    return False


def _children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as text:
            return [int(child) for child in text.read().split()]
    except OSError:
        return []


def have_strace():
    """Whether strace is installed and may trace here (a container may
    forbid ptrace)."""
    if not _STRACE_WORKS:
        works = shutil.which("strace") is not None and subprocess.run(
            ["strace", "-f", "-qq", "-o", os.devnull, "true"], capture_output=True).returncode == 0
        _STRACE_WORKS.append(works)
    return _STRACE_WORKS[0]


def describe(result):
    return "exit %s, stdout tail %r, stderr %r" % (result.returncode, result.stdout[-80:],
                                                  result.stderr)


# Steps that set a directory up besides runs of the program: a temporary
# file a killed run left, and VORLA.EXE gone, as a kill after the rename
# leaves it.
LEFTOVER = ".VORLASET.4194000.0.tmp"
NO_COMPANION = "no VORLA.EXE"


class ScratchTest(unittest.TestCase):
    def scratch(self):
        directory = tempfile.mkdtemp(prefix="vorlaset-robust-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory

    def fill(self, directory, original, earlier=(), fs_options=()):
        """Writes `original` as VORLA.EXE into the directory, then takes each
        earlier step: LEFTOVER, NO_COMPANION, or a run with those keys that
        must succeed, traced with `fs_options` (strace's) when there are any."""
        write_companion(directory, original)
        for step in earlier:
            if step == LEFTOVER:
                with open(os.path.join(directory, step), "wb") as leftover:
                    leftover.write(original[:5000])
            elif step == NO_COMPANION:
                os.unlink(os.path.join(directory, COMPANION))
            else:
                result = run(directory, step, strace=list(fs_options) or None)
                self.assertEqual(result.returncode, 0, describe(result))

    def companion_directory(self, original, earlier=()):
        """A scratch directory filled with `original` and the earlier steps."""
        directory = self.scratch()
        self.fill(directory, original, earlier)
        return directory

    def renew(self, directory, original, earlier=(), fs_options=()):
        """The directory made again from nothing, then filled."""
        if os.path.exists(directory):
            shutil.rmtree(directory)
        os.mkdir(directory)
        self.fill(directory, original, earlier, fs_options)

    @contextlib.contextmanager
    def unchanged(self, directory, message=None):
        """The directory must come out of the block as it went in: names,
        bytes and permission bits."""
        before = snapshot(directory)
        yield
        self.assertEqual(snapshot(directory), before, message)

    def mount_tmpfs(self, kibibytes, purpose="mount a small tmpfs", mode="0755"):
        """A scratch directory with a tmpfs of that size mounted on it,
        unmounted at the end; a skip where that cannot be."""
        if os.geteuid() != 0:
            self.skipTest("needs root to %s (CI runs as root)" % purpose)
        if shutil.which("mount") is None or shutil.which("umount") is None:
            self.skipTest("no mount or umount program to %s" % purpose)
        directory = self.scratch()
        options = "size=%dk" % kibibytes + (",mode=" + mode if mode else "")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", directory],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", directory], capture_output=True)
        return directory

    @contextlib.contextmanager
    def terminal(self, directory, at_the_question=True, **options):
        """The program on a pseudo-terminal of its own (PseudoTerminalRun's
        options), once it asks its question unless told otherwise; closed
        after the block."""
        session = PseudoTerminalRun(directory, **options)
        try:
            if at_the_question:
                session.wait_for_question()
            yield session
        finally:
            session.close()

    def assert_ends(self, session, status, context="", restored=True):
        """The session's run ends with `status` and, when `restored`, the
        terminal's settings as they were before it."""
        seen = session.wait()
        self.assertEqual(seen, status, "%s: exit %s, screen %r"
                         % (context, seen, session.shown[-200:]))
        if restored:
            self.assertEqual(termios.tcgetattr(session.slave), session.before,
                             "%s: the terminal's settings did not come back" % context)

    def assert_untouched_at_the_question(self, original, act, status, context, restored=True,
                                         **options):
        """A run on a terminal over `original`, met at its question by
        act(session): it ends with `status`, the terminal's settings back
        (when `restored`), the directory untouched. Returns the screen."""
        directory = self.companion_directory(original)
        with self.unchanged(directory, "%s touched the directory" % context):
            with self.terminal(directory, **options) as session:
                act(session)
                self.assert_ends(session, status, context, restored)
        return session.shown

    def assert_original_kept(self, directory, original, context):
        kept = [name for name in (COMPANION, BACKUP)
                if os.path.isfile(os.path.join(directory, name))
                and read(os.path.join(directory, name)) == original]
        self.assertTrue(kept, "%s: the original is in neither %s nor %s; directory: %s"
                        % (context, COMPANION, BACKUP, entries(directory)))

    def assert_done(self, directory, original, port, context, mode=0o750):
        self.assertEqual(entries(directory), [COMPANION, BACKUP], context)
        self.assertEqual(read(os.path.join(directory, BACKUP)), original,
                         "%s: %s is not the original" % (context, BACKUP))
        self.assertEqual(read(os.path.join(directory, COMPANION)), rebuilt(original, port),
                         "%s: %s is not the rebuild for port %d" % (context, COMPANION, port))
        self.assertEqual(os.stat(os.path.join(directory, COMPANION)).st_mode & 0o7777, mode,
                         "%s: %s lost its permission bits" % (context, COMPANION))


# --- strace traces ------------------------------------------------------

CALL = re.compile(r"^(?:\d+\s+)?([a-z_0-9]+)\((.*)$")


def calls_after_key(directory, key, strace_options):
    """Traces one run and gives the system calls it makes after reading the
    key, each as (name, when, line) where `when` counts that name from the
    start of the process as strace's `when=` does."""
    with tempfile.NamedTemporaryFile(prefix="vorlaset-trace-") as trace:
        result = subprocess.run(["strace", "-f", "-qq", "-o", trace.name] + strace_options
                                + [PROGRAM], cwd=directory, input=key, capture_output=True,
                                timeout=60, preexec_fn=reset_signals,
                                env=program_environment("dumb"))
        with open(trace.name, encoding="utf-8", errors="replace") as text:
            lines = text.read().splitlines()
    seen = {}
    after = []
    key_read = False
    for line in lines:
        match = CALL.match(line)
        if not match:
            continue
        name = match.group(1)
        seen[name] = seen.get(name, 0) + 1
        if key_read:
            after.append((name, seen[name], line))
        elif name == "read" and re.match(r'0(?:<[^>]*>)?, "%s", \d+\)\s*= 1$' % key.decode(),
                                                 match.group(2)):
            key_read = True
    return result, after


def commit_index(calls):
    """Index of the first call of the step that puts the new file in place:
    what follows the closing of the backup, once the new file's last bytes
    are written (to any descriptor but standard output and error)."""
    def writes_the_new_file(name, line):
        if name not in ("write", "copy_file_range"):
            return False
        args = line.split("(", 1)[1]
        target = args.split(",")[0] if name == "write" else args.split(",")[2]
        return target.strip() not in ("1", "2")
    last = max((index for index, (name, _, line) in enumerate(calls)
                if writes_the_new_file(name, line)), default=None)
    if last is not None:
        for index in range(last + 1, len(calls)):
            if calls[index][0] == "close":
                return index + 1
    return len(calls)


NO_RENAME_NOREPLACE = ["-e", "inject=renameat2:error=EINVAL"]
# No /proc to name an unnamed file through: the new file is made under a
# temporary name instead.
NO_UNNAMED_FILES = ["-e", "inject=access:error=ENOENT"]
# A file system with neither RENAME_NOREPLACE nor links (FAT, say).
NO_LINKS = NO_RENAME_NOREPLACE + NO_UNNAMED_FILES + ["-e", "inject=linkat:error=EPERM"]


@unittest.skipUnless(have_strace(), NO_STRACE + "cannot kill the program at "
                     "its system calls")
class KillAtEverySystemCall(ScratchTest):
    """SIGKILL on entry to each system call a run makes after the key; the
    original must survive and the next run must finish the job."""

    # name, earlier steps (runs' keys, LEFTOVER or NO_COMPANION), traced
    # key, what the file system cannot do (strace options for every run), a
    # fault for the traced run only, next run's key
    FULL_DISK_IN_THE_COPY = ["-e", "inject=copy_file_range:error=ENOSPC:when=2+"]
    MAIN_PATHS = [
        ("first run", [], b"1", [], [], b"2"),
        ("first run, one piece", [], b"2", [], [], b"1"),
        ("rerun with the other port", [b"1"], b"2", [], [], b"1"),
        ("first run without RENAME_NOREPLACE", [], b"1", NO_RENAME_NOREPLACE, [], b"2"),
        ("rerun without RENAME_NOREPLACE", [b"2"], b"1", NO_RENAME_NOREPLACE, [], b"2"),
    ]
    OTHER_PATHS = [
        ("rerun removing a leftover", [b"1", LEFTOVER], b"2", [], [], b"1"),
        # Where a killed run can leave the directory, killed again.
        ("run with the backup alone", [b"1", NO_COMPANION], b"2", [], [], b"1"),
        ("run with the backup and a leftover", [b"2", NO_COMPANION, LEFTOVER], b"1",
         NO_UNNAMED_FILES, [], b"2"),
        ("first run with a named temporary file", [], b"1", NO_UNNAMED_FILES, [], b"2"),
        ("rerun with a named temporary file", [b"1"], b"2", NO_UNNAMED_FILES, [], b"1"),
        ("first run without links", [], b"2", NO_LINKS, [], b"1"),
        # A rebuild that meets a full disk undoes the rename: kill that too.
        ("failing first run", [], b"1", [], FULL_DISK_IN_THE_COPY, b"2"),
        ("failing first run without RENAME_NOREPLACE", [], b"2", NO_RENAME_NOREPLACE,
         FULL_DISK_IN_THE_COPY, b"1"),
        ("failing rerun", [b"1"], b"2", [], FULL_DISK_IN_THE_COPY, b"2"),
        ("failing first run without links", [], b"1", NO_LINKS, FULL_DISK_IN_THE_COPY, b"2"),
    ]

    def assert_whole(self, directory, original, context):
        """No half-made file under either name: the backup is the original,
        the companion the original or a whole rebuild of it."""
        backup = os.path.join(directory, BACKUP)
        if os.path.lexists(backup):
            self.assertEqual(read(backup), original, "%s: %s is not the original"
                             % (context, BACKUP))
        companion = os.path.join(directory, COMPANION)
        if os.path.lexists(companion):
            self.assertIn(read(companion), [original, rebuilt(original, 1), rebuilt(original, 2)],
                          "%s: %s is neither the original nor a rebuild" % (context, COMPANION))

    def test_main_paths(self):
        self.kill_at_every_call_then_rerun(self.MAIN_PATHS)

    def test_named_files_no_links_leftovers_and_failing_runs(self):
        self.kill_at_every_call_then_rerun(self.OTHER_PATHS)

    def kill_at_every_call_then_rerun(self, scenarios):
        summary = []
        total = 0
        started = time.monotonic()
        directory = os.path.join(self.scratch(), "run")
        for name, earlier, key, fs_options, fault, next_key in scenarios:
            original = make_companion(5000, 4000) if "one piece" in name else small_companion()
            self.renew(directory, original, earlier, fs_options)
            traced, calls = calls_after_key(directory, key, fs_options + fault)
            self.assertEqual(traced.returncode, 1 if fault else 0, describe(traced))
            self.assertTrue(calls, "%s: no system call seen after the key; %s"
                            % (name, describe(traced)))
            points = []
            for call, when, line in calls:
                point = "%s#%d" % (call, when)
                with self.subTest(scenario=name, killed_at=point, call=line[:120]):
                    self.renew(directory, original, earlier, fs_options)
                    killed = run(directory, key, strace=fs_options + fault + [
                        "-e", "inject=%s:signal=KILL:when=%d" % (call, when)])
                    self.assertEqual(killed.returncode, -signal.SIGKILL,
                                     "not killed at %s: %s" % (point, describe(killed)))
                    points.append((" ".join(TEMPORARY_NAME.sub(".VORLASET.<pid>.<n>.tmp", entry)
                                            for entry in entries(directory)), point))
                    self.assert_original_kept(directory, original, "killed at " + point)
                    self.assert_whole(directory, original, "killed at " + point)
                    again = run(directory, next_key, strace=fs_options or None)
                    self.assertEqual(again.returncode, 0,
                                     "run after the kill at %s: %s" % (point, describe(again)))
                    self.assert_done(directory, original, int(next_key),
                                     "run after the kill at %s" % point)
            total += len(points)
            summary.append("%s: %d kill points" % (name, len(points)))
            for left in sorted(set(state for state, _ in points)):
                summary.append("  leaving %s: %s" % (left, " ".join(
                    point for state, point in points if state == left)))
        sys.stderr.write("\n%s: %d kill points in %.1f s\n%s\n" % (
            self._testMethodName, total, time.monotonic() - started, "\n".join(summary)))


@unittest.skipUnless(have_strace(), NO_STRACE + "cannot fail the program's system calls")
class ErrorAtEverySystemCall(ScratchTest):
    """EIO from each system call a run makes after the key, once and from
    then on: whatever fails, the original survives, a finished run is whole,
    a failed one leaves the files as it found them (or the original in the
    backup, said on a second line), and every error line names a file and
    gives a cause."""

    LINE = re.compile(rb"^VORLASET: [^:]+: .+$")
    SECOND_LINE = b"holds the original VORLA.EXE; could not rename it back"
    NOT_REMOVED = b"holds the old VORLA.EXE; could not remove it"
    # The rebuild stands, but the directory's sync failed: a failure, said
    # as such, with the files as a finished run leaves them.
    NOT_CONFIRMED = b"rebuilt, but the disk did not confirm it"
    # The calls on files and directories; memory, signals and the terminal
    # are not the file system's to fail (and a sanitizer's runtime makes
    # such calls of its own).
    FILE_CALLS = {
        "open", "openat", "close", "read", "pread64", "write", "pwrite64", "lseek",
        "copy_file_range", "fstat", "newfstatat", "stat", "lstat", "statx", "fstatfs",
        "statfs", "access", "faccessat", "faccessat2", "rename", "renameat", "renameat2",
        "link", "linkat", "unlink", "unlinkat", "fsync", "fdatasync", "fchmod", "fchown",
        "flock", "fcntl", "getdents64", "ftruncate",
    }
    # name, earlier runs' keys, traced key, what the file system cannot do
    SCENARIOS = [("first run", [], b"1", []), ("rerun", [b"1"], b"2", []),
                 ("first run, named temporary file", [], b"2", NO_UNNAMED_FILES),
                 ("rerun without an exchange", [b"2"], b"1",
                  ["-e", "inject=renameat2:error=EINVAL:when=2"])]

    @staticmethod
    def not_a_file(call, line):
        """A read or write that is not on a file (strace -y shows what each
        descriptor is): standard output and error, whose words this test
        reads, and a sanitizer runtime's own pipe."""
        if call not in ("read", "write"):
            return False
        match = re.match(r"\s*(\d+)(?:<([^>]*)>)?", line.split("(", 1)[1])
        return match is None or match.group(1) in ("0", "1", "2") or not (
            match.group(2) or "").startswith("/")

    def check(self, directory, original, before, result, port, context):
        self.assert_original_kept(directory, original, context)
        lines = result.stderr.splitlines()
        for line in lines:
            self.assertRegex(line, self.LINE, "%s: %r" % (context, result.stderr))
        # The old VORLA.EXE a commit could not remove stays, named.
        named = [line.split(b": ")[1].decode() for line in lines if self.NOT_REMOVED in line]
        done = result.returncode == 0 or self.NOT_CONFIRMED in result.stderr
        if done:
            if result.returncode == 0:
                self.assertEqual(len(named), len(lines), "%s: %r" % (context, result.stderr))
            self.assertEqual(entries(directory), sorted([COMPANION, BACKUP] + named), context)
            self.assertEqual(read(os.path.join(directory, BACKUP)), original, context)
            self.assertEqual(read(os.path.join(directory, COMPANION)), rebuilt(original, port),
                             context)
            return
        self.assertEqual(result.returncode, 1, "%s: %s" % (context, describe(result)))
        self.assertTrue(lines, "%s: failed without a word" % context)
        after = {name: read(os.path.join(directory, name)) for name in entries(directory)}
        if after != before:
            # The rename of a first run stood: the original in the backup,
            # and a second line to say so.
            self.assertEqual(after, {BACKUP: original}, context)
            self.assertIn(self.SECOND_LINE, result.stderr, context)

    def test_eio_once_and_from_then_on(self):
        total = 0
        started = time.monotonic()
        for name, earlier, key, fs_options in self.SCENARIOS:
            original = small_companion()
            directory = os.path.join(self.scratch(), "run")
            self.renew(directory, original, earlier)
            before = {entry: read(os.path.join(directory, entry)) for entry in entries(directory)}
            traced, calls = calls_after_key(directory, key, ["-y"] + fs_options)
            self.assertEqual(traced.returncode, 0, describe(traced))
            for call, when, line in calls:
                if call not in self.FILE_CALLS or self.not_a_file(call, line):
                    continue
                # From then on, a failing write would take standard error
                # with it: only once.
                for persistent in (False,) if call == "write" else (False, True):
                    point = "%s#%d%s" % (call, when, "+" if persistent else "")
                    with self.subTest(scenario=name, failed_at=point, call=line[:100]):
                        shutil.rmtree(directory)
                        os.mkdir(directory)
                        for entry, data in before.items():
                            with open(os.path.join(directory, entry), "wb") as file:
                                file.write(data)
                            os.chmod(os.path.join(directory, entry), 0o750)
                        failed = run(directory, key, strace=fs_options + [
                            "-e", "inject=%s:error=EIO:when=%d%s" % (call, when,
                                                                     "+" if persistent else "")])
                        self.check(directory, original, before, failed, int(key),
                                   "%s, EIO at %s" % (name, point))
                        total += 1
        sys.stderr.write("\n%s: %d runs with a failing call in %.1f s\n" % (
            self._testMethodName, total, time.monotonic() - started))


class Leftovers(ScratchTest):
    """A run removes what a killed run left under its temporary names when
    it is the program's own work, keeps and names anything else there, and
    touches nothing under other names."""

    OURS = [".VORLASET.1.0.tmp", ".VORLASET.4194000.17.tmp"]
    NOT_OURS = [".VORLASET.a.0.tmp", ".VORLASET.1.tmp", ".VORLASET..0.tmp", ".VORLASET.1..tmp",
                "VORLASET.1.0.tmp", ".vorlaset.1.0.tmp", ".VORLASET.1.0.tmp.keep",
                ".VORLASET.1.0.TMP", ".VORLASET.-1.0.tmp", ".VORLASET.1.0.1.tmp"]
    # By the pattern of names, but not the program's work.
    FOREIGN = ".VORLASET.9.9.tmp"

    @staticmethod
    def kept_line(name):
        return b"VORLASET: %s: not made by VORLASET; kept, as VORLA.EXE is there\n" % name.encode()

    def test_only_our_own_temporary_files_go(self):
        original = small_companion()
        for port, earlier in [(1, []), (2, [b"1"])]:
            with self.subTest(rerun=bool(earlier)):
                directory = self.companion_directory(original, earlier)
                for name in self.OURS:
                    with open(os.path.join(directory, name), "wb") as file:
                        file.write(original[:5000])
                for name in self.NOT_OURS + [self.FOREIGN]:
                    with open(os.path.join(directory, name), "wb") as file:
                        file.write(b"left here")
                # Not a file: not ours either, whatever its name.
                os.mkdir(os.path.join(directory, ".VORLASET.7.7.tmp"))
                os.symlink(COMPANION, os.path.join(directory, ".VORLASET.8.8.tmp"))
                result = run(directory, b"%d" % port)
                self.assertEqual(result.returncode, 0, describe(result))
                # Without a backup, nothing can be judged the program's own.
                kept = [self.FOREIGN] + ([] if earlier else self.OURS)
                self.assertEqual(entries(directory), sorted(
                    self.NOT_OURS + kept + [".VORLASET.7.7.tmp", ".VORLASET.8.8.tmp", COMPANION,
                                            BACKUP]))
                self.assertEqual(sorted(result.stderr.splitlines(keepends=True)),
                                 sorted(self.kept_line(name) for name in kept))
                self.assertEqual(read(os.path.join(directory, COMPANION)), rebuilt(original, port))
                self.assertEqual(read(os.path.join(directory, BACKUP)), original)

    def test_nothing_goes_while_another_run_holds_the_directory(self):
        directory = self.companion_directory(small_companion())
        with open(os.path.join(directory, self.OURS[0]), "wb") as file:
            file.write(b"another run's file in the making")
        with self.unchanged(directory):
            holder = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
            try:
                fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                result = run(directory, b"1")
            finally:
                os.close(holder)
            self.assertEqual((result.returncode, result.stderr), (1, BUSY), describe(result))


# --- two runs at once ---------------------------------------------------

def start_waiting(directory, strace=None):
    """Starts a run and returns it once it shows the question."""
    command = [PROGRAM]
    if strace is not None:
        command = ["strace", "-f", "-qq", "-o", "/dev/null"] + strace + command
    process = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=reset_signals, env=program_environment("dumb"))
    shown = b""
    deadline = time.monotonic() + 10
    while not shown.endswith(QUESTION_END):
        if time.monotonic() > deadline:
            process.kill()
            raise AssertionError("no question shown: %r" % shown)
        ready, _, _ = select.select([process.stdout], [], [], 1)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("ended before the question: %r" % shown)
            shown += chunk
    return process


def answer_together(directory, ports, strace=None):
    processes = [start_waiting(directory, strace) for _ in ports]
    for process, port in zip(processes, ports):
        os.write(process.stdin.fileno(), b"%d" % port)
    for process in processes:
        process.stdin.close()
        process.stdin = None
    results = []
    for process in processes:
        _, err = process.communicate(timeout=60)
        results.append((process.returncode, err))
    return results


class TwoRunsAtOnce(ScratchTest):
    TRIES = 200
    SECONDS = 25  # per configuration; fewer tries on a slow machine

    def clear(self, directory):
        for name in entries(directory):
            os.unlink(os.path.join(directory, name))

    def tries(self, directory, original, earlier_port, check, strace=None):
        started = time.monotonic()
        outcomes = {}
        count = 0
        while count < self.TRIES and time.monotonic() - started < self.SECONDS:
            self.clear(directory)
            self.fill(directory, original, [b"%d" % earlier_port] if earlier_port else [])
            ports = (1, 2) if count % 2 == 0 else (2, 1)
            results = answer_together(directory, ports, strace)
            context = "try %d, ports %s: %s; directory %s" % (count, ports, results,
                                                              entries(directory))
            self.assert_original_kept(directory, original, context)
            self.assertEqual([name for name in entries(directory)
                              if name not in (COMPANION, BACKUP)], [], "stray files: " + context)
            for status, err in results:
                self.assertIn(status, (0, 1), context)
                if status == 0:
                    self.assertEqual(err, b"", context)
            check(directory, list(zip(ports, results)), context)
            key = " + ".join(sorted("%d%s" % (status, "" if not err else
                                              " (" + err.decode().split(": ")[-1].strip() + ")")
                                    for status, err in results))
            outcomes[key] = outcomes.get(key, 0) + 1
            count += 1
        sys.stderr.write("\n%s: %d tries in %.1f s: %s\n" % (
            self._testMethodName, count, time.monotonic() - started, outcomes))
        self.assertGreaterEqual(count, 20, "too few tries in the time allowed")

    def check_one_done(self, original, allowed_failures):
        def check(directory, runs, context):
            done = [port for port, (status, _) in runs if status == 0]
            self.assertTrue(done, "neither run did the job: " + context)
            for _, (status, err) in runs:
                if status == 1:
                    self.assertIn(err, allowed_failures, context)
            self.assertEqual(entries(directory), [COMPANION, BACKUP], context)
            self.assertEqual(read(os.path.join(directory, BACKUP)), original, context)
            self.assertIn(read(os.path.join(directory, COMPANION)),
                          [rebuilt(original, port) for port in done], context)
        return check

    def test_no_lock_held_at_the_question(self):
        # Only the work takes the directory: a run left at its question
        # must not block the next one.
        original = small_companion()
        directory = self.companion_directory(original)
        waiting = start_waiting(directory)
        try:
            probe = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            finally:
                os.close(probe)
            result = run(directory, b"2")
            self.assertEqual(result.returncode, 0, describe(result))
        finally:
            waiting.kill()
            waiting.communicate()
        self.assert_done(directory, original, 2, "beside a run at its question")

    def test_first_runs_in_a_roomy_directory(self):
        original = small_companion()
        self.tries(self.scratch(), original, 0, self.check_one_done(original, [BUSY]))

    def test_reruns_in_a_roomy_directory(self):
        original = small_companion()
        self.tries(self.scratch(), original, 1, self.check_one_done(original, [BUSY]))

    def assert_all_failed(self, runs, context):
        """Every run ended 1, finding the other at work or the disk full."""
        for _, (status, err) in runs:
            self.assertEqual(status, 1, context)
            self.assertIn(err, [BUSY, DISK_FULL], context)

    # Large enough for the two runs' work to overlap often.
    LARGE_LENGTH = 3000002

    def large_on_a_tmpfs(self, copies):
        """A large companion, and a tmpfs with room for that many copies of
        it (halves count)."""
        original = make_companion(self.LARGE_LENGTH, self.LARGE_LENGTH - 1000)
        return original, self.mount_tmpfs(int(self.LARGE_LENGTH * copies) // 1024)

    def test_first_runs_on_a_tmpfs_with_room_for_one_copy(self):
        # Room for the companion and half of a rebuild, which then meets a
        # full disk.
        original, directory = self.large_on_a_tmpfs(1.5)

        def check(directory, runs, context):
            self.assert_all_failed(runs, context)
            self.assertIn(DISK_FULL, [err for _, (_, err) in runs], context)
            self.assertEqual(snapshot(directory), {COMPANION: (original, 0o100750)}, context)
        self.tries(directory, original, 0, check)

    def test_first_runs_on_a_tmpfs_with_room_for_two_copies(self):
        # The first run to get in fits; the other, now a rerun, needs a
        # third copy and meets a full disk, or finds the first at work.
        original, directory = self.large_on_a_tmpfs(2.5)
        self.tries(directory, original, 0, self.check_one_done(original, [BUSY, DISK_FULL]))

    def test_reruns_on_a_tmpfs_with_room_for_two_copies(self):
        # Each rerun needs a third copy: both fail, the directory as the
        # first run left it.
        original, directory = self.large_on_a_tmpfs(2.5)

        def check(directory, runs, context):
            self.assert_all_failed(runs, context)
            self.assertEqual(entries(directory), [COMPANION, BACKUP], context)
            self.assertEqual(read(os.path.join(directory, COMPANION)), rebuilt(original, 1),
                             context)
            self.assertEqual(read(os.path.join(directory, BACKUP)), original, context)
        self.tries(directory, original, 1, check)

    @unittest.skipUnless(have_strace(), NO_STRACE + "cannot take the lock away")
    def test_first_runs_where_the_directory_cannot_be_locked(self):
        # A file system without flock: the runs go on unlocked and may
        # meet; still neither may lose the original, nor leave a stray file.
        original, directory = self.large_on_a_tmpfs(2.5)

        def check(directory, runs, context):
            for _, (status, err) in runs:
                if status == 1:
                    self.assertTrue(err.startswith(b"VORLASET: VORLA."), context)
            companion = os.path.join(directory, COMPANION)
            if os.path.exists(companion):
                self.assertIn(read(companion), [original, rebuilt(original, 1),
                                                rebuilt(original, 2)], context)
        self.tries(directory, original, 0, check, strace=["-e", "inject=flock:error=ENOLCK"])


# --- signals ------------------------------------------------------------

def process_state(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


# A shell's part: leads the terminal's session and runs the program as its
# foreground job, so that a stop is a real stop (a job whose group has no
# parent in the session would ignore it).
JOB_CONTROL_SHELL = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    # The foreground taken by the job itself as well: the shell below may
    # come too late, once the job has gone on to exec.
    os.tcsetpgrp(0, os.getpid())
    for number in range(1, signal.NSIG):
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(pid, pid)
    os.tcsetpgrp(0, pid)
except OSError:
    pass  # the job did both itself and has exec'd since
_, status = os.waitpid(pid, 0)
if os.WIFSIGNALED(status):
    # Passed on as it came, as the job ended: by the signal, no core file.
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
"""


class PseudoTerminalRun:
    """The program on a fresh pseudo-terminal, its controlling terminal."""

    def __init__(self, directory, strace=None, preexec=None, job_control=False, typed=b""):
        self.master, self.slave = os.openpty()
        # Settings of the user's own, not the defaults: those must come back.
        mine = termios.tcgetattr(self.slave)
        mine[0] &= ~termios.IXON
        mine[3] |= termios.ECHOE | termios.ECHOK
        mine[6][termios.VERASE] = b"\x08"
        mine[6][termios.VMIN] = 3
        mine[6][termios.VTIME] = 7
        termios.tcsetattr(self.slave, termios.TCSANOW, mine)
        self.before = termios.tcgetattr(self.slave)
        if typed:  # keys typed before the program started
            os.write(self.master, typed)
        self.shown = b""
        slave = self.slave

        def child():
            reset_signals()
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if preexec is not None:
                preexec()

        command = [PROGRAM]
        if strace is not None:
            command = ["strace", "-f", "-qq", "-o", "/dev/null"] + strace + command
        if job_control:
            command = [sys.executable, "-c", JOB_CONTROL_SHELL] + command
        self.process = subprocess.Popen(command, cwd=directory, stdin=slave, stdout=slave,
                                        stderr=slave, preexec_fn=child, close_fds=True,
                                        env=program_environment("xterm"))

    def job(self):
        """The program's process id under the job control shell."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open("/proc/%d/task/%d/children" % ((self.process.pid,) * 2)) as children:
                found = children.read().split()
            if found:
                return int(found[0])
            time.sleep(0.01)
        raise AssertionError("the job never started")

    def read_screen(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:
            return False
        self.shown += chunk
        return bool(chunk)

    def wait_for_question(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.read_screen(0.05)
            key_mode = not (termios.tcgetattr(self.slave)[3] & termios.ICANON)
            if QUESTION_END.replace(b"\n", b"\r\n") in self.shown and key_mode:
                return
        raise AssertionError("no question in key mode on the terminal: %r" % self.shown)

    def wait(self, timeout=10):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self.read_screen(0.05)
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            raise AssertionError("still running %d s on" % timeout)
        while self.read_screen(0):
            pass
        return self.process.returncode

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def send(number):
    """At the question: the signal `number` to the run."""
    return lambda session: os.kill(session.process.pid, number)


def type_keys(keys):
    """At the question: `keys` typed on the run's terminal."""
    return lambda session: os.write(session.master, keys)


def hang_up(session):
    """At the question: the terminal's window closed."""
    os.close(session.master)
    session.master = os.open(os.devnull, os.O_RDONLY)


class Signals(ScratchTest):
    def assert_signal_in_the_copy(self, original, number, context, when=1, earlier=(),
                                  key=b"1"):
        """A run whose `when`-th copy meets the signal `number`: ended by it,
        the directory as it was before the run; returns the directory."""
        directory = self.companion_directory(original, earlier)
        with self.unchanged(directory, "%s: directory not as before" % context):
            result = run(directory, key, strace=[
                "-e", "inject=copy_file_range:signal=%d:when=%d" % (number, when)])
            self.assertEqual(result.returncode, ended_by(number), describe(result))
        return directory

    def test_each_ending_signal_at_the_question(self):
        original = small_companion()
        for name, number in ENDING_SIGNALS:
            with self.subTest(signal=name):
                self.assert_untouched_at_the_question(original, send(number), ended_by(number),
                                                      "SIG%s at the question" % name)

    def test_real_time_signals(self):
        # Their default ends the process too, and they can be caught: at the
        # question and in the work they must end the run like the others.
        original = small_companion()
        for number in (signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX):
            with self.subTest(signal=int(number), at="the question"):
                self.assert_untouched_at_the_question(original, send(number), ended_by(number),
                                                      "signal %d at the question" % number)
            if not have_strace():
                continue
            with self.subTest(signal=int(number), at="the copy"):
                directory = self.assert_signal_in_the_copy(original, number,
                                                           "signal %d in the copy" % number)
                self.assertEqual(entries(directory), [COMPANION])

    def test_interrupt_and_quit_keys_at_the_question(self):
        original = small_companion()
        for key, number in [(b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT)]:
            with self.subTest(key=key):
                self.assert_untouched_at_the_question(original, type_keys(key), ended_by(number),
                                                      "%r at the question" % key,
                                                      job_control=True)

    def test_terminal_hangs_up_at_the_question(self):
        self.assert_untouched_at_the_question(small_companion(), hang_up,
                                              ended_by(signal.SIGHUP), "a hang-up at the question",
                                              restored=False)

    def test_each_ending_signal_at_the_question_on_a_pipe(self):
        original = small_companion()
        for name, number in ENDING_SIGNALS:
            with self.subTest(signal=name):
                directory = self.companion_directory(original)
                with self.unchanged(directory):
                    waiting = start_waiting(directory)
                    os.kill(waiting.pid, number)
                    _, err = waiting.communicate(timeout=10)
                    self.assertEqual(waiting.returncode, ended_by(number), err)

    def test_stopped_at_the_question(self):
        # Ctrl+Z gives the terminal back while stopped; going on takes the
        # keyboard again and the run ends as usual. (A SIGSTOP, which no
        # handler sees, and a key typed while stopped: terminal_session_test.)
        original = small_companion()
        directory = self.companion_directory(original)
        with self.terminal(directory, job_control=True) as session:
            job = session.job()
            os.kill(job, signal.SIGTSTP)
            deadline = time.monotonic() + 10
            while process_state(job) != "T":
                self.assertLess(time.monotonic(), deadline, "never stopped")
                time.sleep(0.01)
            self.assertEqual(termios.tcgetattr(session.slave), session.before,
                             "stopped with the terminal in key mode")
            while session.read_screen(0.1):
                pass
            session.shown = b""  # the shell's lines would be here now
            os.kill(job, signal.SIGCONT)
            session.wait_for_question()
            self.assertTrue(session.shown.startswith(b"\x1b[H\x1b[2J"),
                            "the question not drawn again on a cleared screen: %r"
                            % session.shown[:80])
            os.write(session.master, b"1")
            self.assert_ends(session, 0, "after a stop at the question")
            self.assert_done(directory, original, 1, "after a stop at the question")

    @unittest.skipUnless(have_strace(), NO_STRACE + "cannot signal the program "
                         "inside its copy")
    def test_signal_during_the_copy_on_a_terminal(self):
        original = small_companion()
        for name, number in [("INT", signal.SIGINT), ("HUP", signal.SIGHUP),
                             ("USR1", signal.SIGUSR1)]:
            with self.subTest(signal=name):
                self.assert_untouched_at_the_question(
                    original, type_keys(b"2"), ended_by(number), "SIG%s in the copy" % name,
                    strace=["-e", "inject=copy_file_range:signal=%d:when=1" % number])

    @unittest.skipUnless(have_strace(), NO_STRACE + "cannot signal the program "
                         "inside its copy")
    def test_signal_during_the_copy(self):
        # signal, which copy_file_range, earlier runs' keys, key
        cases = [(name, 1, [], b"1") for name, _ in ENDING_SIGNALS] + [
            ("INT", 2, [], b"2"), ("HUP", 2, [], b"2"), ("INT", 1, [b"1"], b"2"),
            ("TERM", 2, [b"1"], b"2"), ("QUIT", 2, [b"2"], b"1"),
        ]
        original = small_companion()
        for name, when, earlier, key in cases:
            with self.subTest(signal=name, copy=when, reruns=len(earlier)):
                self.assert_signal_in_the_copy(original, dict(ENDING_SIGNALS)[name],
                                               "SIG%s in the copy" % name, when, earlier, key)

    def test_signal_in_the_copy_of_a_large_sparse_companion(self):
        # A gigabyte to copy: the signal comes while the copy is under way
        # and must end it soon, not after the whole file.
        length = (1 << 30) + 2
        for name, number in [("INT", signal.SIGINT), ("TERM", signal.SIGTERM)]:
            with self.subTest(signal=name):
                directory = self.scratch()
                path = os.path.join(directory, COMPANION)
                with open(path, "wb") as companion:
                    companion.truncate(length)
                    companion.seek(2 * (length // 3))
                    companion.write(b"COM1:")
                before = {name: os.stat(os.path.join(directory, name)).st_ino
                          for name in entries(directory)}
                running = subprocess.Popen([PROGRAM], cwd=directory, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           preexec_fn=reset_signals)
                running.stdin.write(b"2")
                running.stdin.close()
                running.stdin = None
                shown = b""
                while b"VORLA._BK\n" not in shown:
                    chunk = os.read(running.stdout.fileno(), 4096)
                    self.assertTrue(chunk, "ended before the work: %r" % shown)
                    shown += chunk
                time.sleep(0.1)
                running.send_signal(number)
                _, err = running.communicate(timeout=120)
                self.assertEqual(running.returncode, ended_by(number), err)
                self.assertEqual({name: os.stat(os.path.join(directory, name)).st_ino
                                  for name in entries(directory)}, before,
                                 "directory not as before")
                self.assertEqual(os.path.getsize(path), length)

    @unittest.skipUnless(have_strace(), NO_STRACE + "cannot signal the program "
                         "at its system calls")
    def test_interrupt_at_every_call_after_the_key(self):
        # Before the new file is put in place an interrupt undoes the run;
        # from then on the run may also finish.
        original = small_companion()
        summary = []
        for name, earlier, key, options in [
                ("first run", [], b"1", []),
                ("rerun", [b"1"], b"2", []),
                ("first run without RENAME_NOREPLACE", [], b"2", NO_RENAME_NOREPLACE),
                ("rerun with a named temporary file", [b"2"], b"1", NO_UNNAMED_FILES)]:
            directory = self.scratch()
            self.renew(directory, original, earlier, options)
            traced, calls = calls_after_key(directory, key, options)
            self.assertTrue(calls, "%s: no system call seen after the key; %s"
                            % (name, describe(traced)))
            commit = commit_index(calls)
            finished = []
            for index, (call, when, line) in enumerate(calls):
                point = "%s#%d" % (call, when)
                with self.subTest(scenario=name, interrupted_at=point, call=line[:120]):
                    self.renew(directory, original, earlier, options)
                    before = snapshot(directory)
                    result = run(directory, key, strace=options + [
                        "-e", "inject=%s:signal=INT:when=%d" % (call, when)])
                    if result.returncode == 0 and index >= commit:
                        finished.append(point)
                        self.assert_done(directory, original, int(key), "SIGINT at " + point)
                        continue
                    self.assertEqual(result.returncode, ended_by(signal.SIGINT),
                                     "SIGINT at %s (%s): %s" % (
                        point, "before the commit" if index < commit else "in or after the commit",
                        describe(result)))
                    self.assertEqual(snapshot(directory), before,
                                     "SIGINT at %s: directory not as before" % point)
            summary.append("%s: %d points, finished despite SIGINT at: %s"
                           % (name, len(calls), " ".join(finished) or "none"))
        sys.stderr.write("\n" + "\n".join(summary) + "\n")


def run_to(directory, arguments, keys, stdout=None, close_stdout=False):
    """Runs the program with `arguments` and `keys` on a pipe, its standard
    output `stdout` (a file descriptor), or closed; returns (status,
    stderr)."""
    def child():
        reset_signals()
        if close_stdout:
            os.close(1)
    result = subprocess.run([PROGRAM] + arguments, cwd=directory, input=keys,
                            stdout=subprocess.DEVNULL if stdout is None and not close_stdout
                            else stdout, stderr=subprocess.PIPE, timeout=60, preexec_fn=child,
                            env=program_environment("dumb"))
    return result.returncode, result.stderr


class OptionsAndOutput(ScratchTest):
    def test_unknown_options_and_output_that_cannot_be_written(self):
        # arguments, keys, where standard output goes, status, standard error
        unknown = b"VORLASET: %s: unknown option; see vorlaset --help\n"
        full = b"VORLASET: standard output: write error: disk full\n"
        closed = b"VORLASET: standard output: write error: Bad file descriptor\n"
        cases = [
            ("--dry-run", ["--dry-run"], b"1", "null", 3, unknown % b"--dry-run"),
            ("-x", ["-x"], b"2", "null", 3, unknown % b"-x"),
            ("-x after --help", ["--help", "-x"], b"2", "null", 3, unknown % b"-x"),
            ("--help to a full disk", ["--help"], b"", "full", 1, full),
            ("--version to a full disk", ["--version"], b"", "full", 1, full),
            ("--help, output closed", ["--help"], b"", "closed", 1, closed),
            ("--help to a closed pipe", ["--help"], b"", "pipe", 1, b""),
            ("the question to a full disk", [], b"1", "full", 1, full),
            ("the question, output closed", [], b"1", "closed", 1, closed),
            ("the question to a closed pipe", [], b"1", "pipe", 1, b""),
        ]
        original = small_companion()
        for name, arguments, keys, output, status, error in cases:
            with self.subTest(name):
                directory = self.companion_directory(original)
                with self.unchanged(directory):
                    if output == "pipe":
                        reader, writer = os.pipe()
                        os.close(reader)
                        try:
                            result = run_to(directory, arguments, keys, stdout=writer)
                        finally:
                            os.close(writer)
                    elif output == "full":
                        with open("/dev/full", "wb") as device:
                            result = run_to(directory, arguments, keys, stdout=device)
                    else:
                        result = run_to(directory, arguments, keys,
                                        close_stdout=output == "closed")
                    self.assertEqual(result, (status, error))


class TrueCauses(ScratchTest):
    """The flags that forbid a change, and a read-only mount, said as they
    are (needs root and chattr)."""

    def flagged(self, original, rerun, flags):
        """A directory with the companion (after a first run, with
        `rerun`), then `flags`: (name or "." for the directory, chattr
        argument)."""
        if os.geteuid() != 0 or shutil.which("chattr") is None:
            self.skipTest("needs root and chattr to set the immutable and append-only flags")
        directory = self.scratch()
        self.addCleanup(subprocess.run, ["chattr", "-R", "-ia", directory], capture_output=True)
        self.fill(directory, original, [b"1"] if rerun else [])
        for name, flag in flags:
            done = subprocess.run(["chattr", flag, os.path.join(directory, name)],
                                  capture_output=True)
            if done.returncode != 0:
                self.skipTest("this file system keeps no such flag: %s" % done.stderr.decode())
        return directory

    def test_immutable_and_append_only(self):
        not_renamed = b"VORLASET: VORLA.EXE: could not be renamed to VORLA._BK: "
        immutable = b"the file is immutable (the i flag; chattr -i takes it off)"
        cases = [
            ("an immutable VORLA.EXE", False, [(COMPANION, "+i")], not_renamed + immutable),
            ("an append-only VORLA.EXE", False, [(COMPANION, "+a")],
             not_renamed + b"the file is append-only (the a flag; chattr -a takes it off)"),
            ("an immutable directory", False, [(".", "+i")],
             not_renamed + b"the directory is immutable (the i flag; chattr -i takes it off)"),
            ("an append-only directory", False, [(".", "+a")],
             not_renamed + b"the directory is append-only (the a flag; chattr -a takes it off)"),
            ("a rerun on an immutable VORLA.EXE", True, [(COMPANION, "+i")],
             b"VORLASET: VORLA.EXE: " + immutable),
        ]
        original = small_companion()
        for name, rerun, flags, line in cases:
            with self.subTest(name):
                directory = self.flagged(original, rerun, flags)
                with self.unchanged(directory):
                    result = run(directory, b"2")
                    self.assertEqual((result.returncode, result.stderr), (1, line + b"\n"))

    def test_read_only_mount(self):
        directory = self.mount_tmpfs(1024, "mount a small tmpfs and make it read-only", mode=None)
        write_companion(directory, small_companion())
        subprocess.run(["mount", "-o", "remount,ro", directory], check=True)
        with self.unchanged(directory):
            result = run(directory, b"1")
            self.assertEqual((result.returncode, result.stderr),
                             (1, b"VORLASET: VORLA.EXE: could not be renamed to VORLA._BK: "
                                 b"Read-only file system\n"))


# x86_64 numbers of the calls a shrink is timed against.
SYSCALL_NUMBERS = {"pread64": 17, "copy_file_range": 326}


@unittest.skipUnless(have_strace(), NO_STRACE + "cannot hold the program at a "
                     "system call while the backup shrinks")
@unittest.skipUnless(os.uname().machine == "x86_64", "system call numbers known for x86_64 only")
class BackupShrinks(ScratchTest):
    """Another process shortens VORLA._BK while the run reads it: a read
    error, the directory as it was, never SIGBUS."""

    LENGTH = 3000002  # a last piece over a megabyte

    def test_shrunk_backup_is_a_read_error(self):
        original = make_companion(self.LENGTH, self.LENGTH - 500000)
        # where, earlier runs' keys, held call, which one after the key,
        # length shrunk to
        cases = [
            ("in the scan", [], "pread64", 1, 20000),
            ("in the scan, to nothing", [], "pread64", 1, 0),
            # In the first copy, to 1,000 bytes: the one table's
            # BackupShrunkDuringTheCopy (tests/cases.cpp).
            ("in the second copy", [], "copy_file_range", 2, self.LENGTH - 1000),
            ("in the rerun's check", [b"1"], "pread64", 3, 2500000),
            ("in the rerun's copy", [b"1"], "copy_file_range", 1, 1500000),
        ]
        for where, earlier, call, nth, length in cases:
            with self.subTest(where=where):
                directory = self.companion_directory(original, earlier)
                # Which `call` of the whole process is the nth after the key.
                rehearsal = self.scratch()
                shutil.rmtree(rehearsal)
                shutil.copytree(directory, rehearsal)
                _, calls = calls_after_key(rehearsal, b"2", [])
                whens = [when for name, when, _ in calls if name == call]
                self.assertGreaterEqual(len(whens), nth, "%s: fewer %s calls than %d"
                                        % (where, call, nth))
                when = whens[nth - 1]
                backup = os.path.join(directory, BACKUP)
                running = subprocess.Popen(
                    ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                     "inject=%s:when=%d:delay_enter=1000000" % (call, when), PROGRAM],
                    cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, preexec_fn=reset_signals,
                    env=program_environment("dumb"))
                running.stdin.write(b"2")
                running.stdin.close()
                running.stdin = None
                held = held_at(running.pid, (SYSCALL_NUMBERS[call],))
                os.truncate(backup, length)
                shrunk = read(backup) if held else None
                _, err = running.communicate(timeout=60)
                self.assertTrue(held, "the run never reached %s#%d" % (call, when))
                self.assertEqual(running.returncode, 1, err)
                self.assertRegex(err.decode(), r"^VORLASET: VORLA\.(EXE|_BK): [^\n]+\n$")
                if earlier:
                    self.assertEqual(entries(directory), [COMPANION, BACKUP])
                    self.assertEqual(read(os.path.join(directory, COMPANION)),
                                     rebuilt(original, int(earlier[-1])))
                    self.assertEqual(read(backup), shrunk)
                else:
                    self.assertEqual(entries(directory), [COMPANION],
                                     "the run's rename not undone")
                    self.assertEqual(read(os.path.join(directory, COMPANION)), shrunk)


# --- file size limit ----------------------------------------------------

class FileSizeLimit(ScratchTest):
    def limited(self, limit):
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    def test_limit_is_a_clean_failure(self):
        grown = make_companion(SMALL_LENGTH, SMALL_LENGTH - 3)  # the rebuild is 2 bytes longer
        plain = small_companion()
        whole = make_companion(5000, 4000)
        # name, companion, earlier runs' keys, key, limit, strace options
        cases = [
            ("limit below the companion", plain, [], b"1", 20000, []),
            ("limit one byte short", plain, [], b"2", SMALL_LENGTH - 1, []),
            ("limit at the end of the unchanged pieces", plain, [], b"1",
             2 * (SMALL_LENGTH // 3), []),
            ("limit just before the port text", plain, [], b"1", SMALL_NAME_AT + 2, []),
            ("companion fits, its longer rebuild does not", grown, [], b"1", SMALL_LENGTH, []),
            ("rerun", plain, [b"1"], b"2", SMALL_LENGTH - 1, []),
            ("small companion, one piece", whole, [], b"2", 4096, []),
            ("limit of nothing", plain, [], b"1", 0, []),
            ("copied through the buffer", plain, [], b"1", SMALL_LENGTH - 1,
             ["-e", "inject=copy_file_range:error=EXDEV"]),
            ("copied through the buffer, rerun", plain, [b"2"], b"1", 12000,
             ["-e", "inject=copy_file_range:error=EXDEV"]),
            ("named temporary file", plain, [], b"2", SMALL_LENGTH - 1, NO_UNNAMED_FILES),
            ("named temporary file, rerun", plain, [b"1"], b"2", 100, NO_UNNAMED_FILES),
            ("no links", plain, [], b"1", 25000, NO_LINKS),
        ]
        for name, original, earlier, key, limit, options in cases:
            with self.subTest(case=name):
                if options and not have_strace():
                    self.skipTest(NO_STRACE + "cannot take this path")
                directory = self.companion_directory(original, earlier)
                with self.unchanged(directory, "directory not as it was"):
                    result = run(directory, key, strace=options or None,
                                 preexec=self.limited(limit))
                    self.assertEqual((result.returncode, result.stderr), (1, TOO_LARGE),
                                     describe(result))

    def test_limit_on_a_terminal(self):
        shown = self.assert_untouched_at_the_question(
            small_companion(), type_keys(b"1"), 1, "over the limit on a terminal",
            preexec=self.limited(SMALL_LENGTH - 1))
        self.assertIn(TOO_LARGE.replace(b"\n", b"\r\n"), shown)

    def test_limit_the_rebuild_just_meets(self):
        for original in (small_companion(), make_companion(SMALL_LENGTH, SMALL_LENGTH - 3)):
            with self.subTest(length=len(original)):
                directory = self.companion_directory(original)
                limit = len(rebuilt(original, 1))
                result = run(directory, b"1", preexec=self.limited(limit))
                self.assertEqual(result.returncode, 0, describe(result))
                self.assert_done(directory, original, 1, "limit %d" % limit)


# --- input typed ahead --------------------------------------------------

class NothingReadPastTheAnswer(ScratchTest):
    CASES = [
        (b"x2abc", 2, b"abc"),
        (b"3\n1\nnext line\n", 1, b"\nnext line\n"),
        (b"\x1b[2~2abc", 2, b"abc"),   # Insert, then 2
        (b"12", 1, b"2"),
        (b"\x1bO\x1b12abc", 2, b"abc"),  # Alt+O, Alt+1, then 2
        (b"2", 2, b""),
        (b"\x1b]11;rgb:1111/2222/1111\x1b\\2abc", 2, b"abc"),  # a colour reply
        (b"\x1b[M 112abc", 2, b"abc"),  # a click at column 17, row 17
    ]

    def check(self, directory, original, port, result):
        self.assertEqual(result.returncode, 0, describe(result))
        self.assert_done(directory, original, port, "after the answer")

    @staticmethod
    def through_a_pipe(directory, keys):
        """Runs the program with `keys` in a pipe; returns the result and
        what it left in the pipe."""
        reader, writer = os.pipe()
        os.write(writer, keys)
        os.close(writer)
        try:
            result = run(directory, None, stdin=reader)
            return result, os.read(reader, 4096)
        finally:
            os.close(reader)

    @staticmethod
    def through_a_regular_file(directory, keys):
        """Runs the program with `keys` in a file; returns the result and
        what it left in the file."""
        with tempfile.TemporaryFile() as answers:
            answers.write(keys)
            answers.seek(0)
            result = run(directory, None, stdin=answers)
            return result, answers.read()

    def check_each_case(self, feed, where):
        original = small_companion()
        for keys, port, rest in self.CASES:
            with self.subTest(keys=keys):
                directory = self.companion_directory(original)
                result, left = feed(directory, keys)
                self.check(directory, original, port, result)
                self.assertEqual(left, rest, "left in the %s for the next reader" % where)

    def test_through_a_pipe(self):
        self.check_each_case(self.through_a_pipe, "pipe")

    def test_through_a_regular_file(self):
        self.check_each_case(self.through_a_regular_file, "file")

    def test_as_a_shell_group(self):
        # { vorlaset; cat; } < answers
        original = small_companion()
        directory = self.companion_directory(original)
        with tempfile.NamedTemporaryFile() as answers:
            answers.write(b"x2abc")
            answers.flush()
            result = subprocess.run(["/bin/sh", "-c", '{ "$0"; cat; } < "$1"', PROGRAM,
                                     answers.name], cwd=directory, capture_output=True,
                                    timeout=60, preexec_fn=reset_signals)
        self.check(directory, original, 2, result)
        self.assertTrue(result.stdout.endswith(b"VORLA._BK\nabc"), result.stdout[-120:])

    def test_on_a_terminal(self):
        original = small_companion()
        for before_start in (False, True):
            with self.subTest(typed="before the program started" if before_start
                              else "at the question"):
                directory = self.companion_directory(original)
                # At the question a line's end is typed too: the shell gets
                # the newline the terminal made of it.
                with self.terminal(directory, at_the_question=not before_start,
                                   typed=b"x2abc" if before_start else b"") as session:
                    if not before_start:
                        os.write(session.master, b"x2abc\r")
                    self.assert_ends(session, 0, "on a terminal", restored=False)
                    self.assert_done(directory, original, 2, "on a terminal")
                    raw = termios.tcgetattr(session.slave)
                    raw[3] &= ~(termios.ICANON | termios.ECHO)
                    raw[6][termios.VMIN] = 0
                    raw[6][termios.VTIME] = 2
                    termios.tcsetattr(session.slave, termios.TCSANOW, raw)
                    left = b""
                    while True:
                        chunk = os.read(session.slave, 100)
                        if not chunk:
                            break
                        left += chunk
                    self.assertEqual(left, b"abc" if before_start else b"abc\n",
                                     "left on the terminal for the shell")


def main(usage):
    """Runs the running script's tests on the program its command line
    names first (the other arguments are unittest's), and exits."""
    global PROGRAM
    if len(sys.argv) < 2:
        sys.exit(usage)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    outcome = unittest.main(exit=False).result
    if outcome.testsRun == 0:
        sys.exit("no test ran: is the class name right?")
    if not outcome.wasSuccessful():
        sys.exit(1)
    # Every test skipped (not root, no tmpfs): a skip, not a pass.
    sys.exit(SKIPPED if len(outcome.skipped) == outcome.testsRun else 0)


if __name__ == "__main__":
    main(__doc__)
