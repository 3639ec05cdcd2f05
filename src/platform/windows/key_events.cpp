#include "platform/windows/key_events.hpp"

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

}  // namespace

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
