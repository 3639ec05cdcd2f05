#include "platform/posix/write_text.hpp"

#include <unistd.h>

#include <string>

#include "platform/posix/retry.hpp"

namespace vorla::posix {

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = RetryAfterSignal([&] { return write(fd, text.data(), text.size()); });
    // A screen that takes no more loses the rest: the work goes on.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void WriteLine(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteText(fd, line);
}

}  // namespace vorla::posix
