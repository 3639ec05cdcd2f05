// The program's entry on POSIX: this process's terminal, standard streams
// and current directory, its arguments, and its working memory.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "VORLASET.hpp"
#include "platform/posix/interrupts.hpp"
#include "platform/posix/posix_platform.hpp"

namespace {

using vorla::posix::PosixPlatform;

// A terminal that TERM says is dumb, or says nothing of, may not know the
// ANSI clear: it would print it as junk.
bool ScreenClears() {
  const char* const term = getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// The terminal writes characters as the locale says: UTF-8, or a byte each.
vorla::posix::Charset KeyboardCharset() {
  return vorla::posix::CharsetOfLocale(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
}

// The program's memory for file bytes: static, so that it costs no stack
// and no heap, and is touched only as far as a file needs it.
std::array<std::uint8_t, PosixPlatform::kBufferSize> g_memory;
static_assert(sizeof g_memory >= vorla::kLeastMemory);

// The terminal goes back as it was however the run returns.
struct TerminalRestorer {
  ~TerminalRestorer() { vorla::posix::RestoreTerminal(); }
};

// The run, with the platform and the terminal given back before the
// program ends.
int Run(const vorla::CommandLine& command_line) {
  PosixPlatform platform(vorla::posix::PosixOptions{AT_FDCWD, STDIN_FILENO, STDOUT_FILENO,
                                                    STDERR_FILENO, true, ScreenClears(),
                                                    KeyboardCharset()});
  vorla::posix::InstallSignalHandlers();
  // A closed screen must not end the run between the rename and the
  // rebuild: a failed write to it is a fault the program looks at.
  (void)signal(SIGPIPE, SIG_IGN);  // a valid signal: cannot fail
  const TerminalRestorer restorer;
  // Before anything is shown, so that no key typed from here on is
  // echoed; not for a run that only prints its usage or version.
  if (vorla::RequestOf(command_line) == vorla::Request::kRun) {
    vorla::posix::EnterKeyMode(STDIN_FILENO);
  }
  return vorla::RunSetup(platform, command_line, g_memory);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = Run(vorla::CommandLine{words, vorla::OptionStyle::kPosix});
  // A signal during the work ended it, with the run undone: the program
  // ends by that signal now, as it would have at once had there been
  // nothing to undo.
  if (status != 0 && status == vorla::posix::RecordedSignalStatus()) {
    vorla::posix::EndBySignal(status - 128);
  }
  return status;
}
