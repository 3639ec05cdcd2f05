// Ctrl+C and Ctrl+Break, as the keyboard meets them at the question.
#pragma once

#include <cstdint>

namespace vorla::dos {

inline constexpr std::uint8_t kCtrlC = 0x03;

// Whether the keystroke next in the BIOS keyboard buffer is Ctrl+C or
// Ctrl+Break. Looked at before DOS is asked anything about the keyboard:
// DOSBox drops Ctrl+Break's empty keystroke unseen whenever it tells the
// console's status or device information.
bool BreakKeystrokeWaiting();

// Ctrl+C or Ctrl+Break pressed at the question, and taken as a key: "^C" on
// a line of its own, on the screen whatever the output is redirected to,
// as DOS shows it, and the run ends, nothing touched.
[[noreturn]] void EndAtBreakKey();

}  // namespace vorla::dos
