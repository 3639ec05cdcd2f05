#include "platform/windows/files.hpp"

#include <algorithm>
#include <vector>

#include "platform/windows/windows_platform.hpp"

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

// --- The platform's directory and file calls ----------------------------------

namespace {

// The most one ReadFile or WriteFile is asked to carry.
constexpr DWORD kLargestTransfer = DWORD{1} << 30;

// The attributes a new file is given from the one it stands for. Their
// bits are DOS's, which the program's own are too.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
static_assert(FILE_ATTRIBUTE_READONLY == kAttributeReadOnly &&
              FILE_ATTRIBUTE_HIDDEN == kAttributeHidden &&
              FILE_ATTRIBUTE_SYSTEM == kAttributeSystem);

std::string HexNumber(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4)
    text.push_back(kDigits[(value >> shift) & 0xF]);
  return text;
}

// Others may read the file, and rename or replace it (the program's own
// commit of a new VORLA.EXE among them), but not change its bytes meanwhile.
HANDLE OpenForReading(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Removes a file, a read-only one too: its attributes go first. Returns
// ERROR_SUCCESS or why not.
DWORD RemoveFile(const std::wstring& name) {
  (void)SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(name.c_str()) ? ERROR_SUCCESS : GetLastError();
}

// A temporary file that could not be completed goes; should it not, the
// next run removes it as a leftover, which loses nothing.
void RemoveTemporary(const std::wstring& name) { (void)RemoveFile(name); }

// Whether the error says that the new name is taken already.
bool IsNameTaken(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

}  // namespace

// A mutex named after the directory: released by Windows however the
// program ends.
DirectoryLock WindowsPlatform::LockDirectory() {
  if (lock_ != nullptr) return DirectoryLock::kLocked;
  // The lock is a mutex named after the directory's identity, not its path,
  // so every way of reaching the directory meets the same lock; Windows
  // releases it when the process ends, however it ends.
  const HANDLE directory = OpenEntry(L".");
  if (directory == INVALID_HANDLE_VALUE) return DirectoryLock::kUnsupported;
  FileInfo info;
  const Fault fault = InspectHandle(directory, info);
  CloseHandle(directory);
  if (fault != Fault::kNone || (info.volume == 0 && info.index == 0)) {
    return DirectoryLock::kUnsupported;
  }
  const std::wstring name =
      WideName("Global\\VORLASET-" + HexNumber(info.volume) + "-" + HexNumber(info.index));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    // Made by a run of another user, whose rights keep this one out.
    return GetLastError() == ERROR_ACCESS_DENIED ? DirectoryLock::kBusy
                                                 : DirectoryLock::kUnsupported;
  }
  // WAIT_ABANDONED: a run that held it died; the lock is this run's now.
  const DWORD taken = WaitForSingleObject(mutex, 0);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return taken == WAIT_TIMEOUT ? DirectoryLock::kBusy : DirectoryLock::kUnsupported;
  }
  lock_ = mutex;
  return DirectoryLock::kLocked;
}

