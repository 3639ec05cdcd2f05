#include "platform/posix/terminal.hpp"

#include <cerrno>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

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
  RestoreTerminal();
  _exit(128 + signal_number);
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

}  // namespace vorla::posix
