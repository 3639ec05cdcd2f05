#include "platform/posix/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/files.hpp"
#include "platform/posix/retry.hpp"

namespace vorla::posix {
namespace {

unsigned g_counter = 0;

std::string TemporaryName() {
  std::string name(kTemporaryPrefix);
  name.append(std::to_string(getpid())).append(".").append(std::to_string(g_counter++));
  return name.append(kTemporarySuffix);
}

// Whether the entry under `name` is the checked file, unchanged since.
bool StillChecked(int dir, const std::string& name, const FileInfo& checked) {
  struct stat now {};
  return fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         Unchanged(checked, InfoOf(now));
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t dot = name.find('.');
  return dot != std::string_view::npos && AllDigits(name.substr(0, dot)) &&
         AllDigits(name.substr(dot + 1));
}

int NewFile::Create(int dir, std::string_view target) {
  dir_ = dir;
  target_ = std::string(target);
  // Unnamed until committed, where the kernel, the file system and /proc
  // (through which it is given a name) allow it.
  if (access("/proc/self/fd", X_OK) == 0) {
    fd_ = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }
  if (fd_ < 0) return CreateNamed();
  return 0;
}

int NewFile::CreateNamed() {
  // A fresh name, created exclusively: neither an existing file nor a link
  // planted in its place.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = TemporaryName();
    fd_ = openat(dir_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600);
    if (fd_ >= 0) return 0;
    if (errno != EEXIST) break;
  }
  const int failure = errno;
  temporary_.clear();
  return failure;
}

int NewFile::LinkUnnamed(const std::string& name) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  return linkat(AT_FDCWD, path.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int NewFile::Commit(const FileInfo* replaces) {
  // On the disk before it has the name: else a power cut after the rename
  // can leave the name on an empty file, or one with blocks of zeros. A
  // failed sync is a failed write: the bytes may not be there, and a second
  // sync cannot be trusted to say otherwise. Only a file system that cannot
  // sync such a file at all (EINVAL) is passed over.
  if (RetryAfterSignal([this] { return fsync(fd_); }) != 0 && errno != EINVAL) {
    const int failure = errno;
    Abandon();
    return failure;
  }
  const int failure = replaces == nullptr ? TakeFreeName() : ReplaceChecked(*replaces);
  if (failure == 0) temporary_.clear();
  Abandon();
  return failure;
}

int NewFile::TakeFreeName() {
  // A link never replaces a name.
  if (temporary_.empty()) {
    const int failure = LinkUnnamed(target_);
    if (failure != 0) return failure;
    const int closing = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (closing != 0) unlinkat(dir_, target_.c_str(), 0);
    return closing;
  }
  const int closing = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  if (closing != 0) return closing;
  // The rename REN makes: it never replaces a name, on any file system.
  return RenameNoReplace(dir_, temporary_.c_str(), target_.c_str());
}

int NewFile::ReplaceChecked(const FileInfo& checked) {
  if (temporary_.empty()) {
    std::string name = TemporaryName();
    if (const int failure = LinkUnnamed(name); failure != 0) return failure;
    temporary_ = std::move(name);
  }
  const int closing = close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  if (closing != 0) return closing;
  if (!StillChecked(dir_, target_, checked)) return EEXIST;
  if (renameat2(dir_, temporary_.c_str(), dir_, target_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // No exchange on this file system (FAT, exFAT or NTFS through FUSE):
    // the rename follows the comparison, with the window between them.
    return renameat(dir_, temporary_.c_str(), dir_, target_.c_str()) == 0 ? 0 : errno;
  }
  // The new file has the name; what it replaced stands under the temporary
  // name, and must be the checked file still, unchanged.
  if (!StillChecked(dir_, temporary_, checked)) {
    if (renameat2(dir_, temporary_.c_str(), dir_, target_.c_str(), RENAME_EXCHANGE) != 0) {
      // Both names kept as they stand: the other program's file under the
      // temporary name, where the next run finds it and names it.
      temporary_.clear();
    }
    return EEXIST;
  }
  // The old file is the program's own work. Should it stay, the caller
  // says where; the next run removes it as a leftover.
  if (unlinkat(dir_, temporary_.c_str(), 0) != 0) {
    left_behind_error_ = errno;
    left_behind_ = temporary_;
  }
  temporary_.clear();
  return 0;
}

void NewFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlinkat(dir_, temporary_.c_str(), 0);
  temporary_.clear();
}

}  // namespace vorla::posix
