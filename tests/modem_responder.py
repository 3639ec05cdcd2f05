"""A pseudo-terminal standing for a serial port, for the modem probe's tests
on Linux and under Wine, which have no modem of their own to emulate.

The slave is set to 9600 7E2 without echo, settings the probe must give
back as it found them; this end answers each carriage return as a modem
would, stays silent, or, once the command came, sends without end; it
keeps every byte the probe sent.
"""

import errno
import os
import select
import termios
import threading
import time

FLOOD = object()  # the answer of a port that never stops sending


class Responder:
    def __init__(self, kind, answer, shown=lambda settings: settings):
        """`kind` names the port for the test; `answer`: what a carriage
        return gets back, None for silence, FLOOD for bytes without end;
        `shown`: the part of the termios settings the probe must give
        back."""
        self.kind = kind
        self.answer = answer
        self.shown = shown
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        settings = termios.tcgetattr(self.slave)
        settings[2] = (settings[2] & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.CSTOPB
        settings[3] &= ~termios.ECHO
        settings[4] = settings[5] = termios.B9600
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.before = self.settings()
        self.heard = bytearray()
        self.expected = b""  # what the port was sent before the probe came
        self.deaf = False  # reads nothing until listen()
        self.closed = False
        self.thread = threading.Thread(target=self.respond, daemon=True)
        self.thread.start()

    def release(self):
        """Closes this end's hold on the slave, which the settings outlive:
        the port is then held by no process but the probe."""
        os.close(self.slave)
        self.slave = None

    def respond(self):
        flooding = False
        while not self.closed:
            try:
                readable, writable, _ = select.select(
                    [] if self.deaf else [self.master], [self.master] if flooding else [], [],
                    0.05)
                if readable:
                    self.heard += os.read(self.master, 64)
                    if self.answer and self.heard.endswith(b"\r"):
                        if self.answer is FLOOD:
                            flooding = True
                        else:
                            os.write(self.master, self.answer)
                if writable:  # more than the probe reads at a time: no pause
                    os.write(self.master, b"\xFF" * 4096)
            except OSError as error:
                # No slave open (before the probe's open, after its close):
                # the pseudo-terminal waits for the next.
                if error.errno != errno.EIO or self.closed:
                    return
                time.sleep(0.01)

    def listen(self):
        """Reads what waits for this end, after being deaf."""
        if self.deaf:
            self.deaf = False
            deadline = time.monotonic() + 5
            while (len(self.heard) < len(self.expected) + len(b"AT\r")
                   and time.monotonic() < deadline):
                time.sleep(0.01)

    def settings(self):
        # The master reads and sets the slave's settings as well.
        return self.shown(termios.tcgetattr(self.master))

    def problems(self, name, probed):
        """What is wrong with the port after a run: it was sent anything but
        "AT" and a carriage return (nothing at all, where not `probed`), or
        its settings are not as before."""
        problems = []
        heard = bytes(self.heard)
        if heard != self.expected + (b"AT\r" if probed else b""):
            shown = heard if len(heard) < 80 else b"%d bytes ending %r" % (len(heard), heard[-8:])
            problems.append(f"{name} was sent {shown!r}")
        if self.settings() != self.before:
            problems.append(f"{name}: settings {self.settings()}, before {self.before}")
        return problems

    def close(self):
        self.closed = True
        self.thread.join(timeout=5)
        os.close(self.master)
        if self.slave is not None:
            os.close(self.slave)
