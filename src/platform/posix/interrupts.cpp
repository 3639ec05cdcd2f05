// Signals: before the work, every signal that ends a program restores the
// terminal (its key mode is set here too) and ends it; during the work a
// signal is recorded, and the logic stops between steps.
#include "platform/posix/interrupts.hpp"

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_platform.hpp"

namespace vorla::posix {
namespace {

// Written before the handlers can run, read by them.
volatile sig_atomic_t g_saved = 0;
int g_fd = -1;
termios g_original{};
termios g_key_mode{};
// Set once the work has begun; from then on a signal is only noted.
volatile sig_atomic_t g_recording = 0;
volatile sig_atomic_t g_recorded = 0;
// A byte is written to it each time the program goes on after a stop; the
// keyboard's wait watches its other end.
int g_continued[2] = {-1, -1};

constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGSYS,  SIGTRAP,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void OnEndingSignal(int signal_number) {
  if (g_recording) {
    if (g_recorded == 0) g_recorded = signal_number;
    return;
  }
  EndBySignal(signal_number);
}

void OnContinue(int) {
  const int saved_errno = errno;
  const char note = 'c';
  // A full pipe holds notes enough: the wait wakes all the same.
  if (g_continued[1] >= 0) (void)write(g_continued[1], &note, 1);
  errno = saved_errno;
}

void OnStop(int) {
  const int saved_errno = errno;
  RestoreTerminal();
  // Stop for real, then take the keyboard back once resumed.
  // signal() on a valid signal number cannot fail; nor can raise() below.
  (void)signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  (void)raise(SIGTSTP);
  // With valid arguments neither call can fail. Should the terminal refuse
  // key mode again, keys are echoed: nothing a run loses.
  (void)sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGTSTP, &action, nullptr);
  if (g_saved && !g_recording) (void)tcsetattr(g_fd, TCSANOW, &g_key_mode);
  errno = saved_errno;
}

bool StartedIgnored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN;
}

// Every signal that ends a program and can be caught: the named ones and
// the real-time ones, whose default is to end it too.
template <typename Each>
void ForEachEndingSignal(Each each) {
  for (const int ending : kEndingSignals)
    each(ending);
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
    each(real_time);
}

void Install(int signal_number, void (*handler)(int)) {
  if (StartedIgnored(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  // Interrupted system calls go on: the work checks for a recorded signal
  // between its steps.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ForEachEndingSignal([&action](int blocked) { sigaddset(&action.sa_mask, blocked); });
  (void)sigaction(signal_number, &action, nullptr);  // a valid signal and action: cannot fail
}

}  // namespace

bool EnterKeyMode(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &g_original) != 0) return false;
  g_key_mode = g_original;
  g_key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  g_key_mode.c_cc[VMIN] = 0;
  g_key_mode.c_cc[VTIME] = 0;
  g_fd = fd;
  g_saved = 1;
  // TCSANOW, not TCSAFLUSH: a key typed before the question still counts.
  if (tcsetattr(fd, TCSANOW, &g_key_mode) != 0) {
    g_saved = 0;
    return false;
  }
  return true;
}

void RestoreTerminal() {
  if (g_saved) tcsetattr(g_fd, TCSANOW, &g_original);
}

void InstallSignalHandlers() {
  ForEachEndingSignal([](int ending) { Install(ending, OnEndingSignal); });
  Install(SIGTSTP, OnStop);
  // Without a pipe to note it in, going on after a stop redraws nothing.
  if (pipe2(g_continued, O_CLOEXEC | O_NONBLOCK) == 0) Install(SIGCONT, OnContinue);
  // Past a size limit a write fails with EFBIG, which the program reports.
  (void)signal(SIGXFSZ, SIG_IGN);  // a valid signal: cannot fail
}

void RecordSignals() {
  g_recording = 1;
  RestoreTerminal();
  // The terminal needs nothing back after a stop from here on.
  if (!StartedIgnored(SIGTSTP)) (void)signal(SIGTSTP, SIG_DFL);  // cannot fail
}

int RecordedSignalStatus() { return g_recorded == 0 ? 0 : 128 + g_recorded; }

int ContinuedFd() { return g_continued[0]; }

bool TakeContinued() {
  if (g_continued[0] < 0) return false;
  char notes[16];
  bool any = false;
  while (read(g_continued[0], notes, sizeof notes) > 0)
    any = true;
  return any;
}

void EndBySignal(int signal_number) {
  RestoreTerminal();
  // No core file in VORLA's directory for a quit: the user asked to stop.
  const rlimit no_core{0, 0};
  (void)setrlimit(RLIMIT_CORE, &no_core);
  // The signal again, with its default action and unblocked: the program
  // ends as that signal ends it, and a shell running it in a loop or a
  // script stops as it does for any other program. All these calls are
  // safe in a handler and cannot fail with these arguments.
  (void)signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  (void)raise(signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // A signal whose default does not end the program ends it all the same.
  _exit(128 + signal_number);
}

void PosixPlatform::BeginWork() {
  if (options_.own_signals) RecordSignals();
}

int PosixPlatform::InterruptStatus() { return options_.own_signals ? RecordedSignalStatus() : 0; }

}  // namespace vorla::posix
