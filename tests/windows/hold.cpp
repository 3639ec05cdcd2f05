// HOLD FILE COMMAND...: runs COMMAND while this process holds FILE open,
// shared for reading only, as an editor or a virus scanner may hold a
// file; ends with COMMAND's exit code. The Wine tests need it for a
// VORLA.EXE in use by another program. Neither FILE nor COMMAND's program
// may contain a blank.
// HOLD /C ...: stands in for a command processor that COMSPEC names: runs
// VORLASET.EXE beside it, with no argument, in place of the command, so
// that a second run starts while the first is at work.
#include <windows.h>

#include <string>

namespace {

// The rest of the command line after `words` blank-separated words.
std::wstring After(std::wstring_view line, int words) {
  std::size_t at = 0;
  for (int i = 0; i < words; ++i) {
    at = line.find_first_not_of(L' ', at);
    if (at == std::wstring_view::npos) return {};
    at = line.find(L' ', at);
    if (at == std::wstring_view::npos) return {};
  }
  at = line.find_first_not_of(L' ', at);
  return at == std::wstring_view::npos ? std::wstring() : std::wstring(line.substr(at));
}

}  // namespace

int main() {
  const std::wstring_view line = GetCommandLineW();
  const std::wstring rest = After(line, 1);
  const std::wstring file = rest.substr(0, rest.find(L' '));
  std::wstring command = After(line, 2);
  if (file.empty() || command.empty()) return 255;

  HANDLE held = INVALID_HANDLE_VALUE;
  if (file == L"/C") {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 254;
    std::wstring beside(self, length);
    command = L"\"" + beside.substr(0, beside.find_last_of(L"\\/") + 1) + L"VORLASET.EXE\"";
  } else {
    held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 254;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 253;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 252;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return static_cast<int>(code);
}
