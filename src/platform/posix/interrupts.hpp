// The terminal's key-at-a-time mode for the prompt, and the promise that the
// user's own settings come back on every way out: a normal end, an error,
// any signal that ends a program, a stop with Ctrl+Z.
#pragma once

namespace vorla::posix {

// Switches the terminal on `fd` to non-canonical input without echo, each
// read returning at once. Keys already typed stay queued. Output processing
// is left on, so line ends still return the cursor. Does nothing and returns
// false when `fd` is not a terminal.
bool EnterKeyMode(int fd);

// Puts back the settings EnterKeyMode found. Safe in a signal handler.
void RestoreTerminal();

// Every signal that ends a program and can be caught (interrupt, quit,
// hang-up, terminate, the user signals, the timers, the real-time
// signals...) restores the terminal and ends the program by that signal
// (EndBySignal). Ctrl+Z restores it while stopped and switches key mode on
// again on resuming; each time the program goes on after a stop, a note is
// left for TakeContinued. Signals the program was started with ignored
// stay ignored. A file size limit no longer kills the program: the write
// fails.
void InstallSignalHandlers();

// From now on those signals are recorded, not acted on, and the terminal is
// back as it was: the work must not stop halfway, and needs no keys.
void RecordSignals();

// 0 until RecordSignals has recorded a signal; then 128 + its number.
int RecordedSignalStatus();

// Readable while the program has gone on after a stop and that is not yet
// taken; -1 when no note is kept.
int ContinuedFd();
// Whether the program went on after a stop since the last call.
bool TakeContinued();

// Ends the program as `signal_number` ends one: the terminal restored, no
// core file, the signal's default action, the signal raised again. Safe in
// a signal handler. Never returns.
[[noreturn]] void EndBySignal(int signal_number);

}  // namespace vorla::posix
