#!/usr/bin/env python3
"""vorlaset --detect on Linux, against pseudo-terminals standing for ports.

Usage: modem_probe_test.py VORLASET_PROGRAM

Linux has no modem to emulate: each of /dev/ttyS0 and /dev/ttyS1 is the
slave of a pseudo-terminal whose other end this script holds, answering as
a modem or staying silent. They are put there in a private mount namespace
(unshare -m): a scratch device directory (null, zero, urandom, tty and
pts bound in, ptmx linked to pts/ptmx, empty ttyS0 and ttyS1 files with the slaves bound onto
them, or one left out for a missing port) bound over /dev, and a tmpfs over
the lock directory. The machine's own /dev/ttyS* are never opened: before
every run, each ttyS* is checked to be a pseudo-terminal or absent.

Needs root and unshare; says so and skips (status 77) otherwise. Root
ignores an exclusive open and every file mode, so the cases of a port
opened exclusively and of a port this user may not open run as nobody.
This script lets go of each slave before a run (the master keeps its
settings), but for a port it holds exclusively: the probe takes a port
another process has open for one in use.

Each case checks the lines, the exit status, that every port probed got
"AT" and a carriage return and nothing else (after what was queued on it
before), that its settings (termios) are as before, and that no lock file
is left.
"""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from modem_responder import FLOOD, Responder  # noqa: E402  (tests/, the ports' other end)
from other_user import as_user, reachable  # noqa: E402  (a copy another user can run)

SKIP = 77
LOCKS = Path("/var/lock")
ANSWERS = {"modem": b"AT\r\r\nOK\r\n", "numeric": b"0\r", "silent": None, "flood": FLOOD}
# A process that holds a port, started with its name: "session" makes it
# the terminal of a session of its own (as a getty or a login shell has
# it) and keeps no descriptor; "open" keeps it open, as no terminal.
HOLDER = """
import os, sys
fd = os.open(sys.argv[1], os.O_RDWR | (0 if sys.argv[2] == "session" else os.O_NOCTTY))
if sys.argv[2] == "session":
    os.close(fd)
print("ready", flush=True)
sys.stdin.read()
"""
QUEUED = b"q" * 8000  # output another program left on a port, below what a pty takes
PTY_MAJORS = range(136, 144)


def Port(kind):
    """A port of that kind, as a pseudo-terminal answering as one."""
    return Responder(kind, ANSWERS[kind])


def place(ports):
    """/dev/ttyS0 and /dev/ttyS1 as the ports, or absent for None."""
    for number, port in enumerate(ports):
        device = Path(f"/dev/ttyS{number}")
        while subprocess.run(["mountpoint", "-q", str(device)]).returncode == 0:
            subprocess.run(["umount", str(device)], check=True)
        device.unlink(missing_ok=True)
        if port:
            device.touch()
            subprocess.run(["mount", "--bind", port.path, str(device)], check=True)
    for device in Path("/dev").glob("ttyS*"):
        if os.major(device.stat().st_rdev) not in PTY_MAJORS:
            sys.exit(f"{device} is no pseudo-terminal: not running the probe")


def hold(number, how):
    """A process holding /dev/ttyS<number> as `how` says (HOLDER)."""
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, f"/dev/ttyS{number}", how],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              start_new_session=how == "session")
    if holder.stdout.readline() != b"ready\n":
        sys.exit(f"could not hold /dev/ttyS{number}")
    return holder


def case_lines(ports, held, denied, lock):
    wanted = {"modem": b"a modem answered", "numeric": b"a modem answered",
              "silent": b"no answer", "flood": b"no answer", None: b"no such port"}
    lines = []
    for number, port in enumerate(ports):
        words = wanted[port.kind if port else None]
        if number in held or number in lock:
            words = b"in use by another program"
        elif number in denied:
            words = b"access denied"
        lines.append(b"COM%d (/dev/ttyS%d): %s\n" % (number + 1, number, words))
    return b"".join(lines)


