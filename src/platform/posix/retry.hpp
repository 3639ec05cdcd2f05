// A system call retried while a signal cut it short (EINTR): the program
// records its signals rather than dying of them, so a call may return
// early with nothing done.
#pragma once

#include <cerrno>

namespace vorla::posix {

template <typename Call>
auto RetryAfterSignal(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR)
    result = call();
  return result;
}

}  // namespace vorla::posix
