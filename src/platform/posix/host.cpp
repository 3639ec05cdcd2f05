// The running program's platform: this process's terminal, standard
// streams and current directory.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "VORLASET.hpp"
#include "platform/posix/posix_platform.hpp"
#include "platform/posix/terminal.hpp"

namespace vorla {
namespace {

// A terminal that TERM says is dumb, or says nothing of, may not know the
// ANSI clear: it would print it as junk.
bool ScreenClears() {
  const char* const term = getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// The terminal writes characters as the locale says: UTF-8, or a byte each.
posix::Charset KeyboardCharset() {
  return posix::CharsetOfLocale(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
}

}  // namespace

Platform& HostPlatform(int argc, char** argv) {
  struct Host {
    Host(int argc, char** argv)
        : platform(posix::PosixOptions{AT_FDCWD, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                                       true, ScreenClears(), posix::RequestOf(argc, argv),
                                       KeyboardCharset()}) {
      posix::InstallSignalHandlers();
      // A closed screen must not end the run between the rename and the
      // rebuild; a failed write to it is simply dropped.
      (void)signal(SIGPIPE, SIG_IGN);  // a valid signal: cannot fail
      // Before anything is shown, so that no key typed from here on is
      // echoed; not for a run that only prints its usage or version.
      if (platform.CommandLineRequest() == Request::kRun) posix::EnterKeyMode(STDIN_FILENO);
    }
    ~Host() { posix::RestoreTerminal(); }
    posix::PosixPlatform platform;
  };
  static Host host(argc, argv);
  return host.platform;
}

}  // namespace vorla

// The program's entry: the whole run on this system's platform.
int main(int argc, char** argv) { return vorla::RunSetup(vorla::HostPlatform(argc, argv)); }
