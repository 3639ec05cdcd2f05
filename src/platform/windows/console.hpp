// The screen: a console where there is one, otherwise the bytes of
// whatever standard output was redirected to.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::windows {

// Whether the handle is a console (input or screen buffer) rather than a
// file, pipe or other device.
bool IsConsole(HANDLE handle);

// Writes all of `text`. Returns 0, or the error of the write that failed
// (ERROR_WRITE_FAULT for one that took nothing); the rest is then dropped.
DWORD WriteText(HANDLE handle, std::string_view text);

// Blanks the whole screen buffer and puts the cursor top left, when the
// handle is a console screen buffer; does nothing otherwise.
void ClearConsole(HANDLE output);

}  // namespace vorla::windows
