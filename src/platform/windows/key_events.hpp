// Turns the console's key events into the program's keys.
#pragma once

#include <windows.h>

#include "platform/platform.hpp"

namespace vorla::windows {

// The key a console key event stands for, if it is one: a key going down
// that is not a modifier or lock key on its own. A character is its UTF-8
// bytes, also when typed with Ctrl and Alt held together, which is how
// Windows reports AltGr. A key without a character (cursor, function,
// editing keys) and a character typed with Alt alone or Ctrl alone held
// come out as a 0 byte, the virtual key code, the modifier state and then
// the character, if any: like DOS's extended keys, a text that never equals
// a digit.
bool KeyFromEvent(const KEY_EVENT_RECORD& event, KeyText& key);

// A console that hands the program a terminal's bytes as typed characters
// (with virtual terminal input on, or Wine's console on a terminal) types
// through what the terminal sends on its own too: a reply to another
// program's query, a mouse report. Such a sequence is one key, ignored:
// an OSC, DCS, APC, PM or SOS string (Escape, then ], P, _, ^ or X, or
// the character U+009D, U+0090, U+009F, U+009E or U+0098) up to ST
// (Escape \ or U+009C) or BEL, a control sequence (Escape [ or U+009B,
// parameters, intermediates, a final character), and an X10 mouse report
// (Escape [ M and three characters). The Escape itself is a key as it
// always was; what follows it here is swallowed.
class TerminalSequences {
 public:
  // Whether `key`, the next one read, is a key of its own; false when it
  // belongs to a sequence under way.
  bool Stands(const KeyText& key);
  // The console went quiet: a sequence cut off is over.
  void Quiet() { state_ = State::kNone; }
  // Whether a sequence is under way, whose end is awaited.
  bool Open() const { return state_ != State::kNone; }

 private:
  enum class State : unsigned char { kNone, kEscape, kString, kStringEscape, kControl, kMouse };
  State state_ = State::kNone;
  int mouse_left_ = 0;
};

}  // namespace vorla::windows
