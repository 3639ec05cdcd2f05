// The files of one directory: a system error as a fault, an entry's
// status as FileInfo, the renames that never replace a name; then the
// platform's directory and file calls, the lock and the commit among them.
#include "platform/posix/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/posix/posix_platform.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/rights.hpp"

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace vorla::posix {

Fault FaultOf(int error, Fault io_fault) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Fault::kNotFound;
    case EACCES:
    case ETXTBSY:
      return Fault::kAccessDenied;
    case EEXIST:
    case ENOTEMPTY:
      return Fault::kExists;
    case EISDIR:
    case ENXIO:
    case ELOOP:
      return Fault::kNotAFile;
    case ENOSPC:
      return Fault::kDiskFull;
    case EDQUOT:
      return Fault::kQuotaExceeded;
    case EFBIG:
      return Fault::kTooLarge;
    case ENOMEM:
      return Fault::kNoMemory;
    case EIO:
      return io_fault;
    default:
      return SystemFault(static_cast<unsigned long>(error));
  }
}

namespace {

// The immutable and append-only flags of the open file `fd` that forbid a
// change; 0 where there are none, or the file system keeps no such flags.
long ChangeFlags(int fd) {
#ifdef FS_IOC_GETFLAGS
  int flags = 0;
  if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return 0;
  return flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
#else
  (void)fd;
  return 0;
#endif
}

long ChangeFlagsAt(int dir, const char* name) {
  const int fd = name == nullptr
                     ? openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  const long flags = ChangeFlags(fd);
  if (fd >= 0) (void)close(fd);  // only looked at
  return flags;
}

}  // namespace

Fault FaultOfChange(int error, int dir, const char* name, Fault io_fault) {
#ifdef FS_IOC_GETFLAGS
  if (error == EPERM) {
    if (name != nullptr) {
      const long flags = ChangeFlagsAt(dir, name);
      if ((flags & FS_IMMUTABLE_FL) != 0) return Fault::kImmutable;
      if ((flags & FS_APPEND_FL) != 0) return Fault::kAppendOnly;
    }
    const long flags = ChangeFlagsAt(dir, nullptr);
    if ((flags & FS_IMMUTABLE_FL) != 0) return Fault::kDirectoryImmutable;
    if ((flags & FS_APPEND_FL) != 0) return Fault::kDirectoryAppendOnly;
  }
#else
  (void)dir, (void)name;
#endif
  return FaultOf(error, io_fault);
}

FileInfo InfoOf(const struct stat& status) {
  FileInfo info;
  if (S_ISREG(status.st_mode)) {
    info.kind = EntryKind::kFile;
  } else if (S_ISDIR(status.st_mode)) {
    info.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(status.st_mode)) {
    info.kind = EntryKind::kLink;
  }
  info.volume = static_cast<std::uint64_t>(status.st_dev);
  info.index = static_cast<std::uint64_t>(status.st_ino);
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.links = static_cast<std::uint32_t>(status.st_nlink);
  info.modified =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return info;
}

