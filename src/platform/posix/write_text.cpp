#include "platform/posix/write_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorla::posix {

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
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
