#include "platform/windows/key_events.hpp"

#include <string_view>

namespace vorla::windows {
namespace {

constexpr DWORD kAlt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr DWORD kCtrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
constexpr DWORD kAltOrCtrl = kAlt | kCtrl;

bool IsModifierAlone(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

void Append(KeyText& key, char byte) {
  if (key.size < KeyText::kCapacity) key.bytes[key.size++] = byte;
}

// One UTF-16 unit as UTF-8; half a surrogate pair is encoded on its own,
// which is enough to tell it from every key the program looks for.
void AppendCharacter(KeyText& key, wchar_t unit) {
  const auto code = static_cast<unsigned>(unit);
  if (code < 0x80) {
    Append(key, static_cast<char>(code));
  } else if (code < 0x800) {
    Append(key, static_cast<char>(0xC0 | code >> 6));
    Append(key, static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    Append(key, static_cast<char>(0xE0 | code >> 12));
    Append(key, static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    Append(key, static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The one character a key stands for, or -1 (a key with none, or more).
int CharacterOf(const KeyText& key) {
  const std::string_view text = key.view();
  if (text.size() == 1 && text[0] != '\0') return static_cast<unsigned char>(text[0]);
  // U+0080 to U+00BF, the C1 controls among them.
  if (text.size() == 2 && text[0] == '\xc2') return static_cast<unsigned char>(text[1]);
  return -1;
}

bool OpensString(int character) {
  return character == ']' || character == 'P' || character == '_' || character == '^' ||
         character == 'X';
}

bool IsStringC1(int character) {
  return character == 0x9D || character == 0x90 || character == 0x9F || character == 0x9E ||
         character == 0x98;
}

constexpr int kEscape = 0x1B;
constexpr int kBell = 0x07;
constexpr int kCsi = 0x9B;
constexpr int kStringTerminator = 0x9C;

}  // namespace

// Wine's console on a terminal makes an Escape and the character after it
// one key, Alt with that character: that character, or -1.
int CharacterWithAltOf(const KeyText& key) {
  const std::string_view text = key.view();
  if (text.size() != 4 || text[0] != '\0') return -1;
  const auto modifiers = static_cast<DWORD>(static_cast<unsigned char>(text[2]));
  if ((modifiers & kAlt) == 0 || (modifiers & kCtrl) != 0) return -1;
  return static_cast<unsigned char>(text[3]);
}

bool TerminalSequences::Stands(const KeyText& key) {
  const int with_alt = CharacterWithAltOf(key);
  if (state_ == State::kNone && (OpensString(with_alt) || with_alt == '[')) {
    // The Escape came with it: the rest is as after an Escape.
    state_ = State::kEscape;
    mouse_left_ = -1;
    KeyText alone{};
    alone.bytes[0] = static_cast<char>(with_alt);
    alone.size = 1;
    (void)Stands(alone);
    return true;
  }
  const int character = CharacterOf(key);
  switch (state_) {
    case State::kNone:
      break;
    case State::kEscape:
      state_ = State::kNone;
      if (OpensString(character)) {
        state_ = State::kString;
        return false;
      }
      if (character == '[') {
        state_ = State::kControl;
        return false;
      }
      break;
    case State::kString:
      if (character == kBell || character == kStringTerminator) state_ = State::kNone;
      if (character == kEscape) state_ = State::kStringEscape;
      return false;
    case State::kStringEscape:
      // Escape \ is ST; an Escape before anything else was the next key's.
      if (character == '\\') {
        state_ = State::kNone;
        return false;
      }
      state_ = State::kEscape;
      mouse_left_ = -1;
      return Stands(key);
    case State::kControl:
      if (character == 'M' && mouse_left_ < 0) {
        mouse_left_ = 3;
        state_ = State::kMouse;
        return false;
      }
      mouse_left_ = 0;
      if (character >= 0x20 && character <= 0x3F) return false;
      state_ = State::kNone;
      if (character >= 0x40 && character <= 0x7E) return false;
      break;
    case State::kMouse:
      if (--mouse_left_ == 0) state_ = State::kNone;
      return false;
  }
  // A key of its own, which may start a sequence.
  if (character == kEscape) state_ = State::kEscape;
  if (IsStringC1(character)) {
    state_ = State::kString;
  } else if (character == kCsi) {
    state_ = State::kControl;
  }
  if (state_ == State::kControl || state_ == State::kEscape) mouse_left_ = -1;
  return true;
}

bool KeyFromEvent(const KEY_EVENT_RECORD& event, KeyText& key) {
  if (!event.bKeyDown || IsModifierAlone(event.wVirtualKeyCode)) return false;
  const wchar_t character = event.uChar.UnicodeChar;
  const DWORD modifiers = event.dwControlKeyState & kAltOrCtrl;
  // Windows reports AltGr as Ctrl and Alt held together: what it types is
  // typed, as on a layout that needs it for that character. Ctrl alone or
  // Alt alone make keys of their own.
  const bool typed = ((modifiers & kAlt) != 0) == ((modifiers & kCtrl) != 0);
  key = KeyText{};
  if (character != 0 && typed) {
    AppendCharacter(key, character);
    return true;
  }
  Append(key, '\0');
  Append(key, static_cast<char>(event.wVirtualKeyCode & 0xFF));
  Append(key, static_cast<char>(modifiers & 0xFF));
  if (character != 0) AppendCharacter(key, character);
  return true;
}

}  // namespace vorla::windows