Fault WindowsPlatform::NextTemporaryName(std::size_t& at, NameText& name) {
  if (at == 0) {
    // The names first, handed out after the search: the caller may rename
    // or remove one between calls.
    temporaries_.clear();
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(std::wstring(kTemporaryPattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return Fault::kNotFound;
    do {
      const std::wstring_view each = found.cFileName;
      if (!IsTemporaryName(each) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        continue;
      const bool ours = std::any_of(saves_.begin(), saves_.end(), [&](const PendingSave& save) {
        return save.temporary == each;
      });
      if (!ours) temporaries_.push_back(NarrowText(each));
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (at >= temporaries_.size()) return Fault::kNotFound;
  name.Assign(temporaries_[at]);
  return Fault::kNone;
}

Fault WindowsPlatform::Remove(std::string_view name) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return Fault::kNotFound;
  const DWORD error = RemoveFile(wide);
  return error == ERROR_SUCCESS ? Fault::kNone : FaultOf(error, Fault::kWriteFailed);
}

Fault WindowsPlatform::InspectName(std::string_view name, FileInfo& info) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return Fault::kNotFound;
  const HANDLE entry = OpenEntry(wide);
  if (entry == INVALID_HANDLE_VALUE) return FaultOf(GetLastError(), Fault::kReadFailed);
  const Fault fault = InspectHandle(entry, info);
  CloseHandle(entry);
  return fault;
}

// Windows matches names whatever their case: InspectName finds every
// spelling.
Fault WindowsPlatform::FindInOtherCase(std::string_view /*name*/, NameText& /*found*/) {
  return Fault::kNotFound;
}

Fault WindowsPlatform::Rename(std::string_view from, std::string_view to) {
  const std::wstring old_name = WideName(from);
  const std::wstring new_name = WideName(to);
  if (old_name.empty()) return Fault::kNotFound;
  if (new_name.empty()) return Fault::kFailed;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (MoveFileExW(old_name.c_str(), new_name.c_str(), 0)) return Fault::kNone;
  const DWORD error = GetLastError();
  return IsNameTaken(error) ? Fault::kExists : FaultOf(error, Fault::kWriteFailed);
}

Fault WindowsPlatform::OpenRead(std::string_view name, FileHandle& file) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return Fault::kNotFound;
  const auto slot = std::find_if(open_.begin(), open_.end(),
                                 [](const OpenedFile& opened) { return !opened.used; });
  if (slot == open_.end()) return Fault::kNoMemory;
  const HANDLE handle = OpenForReading(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory cannot be opened as a file at all: it comes back as
    // "access denied".
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Fault::kNotAFile;
    }
    return FaultOf(error, Fault::kReadFailed);
  }
  FileInfo info;
  if (InspectHandle(handle, info) != Fault::kNone || info.kind != EntryKind::kFile) {
    CloseHandle(handle);
    return Fault::kNotAFile;
  }
  *slot = OpenedFile{true, handle};
  file = FileHandle{static_cast<int>(slot - open_.begin())};
  return Fault::kNone;
}

HANDLE WindowsPlatform::OpenFile(FileHandle file) const {
  if (file.value < 0 || static_cast<std::size_t>(file.value) >= open_.size()) {
    return INVALID_HANDLE_VALUE;
  }
  return open_[static_cast<std::size_t>(file.value)].handle;
}

Fault WindowsPlatform::InspectOpen(FileHandle file, FileInfo& info) {
  const HANDLE handle = OpenFile(file);
  if (handle == INVALID_HANDLE_VALUE) return Fault::kFailed;
  return InspectHandle(handle, info);
}

Fault WindowsPlatform::ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) {
  const HANDLE handle = OpenFile(file);
  if (handle == INVALID_HANDLE_VALUE) return Fault::kReadFailed;
  while (!into.empty()) {
    // On a handle opened for synchronous access the OVERLAPPED only carries
    // the position: the read still completes before ReadFile returns.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), kLargestTransfer));
    DWORD got = 0;
    if (!ReadFile(handle, into.data(), chunk, &got, &at)) {
      return FaultOf(GetLastError(), Fault::kReadFailed);
    }
    // The file is shorter than its length said: it changed under us.
    if (got == 0) return Fault::kReadFailed;
    into = into.subspan(got);
    offset += got;
  }
  return Fault::kNone;
}

void WindowsPlatform::Close(FileHandle file) {
  if (file.value < 0 || static_cast<std::size_t>(file.value) >= open_.size()) return;
  OpenedFile& opened = open_[static_cast<std::size_t>(file.value)];
  if (opened.handle != INVALID_HANDLE_VALUE) CloseHandle(opened.handle);
  opened = OpenedFile{};
}

