// Splits the bytes a terminal sends into key presses. A plain key is one
// byte; a cursor, function or editing key, Alt with a key, and a non-ASCII
// character each arrive as several bytes and come out as one key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace vorla::posix {

// How many bytes the first key in `bytes` takes. `more_may_follow` says
// whether further bytes may still arrive; when they may and the key could
// go on past the end of `bytes`, the answer is 0: wait for the rest.
std::size_t KeyLength(std::span<const std::uint8_t> bytes, bool more_may_follow);

class KeyDecoder {
 public:
  // Room left for bytes to Feed.
  std::span<std::uint8_t> FreeSpace();
  // Takes `count` bytes just written into FreeSpace() as received.
  void Received(std::size_t count);
  // Takes the next whole key from the queue. When the queue ends in what
  // may be the start of a longer key, it waits for more unless `complete`
  // says that no more bytes belong to it. Right after a lone Escape, a key
  // that begins with '[' or 'O' is taken for the rest of that Escape's
  // sequence: a slow line may have held it up.
  bool Next(KeyText& key, bool complete);
  // Whether bytes are queued that do not make a whole key yet.
  bool HasPartialKey() const { return size_ > 0; }

 private:
  static constexpr std::size_t kQueueSize = 64;

  std::size_t NextLength(bool more_may_follow) const;

  std::array<std::uint8_t, kQueueSize> queue_{};
  std::size_t size_ = 0;
  bool after_lone_escape_ = false;
};

}  // namespace vorla::posix
