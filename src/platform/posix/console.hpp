// Text to the screen or to standard error, whole.
#pragma once

#include <string_view>

namespace vorla::posix {

// Writes all of `text` to `fd`, going on after interruptions. Returns 0, or
// the errno of the write that failed (EIO for one that took nothing); the
// rest of the text is then dropped.
int WriteText(int fd, std::string_view text);
// The text, then a line end.
int WriteLine(int fd, std::string_view text);

}  // namespace vorla::posix
