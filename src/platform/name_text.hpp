// A name a call of the platform hands back (a temporary name, a name in
// other letters' case, where a file was left, the command processor, a
// serial device, an extended attribute), written into memory its caller
// owns: no name the platform hands back lives in the platform, so none goes
// stale at the platform's next call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Room for the longest name a backend hands back. POSIX and Windows:
// "extended attribute " and the longest extended attribute name (255
// bytes, as NAME_MAX, the longest file name), Windows' MAX_PATH for the
// command processor. The DOS build sets its own, smaller (dos/files.hpp
// checks that its names fit), since its every byte of stack and code counts.
#ifndef VORLASET_NAME_CAPACITY
#define VORLASET_NAME_CAPACITY 280
#endif

namespace vorla {

// Room for a name of at most kCapacity bytes. A longer name keeps its first
// kCapacity - 3 bytes followed by "...": a line never shows a cut name as
// if it were whole. Every name a caller acts on (a temporary name it
// removes) is shorter than kCapacity on every system. The bytes beyond
// `size` are never read.
struct NameText {
  static constexpr std::size_t kCapacity = VORLASET_NAME_CAPACITY;
  static_assert(kCapacity > 3 && kCapacity <= 0xFFFF);
  std::uint16_t size = 0;
  std::array<char, kCapacity> bytes;

  // One copy of it for every caller: the DOS program counts its bytes.
  [[gnu::noinline]] void Assign(std::string_view name) {
    size = 0;
    for (; size < name.size() && size < kCapacity; ++size)
      bytes[size] = name[size];
    if (size < name.size()) bytes[size - 1] = bytes[size - 2] = bytes[size - 3] = '.';
  }
  static NameText Of(std::string_view name) {
    NameText text;
    text.Assign(name);
    return text;
  }
  std::string_view view() const { return {bytes.data(), size}; }
  bool empty() const { return size == 0; }
};

}  // namespace vorla
