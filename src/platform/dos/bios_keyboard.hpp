// The BIOS keyboard buffer, read and changed in place.
#pragma once

#include <cstdint>

#include "platform/dos/dos_calls.hpp"

namespace vorla::dos {

// The BIOS keyboard buffer: a ring of keystroke words (ASCII code in the low
// byte, scan code in the high byte) in the BIOS data area at segment 40h,
// read at the head, filled at the tail, both offsets in that segment.
struct KeyboardRing {
  static constexpr std::uint16_t kSegment = 0x40;
  static constexpr std::uint16_t kHeadAt = 0x1A;
  static constexpr std::uint16_t kTailAt = 0x1C;

  std::uint16_t start = 0x1E;  // the ring's first word
  std::uint16_t end = 0x3E;    // one past its last word

  // The ring as the BIOS data area says it lies (AT and later BIOSes keep
  // its bounds at 80h and 82h; earlier ones have the fixed 1Eh to 3Eh);
  // false when the head or the tail lies outside it.
  bool Find() {
    const std::uint16_t first = PeekWord(kSegment, 0x80);
    const std::uint16_t last = PeekWord(kSegment, 0x82);
    if (first >= 0x1E && last > first && last - first >= 4 && (last - first) % 2 == 0) {
      start = first;
      end = last;
    }
    return Inside(Head()) && Inside(Tail());
  }
  bool Inside(std::uint16_t at) const { return at >= start && at < end && (at - start) % 2 == 0; }
  std::uint16_t Head() const { return PeekWord(kSegment, kHeadAt); }
  std::uint16_t Tail() const { return PeekWord(kSegment, kTailAt); }
  std::uint16_t Next(std::uint16_t at) const {
    return static_cast<std::uint16_t>(at + 2 == end ? start : at + 2);
  }
  std::uint16_t At(std::uint16_t at) const { return PeekWord(kSegment, at); }
};

}  // namespace vorla::dos
