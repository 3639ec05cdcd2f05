// The keys a user presses, as whole keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorla {

// One key press as the keyboard delivers it: a single character, or the
// whole multi-byte sequence of a special key. Sequences longer than the
// capacity keep their first bytes only; they are still one key.
struct KeyText {
  static constexpr std::size_t kCapacity = 16;
  std::array<char, kCapacity> bytes{};
  std::size_t size = 0;

  constexpr std::string_view view() const { return {bytes.data(), size}; }
};

enum class [[nodiscard]] KeyPoll : std::uint8_t{
    kKey,      // a key was taken from the queue
    kNone,     // no key is waiting right now
    kEnded,    // the input has ended; no key will ever come
    kResumed,  // the program was stopped and goes on again (Ctrl+Z, then fg):
               // the screen may show anything now; keys typed meanwhile wait
};

// The keyboard, read without echo and without waiting.
class Keyboard {
 public:
  // Returns at once, without echo: takes the next whole key from the queue,
  // or says that none is waiting, or that the input has ended, or, once,
  // that the program was stopped and goes on again (kResumed, before any
  // key). Reads no input beyond the key it returns.
  virtual KeyPoll PollKey(KeyText& key) = 0;
  // Sleeps until a key may be waiting, or the program goes on after a
  // stop; may return early, never later.
  virtual void AwaitKey() = 0;

 protected:
  Keyboard() = default;
  Keyboard(const Keyboard&) = default;
  Keyboard& operator=(const Keyboard&) = default;
  ~Keyboard() = default;
};

}  // namespace vorla
