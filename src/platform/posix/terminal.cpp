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

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void OnEndingSignal(int signal_number) {
  RestoreTerminal();
  _exit(128 + signal_number);
}

void OnStop(int) {
  const int saved_errno = errno;
  RestoreTerminal();
  // Stop for real, then take the keyboard back once resumed.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  struct sigaction action{};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  if (g_saved) tcsetattr(g_fd, TCSANOW, &g_key_mode);
  errno = saved_errno;
}

void InstallUnlessIgnored(int signal_number, void (*handler)(int)) {
  struct sigaction current{};
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int blocked : kEndingSignals) sigaddset(&action.sa_mask, blocked);
  sigaction(signal_number, &action, nullptr);
}

sigset_t HeldSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int held : kEndingSignals) sigaddset(&set, held);
  sigaddset(&set, SIGTSTP);
  return set;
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
  for (const int ending : kEndingSignals) InstallUnlessIgnored(ending, OnEndingSignal);
  InstallUnlessIgnored(SIGTSTP, OnStop);
}

void BlockSignals() {
  const sigset_t held = HeldSignals();
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

}  // namespace vorla::posix
