// Files of the current directory through the Win32 API: names in UTF-16,
// Win32 errors as faults, a file's identity, the program's temporary names.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::windows {

// The fault a Win32 error code stands for; `io_fault` for a device error,
// which means a failed read or a failed write depending on the call.
Fault FaultOf(DWORD error, Fault io_fault);

// A name as UTF-16 for the W functions; empty when it cannot be one
// (empty, an embedded NUL, not UTF-8).
std::wstring WideName(std::string_view name);
// UTF-16 text as UTF-8, for messages.
std::string NarrowText(std::wstring_view text);

// Identity, kind and size of an open handle.
Fault InspectHandle(HANDLE file, FileInfo& info);

// Opens a name for looking at it only: no access to its bytes, shared with
// every other opener, a symbolic link or junction itself rather than its
// target, a directory as well as a file.
HANDLE OpenEntry(const std::wstring& name);

// The program's temporary names: "~VORLASET.<8 hex digits>.TMP". A name
// only a run of this program makes, so that a killed run's leftover can be
// recognised and removed without touching anything of the user's.
inline constexpr std::wstring_view kTemporaryPattern = L"~VORLASET.*.TMP";
std::wstring TemporaryName(DWORD number);
bool IsTemporaryName(std::wstring_view name);

}  // namespace vorla::windows
