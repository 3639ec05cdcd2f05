// The terminal's key-at-a-time mode for the prompt, and the promise that the
// user's own settings come back on every way out: a normal end, an error,
// Ctrl+C, a hang-up or a kill.
#pragma once

namespace vorla::posix {

// Switches the terminal on `fd` to non-canonical input without echo, each
// read returning at once. Keys already typed stay queued. Output processing
// is left on, so line ends still return the cursor. Does nothing and returns
// false when `fd` is not a terminal.
bool EnterKeyMode(int fd);

// Puts back the settings EnterKeyMode found. Safe in a signal handler.
void RestoreTerminal();

// Interrupt, quit, hang-up and terminate restore the terminal and end the
// program with status 128 + the signal's number (130 for Ctrl+C). Ctrl+Z
// restores it while stopped and switches key mode on again on resuming.
// Signals the program was started with ignored stay ignored.
void InstallSignalHandlers();

// Holds those signals until the program ends.
void BlockSignals();

}  // namespace vorla::posix
