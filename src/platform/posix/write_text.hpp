// Text to the screen or to standard error, whole.
#pragma once

#include <string_view>

namespace vorla::posix {

// Writes all of `text` to `fd`, going on after interruptions. When the
// screen is gone the text is dropped: nothing useful can be done about it.
void WriteText(int fd, std::string_view text);
// The text, then a line end.
void WriteLine(int fd, std::string_view text);

}  // namespace vorla::posix
