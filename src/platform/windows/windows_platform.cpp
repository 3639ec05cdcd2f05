#include "platform/windows/windows_platform.hpp"

#include <algorithm>

#include "platform/windows/files.hpp"
#include "platform/windows/interrupts.hpp"

namespace vorla::windows {
namespace {

constexpr std::string_view kProgramName = "VORLASET";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHelpArgument = "/?";
// The most one ReadFile or WriteFile is asked to carry.
constexpr DWORD kLargestTransfer = DWORD{1} << 30;

alignas(64) std::array<std::uint8_t, WindowsPlatform::kBufferSize> g_buffer;

std::string HexNumber(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 0xF]);
  return text;
}

// Others may read the file, and rename or replace it (the program's own
// commit of a new VORLA.EXE among them), but not change its bytes meanwhile.
HANDLE OpenForReading(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Whether the error says that the new name is taken already.
bool IsNameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

WindowsPlatform::WindowsPlatform(const StandardHandles& handles, int argc, char** argv)
    : handles_(handles), keyboard_(handles.input) {
  if (argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == kHelpArgument) {
    request_ = Request::kHelp;
  }
}

WindowsPlatform::~WindowsPlatform() {
  for (PendingSave& save : saves_) DropSave(save);
  for (OpenedFile& file : open_) {
    if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
    file = OpenedFile{};
  }
  keyboard_.GiveBack();
  // The directory lock goes with the process.
}

void WindowsPlatform::ClearScreen() { ClearConsole(handles_.output); }

void WindowsPlatform::PrintLine(std::string_view text) {
  std::string line(text);
  line.append(kLineEnd);
  WriteText(handles_.output, line);
}

void WindowsPlatform::ReportError(std::string_view subject, std::string_view cause) {
  std::string line(kProgramName);
  line.append(": ").append(subject).append(": ").append(cause).append(kLineEnd);
  WriteText(handles_.error, line);
}

KeyPoll WindowsPlatform::PollKey(KeyText& key) { return keyboard_.Poll(key); }

void WindowsPlatform::AwaitKey() { keyboard_.Await(); }

Request WindowsPlatform::CommandLineRequest() { return request_; }

std::string_view WindowsPlatform::CommandName() { return kProgramName; }

void WindowsPlatform::BeginWork() {
  BeginRecordingInterrupts();
  keyboard_.GiveBack();
}

int WindowsPlatform::InterruptStatus() {
  return InterruptRecorded() ? static_cast<int>(kInterruptedStatus) : 0;
}

CommandResult WindowsPlatform::RunCommand(std::string_view command_line) {
  return RunThroughProcessor(command_line, handles_, processor_name_);
}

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
  const std::wstring name = WideName("Global\\VORLASET-" + HexNumber(info.volume) + "-" +
                                     HexNumber(info.index));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    // Made by a run of another user, whose rights keep this one out.
    return GetLastError() == ERROR_ACCESS_DENIED ? DirectoryLock::kBusy : DirectoryLock::kUnsupported;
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

void WindowsPlatform::RemoveLeftovers() {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(std::wstring(kTemporaryPattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    if (!IsTemporaryName(name) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const bool ours = std::any_of(saves_.begin(), saves_.end(),
                                  [&](const PendingSave& save) { return save.temporary == name; });
    if (ours) continue;
    SetFileAttributesW(found.cFileName, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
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
Fault WindowsPlatform::FindInOtherCase(std::string_view /*name*/, std::string_view& /*found*/) {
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
  const auto slot =
      std::find_if(open_.begin(), open_.end(), [](const OpenedFile& file) { return !file.used; });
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
  file = static_cast<FileHandle>(slot - open_.begin());
  return Fault::kNone;
}

HANDLE WindowsPlatform::OpenFile(FileHandle file) const {
  if (file < 0 || static_cast<std::size_t>(file) >= open_.size()) return INVALID_HANDLE_VALUE;
  return open_[static_cast<std::size_t>(file)].handle;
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
  if (file < 0 || static_cast<std::size_t>(file) >= open_.size()) return;
  OpenedFile& opened = open_[static_cast<std::size_t>(file)];
  if (opened.handle != INVALID_HANDLE_VALUE) CloseHandle(opened.handle);
  opened = OpenedFile{};
}

Fault WindowsPlatform::BeginSave(std::string_view name, FileHandle model, SaveHandle& out) {
  // The new file is a plain one, as on DOS: a read-only attribute of the old
  // file is not carried over, and its access rights are those every new file
  // in this directory gets.
  if (OpenFile(model) == INVALID_HANDLE_VALUE) return Fault::kFailed;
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
  DeleteFileW(save.temporary.c_str());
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

Fault WindowsPlatform::CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) {
  const std::span<std::uint8_t> buffer = Buffer();
  while (bytes > 0) {
    if (InterruptRecorded()) return Fault::kInterrupted;
    const std::span<std::uint8_t> part =
        buffer.first(static_cast<std::size_t>(std::min<FileSize>(bytes, buffer.size())));
    if (ReadAt(from, offset, part) != Fault::kNone) return Fault::kReadFailed;
    if (const Fault fault = Write(out, part); fault != Fault::kNone) return fault;
    offset += part.size();
    bytes -= part.size();
  }
  return InterruptRecorded() ? Fault::kInterrupted : Fault::kNone;
}

Fault WindowsPlatform::CommitSave(SaveHandle out, const FileInfo* replaces) {
  PendingSave* const save = FindSave(out);
  if (save == nullptr) return Fault::kFailed;
  const PendingSave pending = *save;
  *save = PendingSave{};

  // Closing may be where a full disk shows.
  if (!CloseHandle(pending.file)) {
    const DWORD error = GetLastError();
    DeleteFileW(pending.temporary.c_str());
    return FaultOf(error, Fault::kWriteFailed);
  }
  // A read-only file cannot be replaced; as on DOS, where a rerun over a
  // read-only companion works, the attribute is taken off first, and put
  // back should the replacing fail.
  const DWORD attributes = GetFileAttributesW(pending.target.c_str());
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(pending.target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);

  const Fault fault = ReplaceTarget(pending, replaces);
  if (fault == Fault::kNone) return Fault::kNone;
  if (read_only) SetFileAttributesW(pending.target.c_str(), attributes);
  DeleteFileW(pending.temporary.c_str());
  return fault;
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
    if (seen && replaces->index != 0 && !SameFile(now, *replaces)) return Fault::kExists;
    flags |= MOVEFILE_REPLACE_EXISTING;
  }
  // Not flushed to disk first, as on Linux: the original bytes are safe in
  // the backup whatever happens, and a rerun rebuilds the companion from it.
  // The backup is closed by now: Windows does not replace a name while
  // another name of the same file is open.
  if (MoveFileExW(save.temporary.c_str(), save.target.c_str(), flags)) return Fault::kNone;
  const DWORD error = GetLastError();
  return IsNameTaken(error) ? Fault::kExists : FaultOf(error, Fault::kWriteFailed);
}

void WindowsPlatform::AbandonSave(SaveHandle out) {
  if (PendingSave* const save = FindSave(out)) DropSave(*save);
}

std::span<std::uint8_t> WindowsPlatform::Buffer() { return g_buffer; }

}  // namespace vorla::windows