int RenameNoReplaceByLink(int dir, const char* from, const char* to) {
  if (linkat(dir, from, dir, to, 0) == 0) {
    // Both names hold the whole file now; a kill here leaves two, and the
    // next run takes VORLA.EXE for what it is: a copy of the backup.
    if (unlinkat(dir, from, 0) == 0) return 0;
    const int failure = errno;
    // The failure is what the caller hears; should this unlink fail too,
    // both names still hold the whole file.
    (void)unlinkat(dir, to, 0);
    return failure;
  }
  const int failure = errno;
  if (failure != EPERM && failure != EOPNOTSUPP && failure != ENOSYS) return failure;
  struct stat existing {};
  if (fstatat(dir, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

int RenameNoReplace(int dir, const char* from, const char* to) {
  if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int failure = errno;
  if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
    return RenameNoReplaceByLink(dir, from, to);
  }
  return failure;
}

// --- The platform's directory and file calls ---------------------------------

namespace {

// The most one copy_file_range call is asked to move: small enough that an
// interrupt is seen within a fraction of a second.
constexpr FileSize kCopyChunk = FileSize{64} << 20;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` is `b` in other letters' case, and not `b` itself.
bool OtherCaseOf(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a == b) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The listing of `directory`, or nothing and why not: a failure to open
// it is the system's; one to list it, kNotFound.
DIR* OpenListing(int directory, Fault& fault) {
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fault = FaultOf(errno, Fault::kReadFailed);
    return nullptr;
  }
  DIR* const listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    fault = Fault::kNotFound;
  }
  return listing;
}

}  // namespace

// flock on the directory itself: released by the system however the
// program ends. A file system without locks runs unlocked.
DirectoryLock PosixPlatform::LockDirectory() {
  if (lock_fd_ >= 0) return DirectoryLock::kLocked;
  const int fd = openat(options_.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DirectoryLock::kUnsupported;
  if (RetryAfterSignal([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? DirectoryLock::kBusy : DirectoryLock::kUnsupported;
  }
  lock_fd_ = fd;  // held until the program ends
  return DirectoryLock::kLocked;
}

Fault PosixPlatform::NextTemporaryName(std::size_t& at, NameText& name) {
  if (at == 0) {
    // The names first, looked at one by one after the listing: the caller
    // may rename or remove one between calls.
    temporaries_.clear();
    Fault fault = Fault::kNone;
    DIR* const listing = OpenListing(options_.directory, fault);
    if (listing == nullptr) return fault;
    while (const dirent* entry = readdir(listing)) {
      if (IsTemporaryName(entry->d_name)) temporaries_.emplace_back(entry->d_name);
    }
    closedir(listing);
  }
  for (; at < temporaries_.size(); ++at) {
    struct stat status {};
    if (fstatat(options_.directory, temporaries_[at].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      name.Assign(temporaries_[at]);
      return Fault::kNone;
    }
  }
  return Fault::kNotFound;
}

Fault PosixPlatform::Remove(std::string_view name) {
  if (unlinkat(options_.directory, std::string(name).c_str(), 0) == 0) return Fault::kNone;
  return FaultOfChange(errno, options_.directory, nullptr, Fault::kWriteFailed);
}

Fault PosixPlatform::InspectName(std::string_view name, FileInfo& info) {
  struct stat status {};
  if (fstatat(options_.directory, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return FaultOf(errno, Fault::kReadFailed);
  }
  info = InfoOf(status);
  return Fault::kNone;
}

Fault PosixPlatform::FindInOtherCase(std::string_view name, NameText& found) {
  Fault fault = Fault::kNone;
  DIR* const listing = OpenListing(options_.directory, fault);
  if (listing == nullptr) return fault;
  // The first in byte order, should there be several: the same answer on
  // every run.
  std::string first;
  while (const dirent* entry = readdir(listing)) {
    if (!OtherCaseOf(entry->d_name, name) || (!first.empty() && first <= entry->d_name)) continue;
    struct stat status {};
    if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
      first = entry->d_name;
    }
  }
  closedir(listing);
  if (first.empty()) return Fault::kNotFound;
  found.Assign(first);
  return Fault::kNone;
}

Fault PosixPlatform::Rename(std::string_view from, std::string_view to) {
  const std::string old_name(from);
  const int failure =
      RenameNoReplace(options_.directory, old_name.c_str(), std::string(to).c_str());
  return failure == 0
             ? Fault::kNone
             : FaultOfChange(failure, options_.directory, old_name.c_str(), Fault::kWriteFailed);
}

Fault PosixPlatform::OpenRead(std::string_view name, FileHandle& file) {
  // Non-blocking for the open only, so a FIFO of that name cannot hang the run.
  const int fd = openat(options_.directory, std::string(name).c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FaultOf(errno, Fault::kReadFailed);
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return Fault::kNotAFile;
  }
  // Blocking again for the reads; a regular file never blocks anyway, so
  // a failure here changes nothing.
  (void)fcntl(fd, F_SETFL, O_RDONLY);
  file = FileHandle{fd};
  return Fault::kNone;
}

Fault PosixPlatform::InspectOpen(FileHandle file, FileInfo& info) {
  struct stat status {};
  if (fstat(file.value, &status) != 0) return FaultOf(errno, Fault::kReadFailed);
  info = InfoOf(status);
  return Fault::kNone;
}

Fault PosixPlatform::ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    const ssize_t got = RetryAfterSignal(
        [&] { return pread(file.value, into.data(), into.size(), static_cast<off_t>(offset)); });
    if (got < 0) return FaultOf(errno, Fault::kReadFailed);
    // The file is shorter than its length said: it changed under us.
    if (got == 0) return Fault::kReadFailed;
    into = into.subspan(static_cast<std::size_t>(got));
    offset += static_cast<FileSize>(got);
  }
  return Fault::kNone;
}

void PosixPlatform::Close(FileHandle file) {
  (void)close(file.value);  // only read from: nothing a failed close could lose
}

Fault PosixPlatform::BeginSave(std::string_view name, FileHandle model, SaveHandle& out) {
  auto save = std::make_unique<NewFile>();
  if (const int failure = save->Create(options_.directory, name); failure != 0) {
    // A new file needs an inode as well as room: say which one ran out.
    struct statvfs fs {};
    const int looked =
        options_.directory == AT_FDCWD ? statvfs(".", &fs) : fstatvfs(options_.directory, &fs);
    if (failure == ENOSPC && looked == 0 && OutOfInodes(fs)) return Fault::kNoInodes;
    return FaultOfChange(failure, options_.directory, nullptr, Fault::kWriteFailed);
  }
  // Before the first byte: the flags some file systems take only then.
  GiveFlagsWhileEmpty(model.value, save->fd());
  out = SaveHandle{save->fd()};
  saves_.push_back(std::move(save));
  return Fault::kNone;
}

NewFile* PosixPlatform::FindSave(SaveHandle out) {
  const auto found = std::find_if(saves_.begin(), saves_.end(),
                                  [out](const auto& save) { return save->fd() == out.value; });
  return found == saves_.end() ? nullptr : found->get();
}

Fault PosixPlatform::Write(SaveHandle out, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        RetryAfterSignal([&] { return write(out.value, bytes.data(), bytes.size()); });
    if (written < 0) return FaultOf(errno, Fault::kWriteFailed);
    if (written == 0) return Fault::kDiskFull;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return Fault::kNone;
}

Fault PosixPlatform::CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) {
  // In the kernel where it can: no pass through this process's memory.
  bool copied_any = false;
  while (bytes > 0) {
    if (InterruptStatus() != 0) return Fault::kInterrupted;
    off_t at = static_cast<off_t>(offset);
    const ssize_t copied = RetryAfterSignal([&] {
      return copy_file_range(from.value, &at, out.value, nullptr,
                             static_cast<std::size_t>(std::min(bytes, kCopyChunk)), 0);
    });
    if (copied < 0) {
      // Files this call cannot join: the program copies them itself, from
      // the start of the range, which nothing has reached yet.
      const bool unsupported =
          errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
      if (unsupported && !copied_any) return Fault::kUnsupported;
      return FaultOf(errno, Fault::kWriteFailed);
    }
    // The file is shorter than its length said: it changed under us.
    if (copied == 0) return Fault::kReadFailed;
    copied_any = true;
    bytes -= static_cast<FileSize>(copied);
    offset += static_cast<FileSize>(copied);
  }
  return Fault::kNone;
}

RightsOutcome PosixPlatform::GiveRights(SaveHandle out, FileHandle model) {
  if (FindSave(out) == nullptr) return RightsOutcome::Refused(Fault::kFailed);
  RightsCopy copy = CopyRights(model.value, out.value);
  copy.outcome.attribute.Assign(copy.attribute);
  return copy.outcome;
}

// What POSIX keeps of the commit: the new file's bytes forced with fsync;
// the name given by link or rename, which are atomic. A replacement
// compares the name with the checked file just before, then exchanges the
// two names in one step (renameat2 RENAME_EXCHANGE) and compares what came
// out with the checked file again, exchanging back should it differ; where
// the file system has no exchange, a rename follows the comparison. What
// remains: a program that holds VORLA.EXE open already and writes through
// that descriptor after the last comparison writes into the file that is
// replaced; no POSIX call can keep other writers out. SyncNames then syncs
// the directory.
CommitOutcome PosixPlatform::CommitSave(SaveHandle out, const CheckedFile* replaces) {
  NewFile* const save = FindSave(out);
  CommitOutcome outcome;
  if (save == nullptr) {
    if (replaces != nullptr) Close(replaces->held);
    outcome.fault = Fault::kFailed;
    return outcome;
  }
  // The checked file stays open until after the exchange: while it is,
  // no new file can be given its inode.
  const int failure = save->Commit(replaces == nullptr ? nullptr : &replaces->entry);
  if (replaces != nullptr) Close(replaces->held);
  if (!save->left_behind().empty()) {
    outcome.stranded.Assign(save->left_behind());
    outcome.stranded_cause = FaultOfChange(save->left_behind_error(), options_.directory,
                                           save->left_behind().c_str(), Fault::kWriteFailed);
    outcome.stranding = Stranding::kNotRemoved;
  }
  const std::string target = save->target();
  std::erase_if(saves_, [save](const auto& each) { return each.get() == save; });
  outcome.fault = failure == 0 ? Fault::kNone
                               : FaultOfChange(failure, options_.directory, target.c_str(),
                                               Fault::kWriteFailed);
  return outcome;
}

void PosixPlatform::AbandonSave(SaveHandle out) {
  NewFile* const save = FindSave(out);
  std::erase_if(saves_, [save](const auto& each) { return each.get() == save; });
}

// The directory synced: its entries, the names the run changed, on the disk.
Fault PosixPlatform::SyncNames() {
  // The lock, when held, is the directory open already.
  const int fd = lock_fd_ >= 0
                     ? lock_fd_
                     : openat(options_.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FaultOf(errno, Fault::kWriteFailed);
  const int synced = RetryAfterSignal([fd] { return fsync(fd); });
  const int error = errno;
  if (fd != lock_fd_) (void)close(fd);  // only synced: nothing to lose
  // EINVAL: a file system that cannot sync a directory; it has nothing
  // more to give.
  return synced == 0 || error == EINVAL ? Fault::kNone : FaultOf(error, Fault::kWriteFailed);
}

}  // namespace vorla::posix
