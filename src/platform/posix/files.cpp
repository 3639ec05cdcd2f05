#include "platform/posix/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace vorla::posix
