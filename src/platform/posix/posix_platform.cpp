#include "platform/posix/posix_platform.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/command_processor.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/rights.hpp"
#include "platform/posix/terminal.hpp"
#include "platform/posix/write_text.hpp"

namespace vorla::posix {
namespace {

// Cursor home, then erase the whole display.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kProgramName = "VORLASET";
// The most one copy_file_range call is asked to move: small enough that an
// interrupt is seen within a fraction of a second.
constexpr FileSize kCopyChunk = FileSize{64} << 20;

// Waits on `fd` for input, at most `timeout_ms` (-1: for ever), and on
// `also` (-1: nothing) too. Returns whether either became readable or hung
// up. A signal that cuts the wait short only restarts it: a continue after
// a stop is seen by `also`, which its handler makes readable.
bool WaitReadable(int fd, int timeout_ms, int also = -1) {
  pollfd watch[2] = {{fd, POLLIN, 0}, {also, POLLIN, 0}};
  const nfds_t count = also >= 0 ? 2 : 1;
  return RetryAfterSignal([&watch, count, timeout_ms] { return poll(watch, count, timeout_ms); }) >
         0;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` is `b` in other letters' case, and not `b` itself.
bool OtherCaseOf(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a == b) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

PosixPlatform::PosixPlatform(const PosixOptions& options)
    : options_(options), keys_(options.charset) {}

PosixPlatform::~PosixPlatform() {
  saves_.clear();
  if (lock_fd_ >= 0) close(lock_fd_);
}

void PosixPlatform::ClearScreen() {
  // A clear that does not reach the screen shows in the lines after it.
  if (options_.screen_clears && isatty(options_.output)) {
    (void)WriteText(options_.output, kClearScreen);
  }
}

Fault PosixPlatform::PrintLine(std::string_view text) {
  const int failure = WriteLine(options_.output, text);
  if (failure == 0) return Fault::kNone;
  return failure == EPIPE ? Fault::kPipeClosed : FaultOf(failure, Fault::kWriteFailed);
}

void PosixPlatform::ReportError(std::string_view subject, std::string_view cause) {
  std::string line(kProgramName);
  line.append(": ").append(subject).append(": ").append(cause).append("\n");
  // Where even the error output takes nothing, the exit status is all
  // that is left to say it.
  (void)WriteText(options_.error, line);
}

KeyPoll PosixPlatform::PollKey(KeyText& key) {
  if (options_.own_signals && TakeContinued()) return KeyPoll::kResumed;
  // One byte at a time, and only as many as the next key needs: what the
  // user types after the answer is left for whatever reads the input next.
  while (!keys_.Next(key, sequence_timed_out_ || input_ended_)) {
    if (input_ended_) return KeyPoll::kEnded;
    // Poll first, since a terminal read in key mode cannot tell "nothing
    // yet" from "ended".
    if (!WaitReadable(options_.input, 0)) return KeyPoll::kNone;
    const std::span<std::uint8_t> room = keys_.FreeSpace();
    const ssize_t got = RetryAfterSignal([&] { return read(options_.input, room.data(), 1); });
    if (got > 0) {
      keys_.Received(1);
      sequence_timed_out_ = false;
    } else if (got == 0 || errno != EAGAIN) {
      input_ended_ = true;
    }
  }
  sequence_timed_out_ = false;
  return KeyPoll::kKey;
}

void PosixPlatform::AwaitKey() {
  if (input_ended_) return;
  if (keys_.HasPartialKey()) {
    // The rest of a key sequence comes soon or not at all: a lone Escape is
    // told from the start of a cursor key by the quiet after it.
    if (!WaitReadable(options_.input, kSequenceWaitMs)) sequence_timed_out_ = true;
    return;
  }
  // The next poll sees what came, or that the program went on after a stop.
  (void)WaitReadable(options_.input, -1, options_.own_signals ? ContinuedFd() : -1);
}

void PosixPlatform::BeginWork() {
  if (options_.own_signals) RecordSignals();
}

int PosixPlatform::InterruptStatus() { return options_.own_signals ? RecordedSignalStatus() : 0; }

CommandResult PosixPlatform::RunCommand(std::string_view command_line) {
  const int failure = RunCommandLine(options_.directory, command_line, options_.output);
  CommandResult result;
  result.outcome = failure == 0 ? CommandOutcome::kDone : CommandOutcome::kFailed;
  if (failure != 0) {
    const std::vector<std::string> words = SplitWords(command_line);
    result.cause =
        FaultOfChange(failure, options_.directory, words.size() > 1 ? words[1].c_str() : nullptr,
                      Fault::kWriteFailed);
  }
  return result;
}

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

Fault PosixPlatform::NextTemporaryName(std::size_t& at, std::string_view& name) {
  if (at == 0) {
    // The names first, looked at one by one after the listing: the caller
    // may rename or remove one between calls.
    temporaries_.clear();
    const int fd = openat(options_.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FaultOf(errno, Fault::kReadFailed);
    DIR* const listing = fdopendir(fd);
    if (listing == nullptr) {
      close(fd);
      return Fault::kNotFound;
    }
    while (const dirent* entry = readdir(listing)) {
      if (IsTemporaryName(entry->d_name)) temporaries_.emplace_back(entry->d_name);
    }
    closedir(listing);
  }
  for (; at < temporaries_.size(); ++at) {
    struct stat status {};
    if (fstatat(options_.directory, temporaries_[at].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      name = temporaries_[at];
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

Fault PosixPlatform::FindInOtherCase(std::string_view name, std::string_view& found) {
  const int fd = openat(options_.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FaultOf(errno, Fault::kReadFailed);
  DIR* const listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return Fault::kNotFound;
  }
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
  other_case_ = std::move(first);
  found = other_case_;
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

Fault PosixPlatform::BeginSave(std::string_view name, SaveHandle& out) {
  auto save = std::make_unique<NewFile>();
  if (const int failure = save->Create(options_.directory, name); failure != 0) {
    // A new file needs an inode as well as room: say which one ran out.
    struct statvfs fs {};
    const int looked =
        options_.directory == AT_FDCWD ? statvfs(".", &fs) : fstatvfs(options_.directory, &fs);
    if (failure == ENOSPC && looked == 0 && OutOfInodes(fs)) return Fault::kNoInodes;
    return FaultOfChange(failure, options_.directory, nullptr, Fault::kWriteFailed);
  }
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
  attribute_ = std::move(copy.attribute);
  copy.outcome.attribute = attribute_;
  return copy.outcome;
}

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
    left_behind_ = save->left_behind();
    outcome.stranded = left_behind_;
    outcome.stranded_cause = FaultOfChange(save->left_behind_error(), options_.directory,
                                           left_behind_.c_str(), Fault::kWriteFailed);
    outcome.put_back = false;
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

namespace vorla {

std::string_view SystemWords(std::uint16_t number) {
  // The program never sets a locale, so strerror's words are the C
  // locale's, English; glibc says so outright.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* const words = strerrordesc_np(number)) return words;
#endif
  return strerror(number);
}

}  // namespace vorla
