#include "platform/windows/files.hpp"

#include <map>

namespace vorla::windows {
namespace {

constexpr std::wstring_view kTemporaryPrefix = L"~VORLASET.";
constexpr std::wstring_view kTemporarySuffix = L".TMP";
constexpr std::size_t kTemporaryDigits = 8;
// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

// Whether the reparse point is one that leads elsewhere (a symbolic link or
// a junction) rather than, say, a cloud or deduplicated file that is still
// the file itself.
bool IsLinkTag(HANDLE entry) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace

Fault FaultOf(DWORD error, Fault io_fault) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return Fault::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
      return Fault::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Fault::kInUse;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Fault::kExists;
    case ERROR_DIRECTORY:
      return Fault::kNotAFile;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Fault::kDiskFull;
    case kDiskQuotaExceeded:
      return Fault::kQuotaExceeded;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return Fault::kNotAProgram;
    case ERROR_FILE_TOO_LARGE:
      return Fault::kTooLarge;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Fault::kNoMemory;
    case ERROR_WRITE_PROTECT:
      return Fault::kWriteProtected;
    case ERROR_HANDLE_EOF:
      return Fault::kReadFailed;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:
      return io_fault;
    default:
      return SystemFault(error);
  }
}

std::wstring WideName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                         static_cast<int>(name.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                      wide.data(), length);
  return wide;
}

std::string NarrowText(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

Fault InspectHandle(HANDLE file, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(file, &facts)) return FaultOf(GetLastError(), Fault::kReadFailed);
  FileInfo found;
  if ((facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(file)) {
    found.kind = EntryKind::kLink;
  } else if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.kind = EntryKind::kDirectory;
  } else if (GetFileType(file) == FILE_TYPE_DISK) {
    found.kind = EntryKind::kFile;
  }
  found.volume = facts.dwVolumeSerialNumber;
  found.index = static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32 | facts.nFileIndexLow;
  found.links = facts.nNumberOfLinks;
  found.size = static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow;
  found.modified = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32 |
      facts.ftLastWriteTime.dwLowDateTime);
  info = found;
  return Fault::kNone;
}

HANDLE OpenEntry(const std::wstring& name) {
  return CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring TemporaryName(DWORD number) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring name(kTemporaryPrefix);
  for (int shift = 28; shift >= 0; shift -= 4)
    name.push_back(kDigits[(number >> shift) & 0xF]);
  name.append(kTemporarySuffix);
  return name;
}

bool IsTemporaryName(std::wstring_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size())
    return false;
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  for (std::size_t i = 0; i < kTemporaryDigits; ++i) {
    if (!IsHexDigit(name[kTemporaryPrefix.size() + i])) return false;
  }
  return true;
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