def run_case(program, name, kinds, held=(), denied=(), lock=(), user=None, kill=None,
             kill_at="command", session=(), opened=(), queued=()):
    """`held`: ports opened exclusively; `session`, `opened`: ports a process
    holds (hold); `queued`: ports with output waiting that nobody read;
    `kill`: a signal sent once COM1 has the command, or (`kill_at` "lock")
    once the probe has locked COM1, while its line settles."""
    ports = [Port(kind) if kind else None for kind in kinds]
    place(ports)
    for number, port in enumerate(ports):
        if port:
            os.chmod(port.path, 0o600 if number in denied else 0o666)
            if number in queued:
                port.deaf = True
                os.write(port.slave, QUEUED)
                port.expected = QUEUED
            if number in held:
                fcntl.ioctl(port.slave, termios.TIOCEXCL)
            else:
                port.release()
    holders = [hold(number, "session") for number in session]
    holders += [hold(number, "open") for number in opened]
    held = (*held, *session, *opened)
    for number in lock:
        (LOCKS / f"LCK..ttyS{number}").write_text(f"{os.getpid():10d}\n")
    process = subprocess.Popen([reachable(program) if user else program, "--detect"],
                               stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                               preexec_fn=as_user(user) if user else None)
    if kill:
        while process.poll() is None and (
                ports[0].heard != b"AT\r" if kill_at == "command"
                else not (LOCKS / "LCK..ttyS0").exists()):
            time.sleep(0.001)
        process.send_signal(kill)
    try:
        out, err = process.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        err += b" (killed: still running after 15 s)"
    for holder in holders:
        holder.kill()
        holder.wait()
    problems = []
    wanted = b"" if kill else case_lines(ports, held, denied, lock)
    status = -kill if kill else 0
    if (process.returncode, out, err) != (status, wanted, b""):
        problems.append(f"status {process.returncode}, output {out!r}, errors {err!r}; "
                        f"expected {status}, {wanted!r}")
    for number, port in enumerate(ports):
        if not port:
            continue
        if number in held and port.slave is not None:
            fcntl.ioctl(port.slave, termios.TIOCNXCL)
        port.listen()
        probed = not (number in held or number in denied or number in lock or
                      (kill and (number > 0 or kill_at == "lock")))
        problems += port.problems(f"ttyS{number}", probed)
    left = sorted(p.name for p in LOCKS.iterdir() if int(p.name[-1]) not in lock)
    if left:
        problems.append(f"lock files left: {left}")
    for path in LOCKS.iterdir():
        path.unlink()
    for port in ports:
        if port:
            port.close()
    print(f"{'FAIL' if problems else 'ok  '}  {name}")
    for problem in problems:
        print(f"        {problem}")
    return not problems


def inside(program, scratch):
    dev = scratch / "dev"
    dev.mkdir()
    for name in ("null", "zero", "urandom", "tty"):
        (dev / name).touch()
        subprocess.run(["mount", "--bind", f"/dev/{name}", str(dev / name)], check=True)
    (dev / "pts").mkdir()
    subprocess.run(["mount", "--rbind", "/dev/pts", str(dev / "pts")], check=True)
    # The multiplexer of the pts bound in, as a device directory links it.
    (dev / "ptmx").symlink_to("pts/ptmx")
    subprocess.run(["mount", "--rbind", str(dev), "/dev"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", str(LOCKS)], check=True)
    if not os.path.samefile("/dev", dev):
        sys.exit("the scratch device directory is not /dev: not running the probe")
    cases = [
        ("a modem on COM1, a silent port on COM2", ["modem", "silent"], {}),
        ("no COM1, a numeric modem on COM2", [None, "numeric"], {}),
        ("COM1 locked by a running program (UUCP)", ["modem", "silent"], {"lock": (0,)}),
        ("as nobody: COM1 opened exclusively, COM2 not this user's", ["modem", "modem"],
         {"held": (0,), "denied": (1,), "user": "nobody"}),
        ("SIGTERM in the wait: the port given back, the program ended by it",
         ["silent", "modem"], {"kill": signal.SIGTERM}),
        ("SIGINT in the wait, as nobody", ["silent", "modem"],
         {"kill": signal.SIGINT, "user": "nobody"}),
        ("SIGINT while the line settles: nothing sent, the port given back",
         ["modem", "modem"], {"kill": signal.SIGINT, "kill_at": "lock"}),
        ("as nobody: COM2 a session's terminal, no lock, no exclusive open",
         ["modem", "modem"], {"session": (1,), "user": "nobody"}),
        ("COM1 open in another process, no lock, no exclusive open; COM2 a session's "
         "terminal", ["modem", "modem"], {"opened": (0,), "session": (1,)}),
        ("a port that never stops sending, output queued on COM2 before the probe",
         ["flood", "silent"], {"queued": (1,)}),
    ]
    passed = sum(run_case(program, name, kinds, **options) for name, kinds, options in cases)
    print(f"{passed} of {len(cases)} cases passed")
    return 0 if passed == len(cases) else 1


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    program = str(Path(argv[1]).resolve())
    if os.environ.get("VORLASET_MODEM_SCRATCH"):
        return inside(program, Path(os.environ["VORLASET_MODEM_SCRATCH"]))
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: needs root and unshare, for a private mount namespace with a /dev "
              "of its own")
        return SKIP
    # The mounts end with the namespace; the scratch directory is removed after.
    with tempfile.TemporaryDirectory(prefix="vorlaset-modem-") as scratch:
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                               __file__, program],
                              env=dict(os.environ, VORLASET_MODEM_SCRATCH=scratch)).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
