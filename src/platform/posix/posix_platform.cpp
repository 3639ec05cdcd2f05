#include "platform/posix/posix_platform.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "platform/posix/command_processor.hpp"
#include "platform/posix/terminal.hpp"
#include "platform/posix/write_text.hpp"

namespace vorla::posix {
namespace {

// Cursor home, then erase the whole display.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kProgramName = "VORLASET";
// Pieces from this size on are mapped rather than read.
constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;
// The most one copy_file_range call is asked to move.
constexpr std::size_t kCopyChunk = std::size_t{1} << 30;

Fault FaultOf(int error, Fault io_fault) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return Fault::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return Fault::kAccessDenied;
    case EEXIST:
    case ENOTEMPTY: return Fault::kExists;
    case EISDIR:
    case ENXIO:
    case ELOOP: return Fault::kNotAFile;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Fault::kDiskFull;
    case ENOMEM: return Fault::kNoMemory;
    case EIO: return io_fault;
    default: return Fault::kFailed;
  }
}

// Waits on `fd` for input, at most `timeout_ms` (-1: for ever). Returns
// whether it became readable or hung up.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd watch{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&watch, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

PosixPlatform::PosixPlatform(const PosixOptions& options) : options_(options) {}

PosixPlatform::~PosixPlatform() {
  Unmap();
  for (PendingSave& save : saves_) {
    close(save.fd);
    unlinkat(options_.directory, save.temporary.c_str(), 0);
  }
}

void PosixPlatform::ClearScreen() {
  if (isatty(options_.output)) WriteText(options_.output, kClearScreen);
}

void PosixPlatform::PrintLine(std::string_view text) { WriteLine(options_.output, text); }

void PosixPlatform::ReportError(std::string_view subject, std::string_view cause) {
  std::string line(kProgramName);
  line.append(": ").append(subject).append(": ").append(cause).append("\n");
  WriteText(options_.error, line);
}

KeyPoll PosixPlatform::PollKey(KeyText& key) {
  if (keys_.Next(key, sequence_timed_out_ || input_ended_)) return KeyPoll::kKey;

  // Take whatever is waiting, without blocking: poll first, since a
  // terminal read in key mode cannot tell "nothing yet" from "ended".
  if (!input_ended_ && WaitReadable(options_.input, 0)) {
    const std::span<std::uint8_t> room = keys_.FreeSpace();
    ssize_t got = 0;
    do {
      got = read(options_.input, room.data(), room.size());
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      keys_.Received(static_cast<std::size_t>(got));
      sequence_timed_out_ = false;
    } else if (got == 0 || errno != EAGAIN) {
      input_ended_ = true;
    }
  }
  if (keys_.Next(key, sequence_timed_out_ || input_ended_)) return KeyPoll::kKey;
  return input_ended_ ? KeyPoll::kEnded : KeyPoll::kNone;
}

void PosixPlatform::AwaitKey() {
  if (input_ended_) return;
  if (keys_.HasPartialKey()) {
    // The rest of a key sequence comes at once or not at all: a lone Escape
    // is told from the start of a cursor key by the quiet after it.
    if (!WaitReadable(options_.input, kSequenceWaitMs)) sequence_timed_out_ = true;
    return;
  }
  WaitReadable(options_.input, -1);
}

void PosixPlatform::RunCommand(std::string_view command_line) {
  RunCommandLine(options_.directory, command_line, options_.output);
}

void PosixPlatform::HoldInterrupts() {
  if (options_.own_signals) BlockSignals();
}

bool PosixPlatform::Exists(std::string_view name) {
  struct stat status{};
  return fstatat(options_.directory, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

Fault PosixPlatform::OpenRead(std::string_view name, FileHandle& file) {
  // Non-blocking for the open only, so a FIFO of that name cannot hang the run.
  const int fd = openat(options_.directory, std::string(name).c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FaultOf(errno, Fault::kReadFailed);
  struct stat status{};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return Fault::kNotAFile;
  }
  fcntl(fd, F_SETFL, O_RDONLY);
  file = fd;
  return Fault::kNone;
}

Fault PosixPlatform::Length(FileHandle file, FileSize& bytes) {
  struct stat status{};
  if (fstat(file, &status) != 0) return FaultOf(errno, Fault::kReadFailed);
  bytes = static_cast<FileSize>(status.st_size);
  return Fault::kNone;
}

Fault PosixPlatform::ReadPiece(FileHandle file, std::span<std::uint8_t> buffer,
                               std::span<const std::uint8_t>& piece) {
  Unmap();
  // A large piece is shown where it lies in the page cache rather than
  // copied: the search touches only the pages up to the match.
  const off_t at = lseek(file, 0, SEEK_CUR);
  struct stat status{};
  if (buffer.size() >= kMapAtLeast && at >= 0 && fstat(file, &status) == 0 &&
      static_cast<FileSize>(status.st_size) >= static_cast<FileSize>(at) + buffer.size()) {
    const off_t start = at - at % static_cast<off_t>(sysconf(_SC_PAGESIZE));
    const std::size_t lead = static_cast<std::size_t>(at - start);
    void* const mapped = mmap(nullptr, lead + buffer.size(), PROT_READ, MAP_PRIVATE, file, start);
    if (mapped != MAP_FAILED && lseek(file, at + static_cast<off_t>(buffer.size()), SEEK_SET) >= 0) {
      madvise(mapped, lead + buffer.size(), MADV_SEQUENTIAL);
      mapping_ = mapped;
      mapping_size_ = lead + buffer.size();
      piece = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped) + lead, buffer.size());
      return Fault::kNone;
    }
    if (mapped != MAP_FAILED) munmap(mapped, lead + buffer.size());
  }
  if (const Fault fault = ReadAll(file, buffer); fault != Fault::kNone) return fault;
  piece = buffer;
  return Fault::kNone;
}