Fault WindowsPlatform::BeginSave(std::string_view name, FileHandle model, SaveHandle& out) {
  (void)model;  // nothing a file takes only while empty: GiveRights gives all
  // Its access control list is the one every new file in this directory
  // inherits, as Windows gives it: a copied one could deny this program
  // the right to remove its own temporary file.
  const std::wstring target = WideName(name);
  if (target.empty()) return Fault::kFailed;
  const auto slot = std::find_if(saves_.begin(), saves_.end(), [](const PendingSave& save) {
    return save.file == INVALID_HANDLE_VALUE;
  });
  if (slot == saves_.end()) return Fault::kNoMemory;

  // A fresh name, created only if it does not exist: never a file of the
  // user's, nor a link planted in its place.
  const DWORD seed = GetCurrentProcessId() << 8 ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temporary = TemporaryName(seed + save_counter_++ * 0x9E3779B9u);
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (IsNameTaken(GetLastError())) continue;
      return FaultOf(GetLastError(), Fault::kWriteFailed);
    }
    slot->file = file;
    slot->temporary = std::move(temporary);
    slot->target = target;
    out.value = static_cast<int>(slot - saves_.begin());
    return Fault::kNone;
  }
  return Fault::kExists;
}

WindowsPlatform::PendingSave* WindowsPlatform::FindSave(SaveHandle out) {
  if (out.value < 0 || static_cast<std::size_t>(out.value) >= saves_.size()) return nullptr;
  PendingSave& save = saves_[static_cast<std::size_t>(out.value)];
  return save.file == INVALID_HANDLE_VALUE ? nullptr : &save;
}

void WindowsPlatform::DropSave(PendingSave& save) {
  if (save.file == INVALID_HANDLE_VALUE) return;
  CloseHandle(save.file);
  RemoveTemporary(save.temporary);
  save = PendingSave{};
}

Fault WindowsPlatform::Write(SaveHandle out, std::span<const std::uint8_t> bytes) {
  PendingSave* const save = FindSave(out);
  if (save == nullptr) return Fault::kFailed;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kLargestTransfer));
    DWORD written = 0;
    if (!WriteFile(save->file, bytes.data(), chunk, &written, nullptr)) {
      return FaultOf(GetLastError(), Fault::kWriteFailed);
    }
    if (written == 0) return Fault::kDiskFull;
    bytes = bytes.subspan(written);
  }
  return Fault::kNone;
}

RightsOutcome WindowsPlatform::GiveRights(SaveHandle out, FileHandle model) {
  RightsOutcome outcome;
  PendingSave* const save = FindSave(out);
  const HANDLE from = OpenFile(model);
  if (save == nullptr || from == INVALID_HANDLE_VALUE) {
    outcome.fault = Fault::kFailed;
    return outcome;
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(from, &facts)) {
    outcome.fault = FaultOf(GetLastError(), Fault::kReadFailed);
    return outcome;
  }
  const DWORD wanted = facts.dwFileAttributes & kKeptAttributes;
  // Set through the handle being written, before the file has its name;
  // times of 0 stay as they are.
  FILE_BASIC_INFO basic{};
  DWORD error = ERROR_SUCCESS;
  if (GetFileInformationByHandleEx(save->file, FileBasicInfo, &basic, sizeof basic)) {
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes = (basic.FileAttributes & ~kKeptAttributes) | wanted;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(save->file, FileBasicInfo, &basic, sizeof basic)) {
      error = GetLastError();
    }
  } else {
    error = GetLastError();
  }
  // What counts is what the file shows.
  BY_HANDLE_FILE_INFORMATION now{};
  if (!GetFileInformationByHandle(save->file, &now)) {
    outcome.fault = FaultOf(GetLastError(), Fault::kWriteFailed);
    return outcome;
  }
  const DWORD shown = now.dwFileAttributes & kKeptAttributes;
  if (shown == wanted) return outcome;
  outcome.not_given = static_cast<std::uint8_t>(wanted & ~shown);
  outcome.fault = error != ERROR_SUCCESS   ? FaultOf(error, Fault::kWriteFailed)
                  : outcome.not_given != 0 ? Fault::kFailed
                                           : Fault::kRightsNotSet;
  return outcome;
}

