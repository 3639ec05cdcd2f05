// What ties the Windows platform together: what it holds until the
// program ends, and the system's words for an error number. Each concern
// has a file of its own (doc/architecture.md, "Where each concern lives").
#include "platform/windows/windows_platform.hpp"

#include <map>
#include <string>

#include "platform/windows/files.hpp"

namespace vorla::windows {

WindowsPlatform::WindowsPlatform(const StandardHandles& handles)
    : handles_(handles), keyboard_(handles.input) {}

WindowsPlatform::~WindowsPlatform() {
  for (PendingSave& save : saves_)
    DropSave(save);
  for (OpenedFile& file : open_) {
    if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
    file = OpenedFile{};
  }
  keyboard_.GiveBack();
  // The directory lock goes with the process.
}

}  // namespace vorla::windows

namespace vorla {

std::string_view SystemWords(std::uint16_t number) {
  // Each number's text is made once and kept: the words live as long as
  // the program.
  static std::map<std::uint16_t, std::string> said;
  const auto known = said.find(number);
  if (known != said.end()) return known->second;

  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t text[512];
  // English where the system has it, else its own language.
  DWORD length = FormatMessageW(kFlags, nullptr, number,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
  if (length == 0) length = FormatMessageW(kFlags, nullptr, number, 0, text, 512, nullptr);
  // One line, as the error line's cause: no line end, no closing period.
  std::wstring_view words(text, length);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.remove_suffix(1);
  }
  std::string narrow =
      words.empty() ? "system error " + std::to_string(number) : windows::NarrowText(words);
  return said.emplace(number, std::move(narrow)).first->second;
}

}  // namespace vorla
