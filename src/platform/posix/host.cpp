// The running program's platform: this process's terminal, standard
// streams and current directory.
#include <signal.h>
#include <unistd.h>

#include "platform/posix/posix_platform.hpp"
#include "platform/posix/terminal.hpp"

namespace vorla {

Platform& HostPlatform() {
  struct Host {
    Host() : platform(posix::PosixOptions{AT_FDCWD, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, true}) {
      posix::InstallSignalHandlers();
      // A closed screen must not end the run between the rename and the
      // rebuild; a failed write to it is simply dropped.
      signal(SIGPIPE, SIG_IGN);
      // Before anything is shown, so that no key typed from here on is echoed.
      posix::EnterKeyMode(STDIN_FILENO);
    }
    ~Host() { posix::RestoreTerminal(); }
    posix::PosixPlatform platform;
  };
  static Host host;
  return host.platform;
}

}  // namespace vorla
