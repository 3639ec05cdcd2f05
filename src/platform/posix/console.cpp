// The screen and the error lines: text written whole to a descriptor, and
// the platform's console calls.
#include "platform/posix/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/files.hpp"
#include "platform/posix/posix_platform.hpp"
#include "platform/posix/retry.hpp"

namespace vorla::posix {

int WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = RetryAfterSignal([&] { return write(fd, text.data(), text.size()); });
    if (written < 0) return errno;
    if (written == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int WriteLine(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  return WriteText(fd, line);
}

namespace {

// Cursor home, then erase the whole display.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kProgramName = "VORLASET";

}  // namespace

void PosixPlatform::ClearScreen() {
  // A clear that does not reach the screen shows in the lines after it.
  if (options_.screen_clears && isatty(options_.output)) {
    (void)WriteText(options_.output, kClearScreen);
  }
}

Fault PosixPlatform::PrintLine(std::string_view text) {
  const int failure = WriteLine(options_.output, text);
  if (failure == 0) return Fault::kNone;
  return failure == EPIPE ? Fault::kPipeClosed : FaultOf(failure, Fault::kWriteFailed);
}

void PosixPlatform::ReportError(std::string_view subject, std::string_view cause) {
  std::string line(kProgramName);
  line.append(": ").append(subject).append(": ").append(cause).append("\n");
  // Where even the error output takes nothing, the exit status is all
  // that is left to say it.
  (void)WriteText(options_.error, line);
}

}  // namespace vorla::posix
