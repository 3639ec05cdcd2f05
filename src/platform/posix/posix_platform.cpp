// What ties the POSIX platform together: its options and what it holds
// until the program ends, and the system's words for an error number. Each
// concern has a file of its own (doc/architecture.md, "Where each concern
// lives").
#include "platform/posix/posix_platform.hpp"

#include <unistd.h>

#include <cstring>

namespace vorla::posix {

PosixPlatform::PosixPlatform(const PosixOptions& options)
    : options_(options), keys_(options.charset) {}

PosixPlatform::~PosixPlatform() {
  saves_.clear();
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace vorla::posix

namespace vorla {

std::string_view SystemWords(std::uint16_t number) {
  // The program never sets a locale, so strerror's words are the C
  // locale's, English; glibc says so outright.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* const words = strerrordesc_np(number)) return words;
#endif
  return strerror(number);
}

}  // namespace vorla
