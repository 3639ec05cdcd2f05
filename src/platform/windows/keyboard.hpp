// The keyboard: a console where there is one, otherwise the bytes of
// whatever standard input was redirected to. A console's key events are
// made keys in key_events.cpp.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/platform.hpp"
#include "platform/windows/key_events.hpp"

namespace vorla::windows {

class Keyboard {
 public:
  explicit Keyboard(HANDLE input);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // On a console: Ctrl+C is made a signal to the control handler rather
  // than a key, whatever mode the console was left in.
  void TakeOver();
  // The console's input mode as it was before TakeOver.
  void GiveBack();

  KeyPoll Poll(KeyText& key);
  // Sleeps until a key may be waiting: on the console's input handle, or,
  // for redirected input, in a read of the next byte.
  void Await();

 private:
  // How long the rest of a terminal's sequence is waited for.
  static constexpr DWORD kSequenceWaitMs = 200;

  KeyPoll PollConsole(KeyText& key);
  KeyPoll PollConsoleKey(KeyText& key);

  HANDLE input_;
  bool console_;
  bool mode_taken_ = false;
  DWORD saved_mode_ = 0;
  bool ended_ = false;
  // A key event with a repeat count stands for that many presses.
  KeyText repeated_{};
  WORD repeats_left_ = 0;
  // What a terminal typed through the console on its own.
  TerminalSequences sequences_;
  // Redirected input: the byte read while waiting, not yet polled.
  bool byte_waiting_ = false;
  std::uint8_t byte_ = 0;
};

}  // namespace vorla::windows
