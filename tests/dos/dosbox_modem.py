#!/usr/bin/env python3
"""The modem probe, VORLASET /D, in DOSBox against DOSBox's own modem.

Usage: dosbox_modem.py VORLASET.COM

One DOSBox launch a layout of the two ports (serial1 and serial2 of its
configuration): a modem on COM1 and a dummy port, which answers nothing,
on COM2; the other way round; a modem on COM1 and COM2 disabled, which the
BIOS then lists no address for. Each launch sets both UARTs to settings no
probe would leave (UART.COM /SET, built beside VORLASET.COM), runs the
probe, and shows the UARTs again: the lines must be the layout's, the
errorlevel 0, nothing on the error output, and the registers as before. A
modem of the test's own at the other end of DOSBox's null-modem cable (a
TCP connection) must have been sent "AT" and a carriage return and nothing
else, also where the cable connects only once DTR is up. In two layouts
UART.COM lists, for COM1 or COM2, an address where no UART is: the probe
must end, and say "no such port".
"""

import shutil
import socket
import threading
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import dosbox_cases  # noqa: E402  its DOSBox configuration and launch

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from case_runner import report  # noqa: E402  (tests/)

ANSWERED, SILENT, NONE = b"a modem answered", b"no answer", b"no such port"
OWN_MODEM, OWN_MODEM_ON_DTR = "a Listener", "a Listener, the cable on DTR"
# Each layout: its title, serial1 and serial2, the line each port must
# give, and what UART.COM does first (/SET, or another address listed).
LAYOUTS = [
    ("modem on COM1, a dummy port on COM2", "modem", "dummy", ANSWERED, SILENT, "/SET"),
    ("a dummy port on COM1, modem on COM2", "dummy", "modem", SILENT, ANSWERED, "/SET"),
    ("modem on COM1, COM2 disabled", "modem", "disabled", ANSWERED, NONE, "/SET"),
    # DOSBox's modem does not show what it was sent; this one does.
    ("the test's own modem on COM1, a dummy port on COM2", OWN_MODEM, "dummy", ANSWERED, SILENT,
     "/SET"),
    # The cable connects only once DTR is up: the command must wait for it.
    ("the test's own modem on COM1 on a cable that connects on DTR", OWN_MODEM_ON_DTR, "dummy",
     ANSWERED, SILENT, "/SET"),
    # A port the BIOS lists where no UART is, which reads FFh: a byte
    # always waits, and the UART's test fails.
    ("COM2 listed at 03E8h, where nothing answers", "modem", "dummy", ANSWERED, NONE,
     "/COM2=03E8"),
    ("COM1 listed at 02E8h, where nothing answers", "dummy", "dummy", NONE, SILENT,
     "/COM1=02E8"),
]


class Listener:
    """A modem of the test's own at the other end of DOSBox's null-modem
    cable, a TCP connection DOSBox makes to it: it keeps every byte the
    probe sent and answers a carriage return as a modem does."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.heard = bytearray()
        threading.Thread(target=self.answer, daemon=True).start()

    def answer(self):
        try:
            connection, _ = self.server.accept()
            while data := connection.recv(64):
                self.heard += data
                if self.heard.endswith(b"\r"):
                    connection.sendall(b"AT\r\r\nOK\r\n")
        except OSError:
            pass

    def cable(self, on_dtr):
        return (f"nullmodem server:127.0.0.1 port:{self.port} transparent:1"
                + (" usedtr:1" if on_dtr else ""))


def run_layout(com_program, scratch, serial1, serial2, uart):
    drive = scratch / "c"
    shutil.rmtree(drive, ignore_errors=True)
    drive.mkdir()
    for tool in ("ERRTO.COM", "UART.COM"):
        shutil.copy(com_program.parent / tool, drive / tool)
    shutil.copy(com_program, drive / "VORLASET.COM")
    lines = ["mount c " + str(drive), "c:", f"UART.COM {uart} > BEFORE.TXT",
             "ERRTO.COM ERR.TXT VORLASET.COM /D > LINES.TXT",
             "IF ERRORLEVEL 1 ECHO failed > RC.TXT", "UART.COM > AFTER.TXT"]
    conf = dosbox_cases.dosbox_conf(scratch, lines, "[cpu]\ncore=normal\ncycles=max\n")
    # COM3 and COM4 off: nothing answers at their addresses.
    conf.write_text(conf.read_text() + f"[serial]\nserial1={serial1}\nserial2={serial2}\n"
                    "serial3=disabled\nserial4=disabled\n")
    dosbox_cases.run_dosbox(scratch, conf, timeout=120)
    return {name: (drive / name).read_bytes() if (drive / name).exists() else None
            for name in ("BEFORE.TXT", "LINES.TXT", "ERR.TXT", "RC.TXT", "AFTER.TXT")}


def check(result, com1, com2):
    problems = []
    wanted = b"COM1: " + com1 + b"\r\nCOM2: " + com2 + b"\r\n"
    if result["LINES.TXT"] != wanted:
        problems.append(f"lines {result['LINES.TXT']!r}, expected {wanted!r}")
    # DOSBox opens the redirection even when the condition is false.
    if result["RC.TXT"] is None or b"failed" in result["RC.TXT"]:
        problems.append("errorlevel 1 or more, expected 0")
    if result["ERR.TXT"] not in (b"", None):
        problems.append(f"error output {result['ERR.TXT']!r}")
    if not result["BEFORE.TXT"] or result["AFTER.TXT"] != result["BEFORE.TXT"]:
        problems.append(f"UART registers before {result['BEFORE.TXT']!r}, "
                        f"after {result['AFTER.TXT']!r}")
    return problems


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    com_program = Path(argv[1]).resolve()
    if not (com_program.parent / "UART.COM").is_file():
        sys.exit(f"no UART.COM beside {com_program} (build it with cmake)")
    if shutil.which("dosbox") is None:
        sys.exit("dosbox is not installed")
    with tempfile.TemporaryDirectory(prefix="vorlaset-dosbox-modem-") as name:

        def verdicts():
            for title, serial1, serial2, com1, com2, uart in LAYOUTS:
                listener = Listener() if serial1 in (OWN_MODEM, OWN_MODEM_ON_DTR) else None
                cable = listener.cable(serial1 == OWN_MODEM_ON_DTR) if listener else serial1
                result = run_layout(com_program, Path(name), cable, serial2, uart)
                problems = check(result, com1, com2)
                if listener and bytes(listener.heard) != b"AT\r":
                    problems.append(f"COM1 was sent {bytes(listener.heard)!r}, not AT and CR")
                yield (f"{title} (UART before and after: {result['BEFORE.TXT']!r})", problems)

        return report(verdicts())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
