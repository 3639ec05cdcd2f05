#include "platform/posix/key_decoder.hpp"

#include <algorithm>
#include <cstring>

namespace vorla::posix {
namespace {

constexpr std::uint8_t kEscape = 0x1B;

bool IsContinuationByte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length a UTF-8 lead byte announces, or 1 for anything else.
std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// A control sequence: ESC [, parameter bytes, intermediate bytes, one final
// byte. A byte that fits none of those ends the key before it.
std::size_t ControlSequenceLength(std::span<const std::uint8_t> bytes, bool more_may_follow) {
  std::size_t at = 2;
  // The Linux console sends its F1 to F5 as ESC [ [ A to ESC [ [ E. An
  // Escape never ends a key: it starts the next one.
  if (at < bytes.size() && bytes[at] == '[') {
    if (at + 1 < bytes.size()) return bytes[at + 1] == kEscape ? at + 1 : at + 2;
    return more_may_follow ? 0 : at + 1;
  }
  while (at < bytes.size()) {
    const std::uint8_t byte = bytes[at];
    if (byte >= 0x20 && byte <= 0x3F) {
      ++at;
      continue;
    }
    if (byte >= 0x40 && byte <= 0x7E) return at + 1;
    return at;
  }
  return more_may_follow ? 0 : at;
}

}  // namespace

std::size_t KeyLength(std::span<const std::uint8_t> bytes, bool more_may_follow) {
  if (bytes.empty()) return 0;
  const std::uint8_t first = bytes[0];

  if (first == kEscape) {
    // A lone Escape looks like the start of a sequence until the terminal
    // has gone quiet.
    if (bytes.size() == 1) return more_may_follow ? 0 : 1;
    const std::uint8_t second = bytes[1];
    if (second == '[') return ControlSequenceLength(bytes, more_may_follow);
    if (second == 'O') {
      if (bytes.size() > 2) return bytes[2] == kEscape ? 2 : 3;
      return more_may_follow ? 0 : 2;
    }
    // Alt with a key: Escape, then that key's own bytes.
    const std::size_t rest = KeyLength(bytes.subspan(1), more_may_follow);
    return rest == 0 ? 0 : 1 + rest;
  }

  const std::size_t wanted = Utf8Length(first);
  std::size_t at = 1;
  while (at < wanted && at < bytes.size() && IsContinuationByte(bytes[at])) ++at;
  if (at < wanted && at == bytes.size() && more_may_follow) return 0;
  return at;
}

std::span<std::uint8_t> KeyDecoder::FreeSpace() {
  return std::span<std::uint8_t>(queue_).subspan(size_);
}

void KeyDecoder::Received(std::size_t count) { size_ = std::min(size_ + count, queue_.size()); }

std::size_t KeyDecoder::NextLength(bool more_may_follow) const {
  const std::span<const std::uint8_t> queued(queue_.data(), size_);
  if (!after_lone_escape_ || queued.empty() || (queued[0] != '[' && queued[0] != 'O')) {
    return KeyLength(queued, more_may_follow);
  }
  // The Escape that went before was the start of this key, its rest held up
  // on the way: decode the two together.
  std::array<std::uint8_t, kQueueSize + 1> joined{};
  joined[0] = kEscape;
  std::memcpy(joined.data() + 1, queued.data(), queued.size());
  const std::size_t length =
      KeyLength(std::span<const std::uint8_t>(joined.data(), queued.size() + 1), more_may_follow);
  return length == 0 ? 0 : length - 1;
}

bool KeyDecoder::Next(KeyText& key, bool complete) {
  // A full queue cannot take the rest of a key, so what is there is whole.
  const bool more_may_follow = !complete && size_ < queue_.size();
  const std::size_t length = NextLength(more_may_follow);
  if (length == 0) return false;
  after_lone_escape_ = length == 1 && queue_[0] == kEscape;

  key.size = std::min(length, KeyText::kCapacity);
  std::memcpy(key.bytes.data(), queue_.data(), key.size);
  std::memmove(queue_.data(), queue_.data() + length, size_ - length);
  size_ -= length;
  return true;
}

}  // namespace vorla::posix