// What Windows keeps of the commit: the new file's bytes forced with
// FlushFileBuffers; the name given by MoveFileExW with
// MOVEFILE_WRITE_THROUGH, which returns once the file system has made the
// move as durable as it keeps one. A replacement closes the held file (a
// file open in this program is not moved over), then compares the name
// with the checked file (volume, index, size, last write); a change made
// between that comparison and the one MoveFileExW call is not seen.
CommitOutcome WindowsPlatform::CommitSave(SaveHandle out, const CheckedFile* replaces) {
  CommitOutcome outcome;
  // Windows does not move a file over one this program holds open: the
  // checked file is closed first, and compared by its name just before
  // the move.
  if (replaces != nullptr) Close(replaces->held);
  PendingSave* const save = FindSave(out);
  if (save == nullptr) {
    outcome.fault = Fault::kFailed;
    return outcome;
  }
  const PendingSave pending = *save;
  *save = PendingSave{};

  // The bytes reach the disk before the file takes its name, so that a
  // power cut after the move cannot leave the name on a file whose bytes
  // were never written. A failed flush is a failed write: the bytes may not
  // be on the disk. Closing may be where a full disk shows.
  const bool flushed = FlushFileBuffers(pending.file) != 0;
  DWORD error = flushed ? ERROR_SUCCESS : GetLastError();
  if (!CloseHandle(pending.file) && flushed) error = GetLastError();
  if (error != ERROR_SUCCESS) {
    RemoveTemporary(pending.temporary);
    outcome.fault = FaultOf(error, Fault::kWriteFailed);
    return outcome;
  }
  // A read-only file cannot be replaced; as on DOS, where a rerun over a
  // read-only companion works, the attribute is taken off first, and put
  // back should the replacing fail. Should either change not take, the
  // move below says so.
  const DWORD attributes = GetFileAttributesW(pending.target.c_str());
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    (void)SetFileAttributesW(pending.target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  outcome.fault = ReplaceTarget(pending, replaces == nullptr ? nullptr : &replaces->entry);
  if (outcome.fault == Fault::kNone) return outcome;
  if (read_only) (void)SetFileAttributesW(pending.target.c_str(), attributes);
  RemoveTemporary(pending.temporary);
  return outcome;
}

Fault WindowsPlatform::ReplaceTarget(const PendingSave& save, const FileInfo* replaces) {
  // Only the file the caller checked is replaced; a name that should be
  // free is never taken from another file.
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (replaces != nullptr) {
    FileInfo now;
    const HANDLE entry = OpenEntry(save.target);
    const bool seen = entry != INVALID_HANDLE_VALUE && InspectHandle(entry, now) == Fault::kNone;
    if (entry != INVALID_HANDLE_VALUE) CloseHandle(entry);
    // The one window left: a change between this comparison and the move.
    if (!seen || !Unchanged(*replaces, now)) return Fault::kExists;
    flags |= MOVEFILE_REPLACE_EXISTING;
  }
  // The file's bytes are on the disk by now (CommitSave flushed them);
  // MOVEFILE_WRITE_THROUGH makes the move itself return only once the file
  // system has done it, as durably as that file system keeps a move.
  // The backup is closed by now: Windows does not replace a name while
  // another name of the same file is open.
  if (MoveFileExW(save.temporary.c_str(), save.target.c_str(), flags)) return Fault::kNone;
  const DWORD error = GetLastError();
  return IsNameTaken(error) ? Fault::kExists : FaultOf(error, Fault::kWriteFailed);
}

void WindowsPlatform::AbandonSave(SaveHandle out) {
  if (PendingSave* const save = FindSave(out)) DropSave(*save);
}

// Every move this program makes is written through (MOVEFILE_WRITE_THROUGH),
// and the new file's bytes were flushed before it; that is as far as
// Windows lets a program vouch for a name. The REN is cmd.exe's.
Fault WindowsPlatform::SyncNames() { return Fault::kNone; }

}  // namespace vorla::windows
