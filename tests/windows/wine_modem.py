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
"""

import os
import subprocess
import sys
import termios
import threading
from pathlib import Path

MISSING = "/nonexistent/vorlaset-no-such-port"
ANSWERS = {"modem": b"AT\r\r\nOK\r\n", "numeric": b"AT\r0\r", "silent": None}
LAYOUTS = [
    # name, COM1, COM2, held (by HOLD.EXE), the two lines
    ("a modem on COM1, a silent port on COM2", "modem", "silent", None,
     [b"a modem answered", b"no answer"]),
    ("a silent port on COM1, a numeric modem on COM2", "silent", "numeric", None,
     [b"no answer", b"a modem answered"]),
    ("a modem on COM1, no COM2", "modem", "missing", None,
     [b"a modem answered", b"no such port"]),
]
# The parts of termios that a DCB stands for, as Wine maps it.
DCB_BITS = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS


class Port:
    """A pseudo-terminal standing for a COM port, set to 9600 7E2."""

    def __init__(self, kind):
        self.kind = kind
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        settings = termios.tcgetattr(self.slave)
        settings[2] = (settings[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.CSTOPB
        settings[4] = settings[5] = termios.B9600
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.heard = bytearray()
        threading.Thread(target=self.respond, daemon=True).start()

    def respond(self):
        try:
            while True:
                self.heard += os.read(self.master, 64)
                if ANSWERS[self.kind] and self.heard.endswith(b"\r"):
                    os.write(self.master, ANSWERS[self.kind])
        except OSError:
            pass

    def settings(self):
        settings = termios.tcgetattr(self.slave)
        return settings[2] & DCB_BITS, settings[4], settings[5]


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
    before = [port.settings() if port else None for port in ports]
    command = [str(program), "/D"]
    if held:
        command = [str(program.parent / "HOLD.EXE"), f"\\\\.\\{held}"] + command
    result = wine(*command)
    problems = []
    wanted = b"".join(b"COM%d: %s\r\n" % (n, line) for n, line in enumerate(lines, start=1))
    if result.stdout != wanted or result.returncode != 0 or result.stderr:
        problems.append(f"status {result.returncode}, output {result.stdout!r}, "
                        f"errors {result.stderr!r}; expected {wanted!r}")
    for number, (port, settings) in enumerate(zip(ports, before), start=1):
        if port is None:
            continue
        probed = held != f"COM{number}"
        if bytes(port.heard) != (b"AT\r" if probed else b""):
            problems.append(f"COM{number} was sent {bytes(port.heard)!r}")
        if port.settings() != settings:
            problems.append(f"COM{number}: settings {port.settings()}, before {settings}")
    return problems


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    program = Path(argv[1]).resolve()
    failures = 0
    for name, com1, com2, held, lines in LAYOUTS:
        problems = run_layout(program, com1, com2, held, lines)
        failures += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '}  {name}")
        for problem in problems:
            print(f"        {problem}")
    print(f"{len(LAYOUTS) - failures} of {len(LAYOUTS)} layouts passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
