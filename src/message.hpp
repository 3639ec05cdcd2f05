// The words of one error line, joined from parts into a text of its own:
// no heap, so the same on every system the program runs on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vorla {

class Message {
 public:
  static constexpr std::size_t kCapacity = 160;

  Message() = default;
  template <typename... Parts>
  explicit Message(std::string_view first, Parts... rest)
      : Message({first, std::string_view(rest)...}) {}
  // Every message is joined here: one copy of the loop in the program.
  [[gnu::noinline]] explicit Message(std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts)
      Append(part);
  }

  std::string_view view() const { return {text_.data(), size_}; }
  bool empty() const { return size_ == 0; }

  // Cut short rather than overflow; every text of the program fits. One
  // copy of it for every message: the DOS program counts its bytes.
  [[gnu::noinline]] void Append(std::string_view part) {
    for (const char c : part) {
      if (size_ == kCapacity) return;
      text_[size_++] = c;
    }
  }

 private:
  std::array<char, kCapacity> text_{};
  std::size_t size_ = 0;
};

// A whole number in decimal, as a part of a message.
class Decimal {
 public:
  explicit Decimal(std::uint32_t value) {
    do {
      digits_[--start_] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  }
  std::string_view view() const { return {digits_.data() + start_, digits_.size() - start_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a part of a Message

 private:
  std::array<char, 10> digits_{};
  std::size_t start_ = 10;
};

}  // namespace vorla
