// The words of one error line, joined from up to three parts into a text
// of its own: no heap, so the same on every system the program runs on.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vorla {

class Message {
 public:
  static constexpr std::size_t kCapacity = 160;

  Message() = default;
  explicit Message(std::string_view first, std::string_view second = {},
                   std::string_view third = {}) {
    Append(first);
    Append(second);
    Append(third);
  }

  std::string_view view() const { return {text_.data(), size_}; }
  bool empty() const { return size_ == 0; }

 private:
  // Cut short rather than overflow; every text of the program fits.
  void Append(std::string_view part) {
    for (const char c : part) {
      if (size_ == kCapacity) return;
      text_[size_++] = c;
    }
  }

  std::array<char, kCapacity> text_{};
  std::size_t size_ = 0;
};

}  // namespace vorla
