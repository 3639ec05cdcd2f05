#include "platform/windows/console.hpp"

#include "platform/windows/files.hpp"
#include "platform/windows/windows_platform.hpp"

namespace vorla::windows {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

DWORD WriteText(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error;
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

void ClearConsole(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!GetConsoleScreenBufferInfo(output, &screen)) return;
  const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  const COORD home{0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterW(output, L' ', cells, home, &done);
  FillConsoleOutputAttribute(output, screen.wAttributes, cells, home, &done);
  // The visible window moves to the top of the buffer with the cursor.
  const SHORT height = static_cast<SHORT>(screen.srWindow.Bottom - screen.srWindow.Top);
  const SHORT width = static_cast<SHORT>(screen.srWindow.Right - screen.srWindow.Left);
  const SMALL_RECT window{0, 0, width, height};
  SetConsoleWindowInfo(output, TRUE, &window);
  SetConsoleCursorPosition(output, home);
}

// --- The platform's console calls ---------------------------------------------

namespace {

constexpr std::string_view kProgramName = "VORLASET";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void WindowsPlatform::ClearScreen() { ClearConsole(handles_.output); }

Fault WindowsPlatform::PrintLine(std::string_view text) {
  std::string line(text);
  line.append(kLineEnd);
  const DWORD error = WriteText(handles_.output, line);
  if (error == ERROR_SUCCESS) return Fault::kNone;
  // What read the pipe has closed it: said by nobody, as on POSIX.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return Fault::kPipeClosed;
  return FaultOf(error, Fault::kWriteFailed);
}

void WindowsPlatform::ReportError(std::string_view subject, std::string_view cause) {
  std::string line(kProgramName);
  line.append(": ").append(subject).append(": ").append(cause).append(kLineEnd);
  // Where even the error output takes nothing, the exit status is all
  // that is left to say it.
  (void)WriteText(handles_.error, line);
}

}  // namespace vorla::windows
