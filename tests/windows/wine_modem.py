#!/usr/bin/env python3
"""The modem probe, VORLASET /D, under Wine, against responders of its own.

Usage: wine_modem.py VORLASET.EXE      (in a Wine prefix of the tests' own:
                                        run_wine_tests.sh ... modem)

Wine has no modem: each of COM1 and COM2 is mapped, in HKLM\\Software\\Wine\\
Ports, to a pseudo-terminal whose other end this script holds, answering as
a modem or staying silent; a missing port is mapped to a path that does not
exist. The prefix's com* device links are removed and made again by Wine
from that key, and checked before any run: without the key Wine maps COM
ports to /dev/ttyS*, and those are never to be opened. (A port another
program holds is not tried: Wine lets a second program open it.)

Each layout checks the lines, the exit status, that a port got "AT" and a
carriage return and nothing else, and that its settings as the DCB gives
them (speed, data bits, parity, stop bits, flow control) are as before.
With /D beside /?, or beside a word that is no switch, neither port may
hear anything.
"""

import os
import subprocess
import sys
import termios
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from case_runner import report  # noqa: E402  (tests/)
from modem_responder import FLOOD, Responder  # noqa: E402  (tests/, the ports' other end)

MISSING = "/nonexistent/vorlaset-no-such-port"
ANSWERS = {"modem": b"AT\r\r\nOK\r\n", "numeric": b"AT\r0\r", "silent": None, "flood": FLOOD}
LAYOUTS = [
    # name, COM1, COM2, held (by HOLD.EXE), the two lines
    ("a modem on COM1, a silent port on COM2", "modem", "silent", None,
     [b"a modem answered", b"no answer"]),
    ("a silent port on COM1, a numeric modem on COM2", "silent", "numeric", None,
     [b"no answer", b"a modem answered"]),
    ("a modem on COM1, no COM2", "modem", "missing", None,
     [b"a modem answered", b"no such port"]),
    ("a port that never stops sending on COM1, a modem on COM2", "flood", "modem", None,
     [b"no answer", b"a modem answered"]),
]
# Words beside /D that keep the probe from running: /? wins wherever it
# stands, and a word that is no switch is refused. Both ports are modems,
# and neither may hear anything. The words, the status, and what the
# output starts with or the error output is.
NOT_PROBED = [
    (["/D/?"], 0, b"Usage: VORLASET\r\n", b""),
    (["/D", "/?"], 0, b"Usage: VORLASET\r\n", b""),
    (["/D", "D"], 3, b"", b"VORLASET: D: not a switch; see VORLASET /?\r\n"),
]
# The parts of termios that a DCB stands for, as Wine maps it.
DCB_BITS = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS


def Port(kind):
    """A port of that kind, as a pseudo-terminal answering as one; what the
    probe must give back is what a DCB stands for."""
    return Responder(kind, ANSWERS[kind],
                     lambda settings: (settings[2] & DCB_BITS, settings[4], settings[5]))


def wine(*arguments, **options):
    return subprocess.run(["wine", *arguments], capture_output=True, timeout=120, **options)


def map_ports(paths):
    prefix = Path(os.environ["WINEPREFIX"])
    for number, path in enumerate(paths, start=1):
        wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", f"COM{number}", "/d", path, "/f",
             check=True)
    subprocess.run(["wineserver", "-k"], check=False)
    subprocess.run(["wineserver", "-w"], check=False)
    for link in (prefix / "dosdevices").glob("com*"):
        link.unlink()
    wine("reg", "query", r"HKLM\Software\Wine\Ports", check=True)  # Wine makes the links again
    for number, path in enumerate(paths, start=1):
        link = prefix / "dosdevices" / f"com{number}"
        target = os.readlink(link) if link.is_symlink() else None
        if target not in (path, None) or (target is None and path != MISSING):
            sys.exit(f"COM{number} is {target}, not {path}: not running the probe")


def run_layout(program, com1, com2, held, lines):
    ports = [Port(kind) if kind != "missing" else None for kind in (com1, com2)]
    map_ports([port.path if port else MISSING for port in ports])
    for port in ports:
        if port:
            port.before = port.settings()  # as Wine left it once the ports were mapped
    command = [str(program), "/D"]
    if held:
        command = [str(program.parent / "HOLD.EXE"), f"\\\\.\\{held}"] + command
    result = wine(*command)
    problems = []
    wanted = b"".join(b"COM%d: %s\r\n" % (n, line) for n, line in enumerate(lines, start=1))
    if result.stdout != wanted or result.returncode != 0 or result.stderr:
        problems.append(f"status {result.returncode}, output {result.stdout!r}, "
                        f"errors {result.stderr!r}; expected {wanted!r}")
    for number, port in enumerate(ports, start=1):
        if port is not None:
            problems += port.problems(f"COM{number}", held != f"COM{number}")
    return problems


def run_not_probed(program, words, status, output, errors):
    ports = [Port("modem"), Port("modem")]
    map_ports([port.path for port in ports])
    for port in ports:
        port.before = port.settings()
    result = wine(str(program), *words)
    problems = []
    if (result.returncode != status or not result.stdout.startswith(output)
            or (not output and result.stdout) or result.stderr != errors):
        problems.append(f"status {result.returncode}, output {result.stdout[:40]!r}, errors "
                        f"{result.stderr!r}; expected {status}, {output!r}, {errors!r}")
    for number, port in enumerate(ports, start=1):
        problems += port.problems(f"COM{number}", False)
    return problems


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    program = Path(argv[1]).resolve()

    def verdicts():
        for name, com1, com2, held, lines in LAYOUTS:
            yield name, run_layout(program, com1, com2, held, lines)
        for words, status, output, errors in NOT_PROBED:
            yield (f"VORLASET {' '.join(words)}: no port probed",
                   run_not_probed(program, words, status, output, errors))

    return report(verdicts())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
