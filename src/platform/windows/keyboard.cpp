#include "platform/windows/keyboard.hpp"

#include "platform/windows/console.hpp"
#include "platform/windows/key_events.hpp"
#include "platform/windows/windows_platform.hpp"

namespace vorla::windows {

Keyboard::Keyboard(HANDLE input) : input_(input), console_(IsConsole(input)) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) ended_ = true;
}

void Keyboard::TakeOver() {
  if (!console_ || mode_taken_ || !GetConsoleMode(input_, &saved_mode_)) return;
  mode_taken_ = SetConsoleMode(input_, saved_mode_ | ENABLE_PROCESSED_INPUT) != 0;
}

void Keyboard::GiveBack() {
  if (mode_taken_) SetConsoleMode(input_, saved_mode_);
  mode_taken_ = false;
}

KeyPoll Keyboard::Poll(KeyText& key) {
  if (console_) return PollConsole(key);
  if (byte_waiting_) {
    byte_waiting_ = false;
    key = KeyText{};
    key.bytes[0] = static_cast<char>(byte_);
    key.size = 1;
    return KeyPoll::kKey;
  }
  return ended_ ? KeyPoll::kEnded : KeyPoll::kNone;
}

KeyPoll Keyboard::PollConsole(KeyText& key) {
  for (;;) {
    const KeyPoll poll = PollConsoleKey(key);
    if (poll != KeyPoll::kKey || sequences_.Stands(key)) return poll;
  }
}

KeyPoll Keyboard::PollConsoleKey(KeyText& key) {
  if (repeats_left_ > 0) {
    --repeats_left_;
    key = repeated_;
    return KeyPoll::kKey;
  }
  // Every record waiting is looked at, so that mouse, focus and key-up
  // events cannot wake the wait below again and again.
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting)) return KeyPoll::kEnded;
    if (waiting == 0) return KeyPoll::kNone;
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &read)) return KeyPoll::kEnded;
    if (read == 0) return KeyPoll::kNone;
    if (record.EventType != KEY_EVENT || !KeyFromEvent(record.Event.KeyEvent, key)) continue;
    const WORD count = record.Event.KeyEvent.wRepeatCount;
    if (count > 1) {
      repeated_ = key;
      repeats_left_ = static_cast<WORD>(count - 1);
    }
    return KeyPoll::kKey;
  }
}

void Keyboard::Await() {
  if (ended_ || byte_waiting_) return;
  if (console_) {
    if (repeats_left_ > 0) return;
    // The rest of a terminal's sequence comes at once or not at all.
    if (!sequences_.Open()) {
      WaitForSingleObject(input_, INFINITE);
    } else if (WaitForSingleObject(input_, kSequenceWaitMs) == WAIT_TIMEOUT) {
      sequences_.Quiet();
    }
    return;
  }
  // A pipe cannot be waited on, so the wait is the read of one byte: the
  // next key, and not a byte more, so that what follows the answer is left
  // for whatever reads this input next.
  DWORD read = 0;
  if (ReadFile(input_, &byte_, 1, &read, nullptr) && read == 1) {
    byte_waiting_ = true;
  } else {
    ended_ = true;  // the end of the file or pipe, or an input that fails
  }
}

KeyPoll WindowsPlatform::PollKey(KeyText& key) { return keyboard_.Poll(key); }

void WindowsPlatform::AwaitKey() { keyboard_.Await(); }

}  // namespace vorla::windows