void PosixPlatform::Unmap() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
  mapping_ = nullptr;
  mapping_size_ = 0;
}

Fault PosixPlatform::ReadAll(FileHandle file, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    const ssize_t got = read(file, into.data(), into.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FaultOf(errno, Fault::kReadFailed);
    // The file is shorter than its length said: it changed under us.
    if (got == 0) return Fault::kReadFailed;
    into = into.subspan(static_cast<std::size_t>(got));
  }
  return Fault::kNone;
}

void PosixPlatform::Close(FileHandle file) { close(file); }

Fault PosixPlatform::Rename(std::string_view from, std::string_view to) {
  const int failure =
      RenameNoReplace(options_.directory, std::string(from).c_str(), std::string(to).c_str());
  return failure == 0 ? Fault::kNone : FaultOf(failure, Fault::kWriteFailed);
}

Fault PosixPlatform::BeginSave(std::string_view name, FileHandle model, FileHandle& out) {
  struct stat model_status{};
  if (fstat(model, &model_status) != 0) return FaultOf(errno, Fault::kReadFailed);

  // A fresh name beside the target, created exclusively: it can be neither
  // an existing file nor a link planted in its place.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = ".";
    temporary.append(name)
        .append(".")
        .append(std::to_string(getpid()))
        .append(".")
        .append(std::to_string(save_counter_++))
        .append(".tmp");
    const int fd = openat(options_.directory, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return FaultOf(errno, Fault::kWriteFailed);
    if (fchmod(fd, model_status.st_mode & 07777) != 0) {
      const int failure = errno;
      close(fd);
      unlinkat(options_.directory, temporary.c_str(), 0);
      return FaultOf(failure, Fault::kWriteFailed);
    }
    saves_.push_back(PendingSave{fd, std::move(temporary), std::string(name)});
    out = fd;
    return Fault::kNone;
  }
  return Fault::kExists;
}

std::vector<PosixPlatform::PendingSave>::iterator PosixPlatform::FindSave(FileHandle out) {
  return std::find_if(saves_.begin(), saves_.end(),
                      [out](const PendingSave& save) { return save.fd == out; });
}

Fault PosixPlatform::Write(FileHandle out, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(out, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return FaultOf(errno, Fault::kWriteFailed);
    if (written == 0) return Fault::kDiskFull;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return Fault::kNone;
}

Fault PosixPlatform::Copy(FileHandle from, FileHandle out, FileSize bytes,
                          std::span<std::uint8_t> buffer) {
  // In the kernel where it can: no pass through this process's memory.
  while (bytes > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<FileSize>(bytes, kCopyChunk));
    const ssize_t copied = copy_file_range(from, nullptr, out, nullptr, chunk, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) {
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
      return FaultOf(errno, Fault::kWriteFailed);
    }
    // The file is shorter than its length said: it changed under us.
    if (copied == 0) return Fault::kReadFailed;
    bytes -= static_cast<FileSize>(copied);
  }
  while (bytes > 0) {
    const std::span<std::uint8_t> part =
        buffer.first(static_cast<std::size_t>(std::min<FileSize>(bytes, buffer.size())));
    if (const Fault fault = ReadAll(from, part); fault != Fault::kNone) return Fault::kReadFailed;
    if (const Fault fault = Write(out, part); fault != Fault::kNone) return fault;
    bytes -= part.size();
  }
  return Fault::kNone;
}

Fault PosixPlatform::CommitSave(FileHandle out) {
  const auto save = FindSave(out);
  if (save == saves_.end()) return Fault::kFailed;
  const PendingSave pending = *save;
  saves_.erase(save);

  // Not forced to disk first: that would cost a disk write of the whole
  // file, several times the copy itself. The original bytes are safe in the
  // backup whatever happens, and a rerun rebuilds the companion from it.
  int failure = close(pending.fd) == 0 ? 0 : errno;
  if (failure == 0 &&
      renameat(options_.directory, pending.temporary.c_str(), options_.directory,
               pending.target.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    unlinkat(options_.directory, pending.temporary.c_str(), 0);
    return FaultOf(failure, Fault::kWriteFailed);
  }
  return Fault::kNone;
}

void PosixPlatform::AbandonSave(FileHandle out) {
  const auto save = FindSave(out);
  if (save == saves_.end()) return;
  close(save->fd);
  unlinkat(options_.directory, save->temporary.c_str(), 0);
  saves_.erase(save);
}

Fault PosixPlatform::Buffer(std::size_t bytes, std::span<std::uint8_t>& out) {
  if (bytes > buffer_size_) {
    // Left uninitialised: every byte is read into before it is used.
    buffer_.reset(new (std::nothrow) std::uint8_t[bytes]);
    buffer_size_ = buffer_ ? bytes : 0;
    if (!buffer_) return Fault::kNoMemory;
  }
  out = std::span<std::uint8_t>(buffer_.get(), bytes);
  return Fault::kNone;
}

FileSize PosixPlatform::CountLimit() const {
  return std::numeric_limits<std::size_t>::max();
}

}  // namespace vorla::posix
