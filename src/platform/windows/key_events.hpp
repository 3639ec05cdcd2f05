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

}  // namespace vorla::windows
