"""A pseudo-terminal standing for a serial port, for the modem probe's tests
on Linux and under Wine, which have no modem of their own to emulate.

The slave is set to 9600 7E2 without echo, settings the probe must give
back as it found them; this end answers each carriage return as a modem
would, or stays silent, and keeps every byte the probe sent.
"""

import os
import termios
import threading


class Responder:
    def __init__(self, kind, answer, shown=lambda settings: settings):
        """`kind` names the port for the test; `answer`: what a carriage
        return gets back, None for silence; `shown`: the part of the
        termios settings the probe must give back."""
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
        threading.Thread(target=self.respond, daemon=True).start()

    def respond(self):
        try:
            while True:
                self.heard += os.read(self.master, 64)
                if self.answer and self.heard.endswith(b"\r"):
                    os.write(self.master, self.answer)
        except OSError:
            pass

    def settings(self):
        return self.shown(termios.tcgetattr(self.slave))

    def problems(self, name, probed):
        """What is wrong with the port after a run: it was sent anything but
        "AT" and a carriage return (nothing at all, where not `probed`), or
        its settings are not as before."""
        problems = []
        if bytes(self.heard) != (b"AT\r" if probed else b""):
            problems.append(f"{name} was sent {bytes(self.heard)!r}")
        if self.settings() != self.before:
            problems.append(f"{name}: settings {self.settings()}, before {self.before}")
        return problems

    def close(self):
        os.close(self.master)
        os.close(self.slave)
