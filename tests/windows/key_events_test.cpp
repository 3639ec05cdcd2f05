// The console's key events as the program turns them into keys, with events
// made up here: AltGr and the layouts that need it cannot be typed into
// Wine's console. Run under Wine by run_wine_tests.sh; prints a line per
// case and ends with 0 when all pass.
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/windows/key_events.hpp"

namespace {

using vorla::KeyText;
using vorla::windows::KeyFromEvent;
using vorla::windows::TerminalSequences;

constexpr DWORD kAltGr = LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED;  // as Windows reports it

// What a key event must make: its text, or no key at all.
struct Case {
  const char* name;
  WORD virtual_key;
  wchar_t character;
  DWORD modifiers;
  bool down;
  bool is_key;
  std::string_view text;  // when typed; else only that it is no digit
  bool typed;
};

constexpr Case kCases[] = {
    {"1", '1', L'1', 0, true, true, "1", true},
    {"1 going up is no key", '1', L'1', 0, false, false, "", false},
    {"Shift+1 on a US layout: !", '1', L'!', SHIFT_PRESSED, true, true, "!", true},
    {"1 with Num Lock and Caps Lock on", '1', L'1', NUMLOCK_ON | CAPSLOCK_ON, true, true, "1",
     true},
    {"keypad 2", VK_NUMPAD2, L'2', NUMLOCK_ON, true, true, "2", true},
    {"AltGr+Q on a German layout: @", 'Q', L'@', kAltGr, true, true, "@", true},
    {"AltGr+E on a German layout: the euro sign", 'E', L'\u20ac', kAltGr, true, true,
     "\xe2\x82\xac", true},
    {"AltGr on a layout that types 2 with it", 'W', L'2', kAltGr, true, true, "2", true},
    {"right Ctrl and left Alt together", '1', L'1', RIGHT_CTRL_PRESSED | LEFT_ALT_PRESSED, true,
     true, "1", true},
    {"AltGr with Shift", '1', L'1', kAltGr | SHIFT_PRESSED, true, true, "1", true},
    {"Alt+1 is not 1", '1', L'1', LEFT_ALT_PRESSED, true, true, "", false},
    {"right Alt alone with 2 is not 2", '2', L'2', RIGHT_ALT_PRESSED, true, true, "", false},
    {"Ctrl+1 is not 1", '1', L'1', LEFT_CTRL_PRESSED, true, true, "", false},
    {"right Ctrl+2 is not 2", '2', L'2', RIGHT_CTRL_PRESSED, true, true, "", false},
    {"AltGr with a key that types nothing", VK_F5, 0, kAltGr, true, true, "", false},
    {"up arrow", VK_UP, 0, ENHANCED_KEY, true, true, "", false},
    {"AltGr alone is no key", VK_MENU, 0, kAltGr | ENHANCED_KEY, true, false, "", false},
    {"Ctrl alone is no key", VK_CONTROL, 0, LEFT_CTRL_PRESSED, true, false, "", false},
};

KEY_EVENT_RECORD EventOf(const Case& c) {
  KEY_EVENT_RECORD event{};
  event.bKeyDown = c.down ? TRUE : FALSE;
  event.wRepeatCount = 1;
  event.wVirtualKeyCode = c.virtual_key;
  event.uChar.UnicodeChar = c.character;
  event.dwControlKeyState = c.modifiers;
  return event;
}

bool Passes(const Case& c) {
  KeyText key;
  const bool is_key = KeyFromEvent(EventOf(c), key);
  if (is_key != c.is_key) return false;
  if (!is_key) return true;
  if (c.typed) return key.view() == c.text;
  // A key of its own: never a character alone.
  return key.size > 0 && key.bytes[0] == '\0' && key.view() != "1" && key.view() != "2";
}

// What a terminal sends on its own, typed through as characters by a
// console with virtual terminal input; then the user's 2, or, after `~`,
// the console going quiet first. Every key that stands is checked: the
// only digit among them must be that last 2.
struct SequenceCase {
  const char* name;
  std::wstring characters;
  bool first_with_alt = false;  // as Wine's console makes Escape and a character
};

const SequenceCase kSequenceCases[] = {
    {"OSC reply ended by ST", L"\x1b]11;rgb:1111/2222/1111\x1b\\2"},
    {"OSC reply ended by BEL", L"\x1b]11;rgb:1111/2222/1111\a2"},
    {"DCS reply", L"\x1bP1$r0;1m\x1b\\2"},
    {"APC reply", L"\x1b_Gi=1;OK\x1b\\2"},
    {"PM and SOS", L"\x1b^1\x1b\\\x1bX1\a2"},
    {"8-bit OSC",
     L"\x9d"
     L"11;rgb:1/1/1\x9c"
     L"2"},
    {"X10 mouse report at column 17, row 17", L"\x1b[M 112"},
    {"SGR mouse report", L"\x1b[<0;17;17M2"},
    {"urxvt mouse report", L"\x1b[0;17;17M2"},
    {"Ctrl+Up", L"\x1b[1;5A2"},
    {"OSC reply cut off, then quiet", L"\x1b]11;rgb:1~2"},
    {"Escape, then 2",
     L"\x1b"
     L"2"},
    // Wine's console on a terminal: Escape and the next character as one
    // key, that character with Alt.
    {"OSC reply through Wine's console", L"]11;rgb:1111/2222/1111\a2", true},
    {"X10 mouse report through Wine's console", L"[M 112", true},
};

bool SequencePasses(const SequenceCase& c) {
  TerminalSequences sequences;
  std::string digits;
  bool alt = c.first_with_alt;
  for (const wchar_t character : c.characters) {
    if (character == L'~') {
      sequences.Quiet();
      continue;
    }
    KEY_EVENT_RECORD event{};
    event.dwControlKeyState = alt ? LEFT_ALT_PRESSED : 0;
    alt = false;
    event.bKeyDown = TRUE;
    event.wRepeatCount = 1;
    event.wVirtualKeyCode = character == L'\x1b' ? VK_ESCAPE : 0;
    event.uChar.UnicodeChar = character;
    KeyText key;
    if (!KeyFromEvent(event, key) || !sequences.Stands(key)) continue;
    if (key.view() == "1" || key.view() == "2") digits += key.view();
  }
  return digits == "2" && !sequences.Open();
}

}  // namespace

int main() {
  int failures = 0;
  for (const Case& c : kCases) {
    const bool passes = Passes(c);
    failures += passes ? 0 : 1;
    std::printf("%s  key event: %s\n", passes ? "ok  " : "FAIL", c.name);
  }
  for (const SequenceCase& c : kSequenceCases) {
    const bool passes = SequencePasses(c);
    failures += passes ? 0 : 1;
    std::printf("%s  terminal's sequence: %s\n", passes ? "ok  " : "FAIL", c.name);
  }
  const int all = static_cast<int>(std::size(kCases) + std::size(kSequenceCases));
  std::printf("%d of %d key events passed\n", all - failures, all);
  return failures == 0 ? 0 : 1;
}
