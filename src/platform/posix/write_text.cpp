/*
 * Writes text whole by looping over partial writes, returning 0 or an errno; WriteLine copies the
 * text with its line end so both go through one WriteText call.
 */
#include "platform/posix/write_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/retry.hpp"

namespace vorla::posix {

int WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = RetryAfterSignal([&] { return write(fd, text.data(), text.size()); });
    if (written < 0) return errno;
    // A write taking no bytes would loop forever, so it ends as EIO.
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

}  // namespace vorla::posix
