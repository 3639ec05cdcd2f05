// What the DOS platform keeps of its own: the version of DOS, asked once.
#include "platform/dos/dos_platform.hpp"

#include "platform/dos/dos_calls.hpp"

namespace vorla::dos {

std::uint8_t DosPlatform::DosMajor() {
  if (dos_major_ == 0) {
    const std::uint8_t major = Low(Dos(0x3000).ax);
    dos_major_ = major == 0 ? 1 : major;  // DOS 1 answers 0
  }
  return dos_major_;
}

}  // namespace vorla::dos
