#include "platform/posix/serial.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/posix/files.hpp"
#include "platform/posix/interrupts.hpp"
#include "platform/posix/posix_platform.hpp"
#include "platform/posix/retry.hpp"

namespace vorla::posix {
namespace {

// How long the probe's own bytes are given to leave at the close: "AT\r"
// takes 13 ms at 2400 bit/s; what has not left by then waits behind flow
// control, which may never let it go.
constexpr long kDrainMs = 300;

// Reads a small file whole (a lock file, /proc/consoles); false when it
// cannot be read.
bool ReadSmallFile(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char chunk[512];
  text.clear();
  ssize_t got = 0;
  while ((got = RetryAfterSignal([&] { return read(fd, chunk, sizeof chunk); })) > 0 &&
         text.size() < 65536) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return got == 0;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

timespec Now() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);  // a valid clock: cannot fail
  return now;
}

long MillisecondsSince(const timespec& then) {
  const timespec now = Now();
  return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
}

// 2400 bit/s, 8 data bits, no parity, one stop bit; raw bytes both ways,
// no echo, no flow control, the carrier ignored; reads return at once.
termios ProbeSettings(termios settings) {
  settings.c_iflag = IGNBRK | IGNPAR;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  (void)cfsetispeed(&settings, B2400);  // a valid speed: cannot fail
  (void)cfsetospeed(&settings, B2400);
  return settings;
}

PortOpening OpeningOf(int error) {
  switch (error) {
    case EBUSY:        // opened exclusively (TIOCEXCL) by another program
    case EWOULDBLOCK:  // locked by another program (flock)
      return PortOpening::kInUse;
    case EACCES:
    case EPERM:
    case EROFS:
      return PortOpening::kAccessDenied;
    default:
      // No device behind the name (ENOENT, ENXIO, ENODEV; EIO for a port
      // the kernel knows with no UART), or one that is no terminal: as
      // good as none to a modem program.
      return PortOpening::kNoSuchPort;
  }
}

}  // namespace

bool ListsConsole(std::string_view consoles, dev_t device) {
  while (!consoles.empty()) {
    const std::size_t end = consoles.find('\n');
    std::string_view line = consoles.substr(0, end);
    consoles = end == std::string_view::npos ? std::string_view() : consoles.substr(end + 1);
    while (!line.empty() && line.back() == ' ')
      line.remove_suffix(1);
    const std::string_view last = line.substr(line.rfind(' ') + 1);
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char rest = 0;
    const std::string word(last);
    if (std::sscanf(word.c_str(), "%u:%u%c", &major_number, &minor_number, &rest) == 2 &&
        makedev(major_number, minor_number) == device) {
      return true;
    }
  }
  return false;
}

bool StatNamesTerminal(std::string_view stat, dev_t device) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return false;
  // After the name: state, parent, process group, session, terminal.
  std::string_view rest = stat.substr(name_end + 1);
  std::string_view field;
  for (int i = 0; i < 5; ++i) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest = rest.substr(start);
    const std::size_t end = rest.find(' ');
    field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // A 32-bit number, printed signed.
  const bool negative = !field.empty() && field[0] == '-';
  if (negative) field.remove_prefix(1);
  if (field.empty()) return false;
  long long number = 0;
  for (const char c : field) {
    if (c < '0' || c > '9' || number > 0xFFFFFFFFLL) return false;
    number = number * 10 + (c - '0');
  }
  const auto encoded = static_cast<std::uint32_t>(negative ? -number : number);
  if (encoded == 0) return false;  // no terminal
  // The kernel's encoding: the major in bits 8 to 15, the minor in bits
  // 0 to 7 and 20 to 31.
  const auto major_number = static_cast<unsigned>((encoded >> 8) & 0xFFF);
  const auto minor_number = static_cast<unsigned>((encoded & 0xFF) | ((encoded >> 12) & 0xFFF00));
  return makedev(major_number, minor_number) == device;
}

bool ListsTerminal(std::string_view drivers, dev_t device) {
  while (!drivers.empty()) {
    const std::size_t end = drivers.find('\n');
    const std::string line(drivers.substr(0, end));
    drivers = end == std::string_view::npos ? std::string_view() : drivers.substr(end + 1);
    unsigned major_number = 0;
    unsigned first = 0;
    unsigned last = 0;
    const int fields = std::sscanf(line.c_str(), "%*s %*s %u %u-%u", &major_number, &first, &last);
    if (fields < 2) continue;
    if (fields == 2) last = first;
    if (major(device) == major_number && minor(device) >= first && minor(device) <= last) {
      return true;
    }
  }
  return false;
}

bool HeldByAnotherProcess(dev_t device, const char* processes) {
  // Only a terminal counts as open elsewhere: many hold /dev/null, which is
  // no port at all. Where the list of terminals cannot be read, any device
  // may be one.
  std::string drivers;
  const bool terminal =
      !ReadSmallFile((std::string(processes) + "/tty/drivers").c_str(), drivers) ||
      ListsTerminal(drivers, device);
  DIR* const all = opendir(processes);
  if (all == nullptr) return false;
  bool held = false;
  const std::string self = std::to_string(getpid());
  std::string path;
  std::string text;
  while (!held) {
    const dirent* const entry = readdir(all);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string process = std::string(processes) + "/" + std::string(name);
    // Every user may read which terminal a process has: a getty's, a
    // login shell's, this program's own.
    path = process + "/stat";
    if (ReadSmallFile(path.c_str(), text) && StatNamesTerminal(text, device)) {
      held = true;
      break;
    }
    if (!terminal || name == self) continue;
    // Its open files, where this user may look: each link is followed to
    // the file itself, so a device is known by its number, whatever name
    // it was opened by. Only links into a device directory are followed:
    // a file of a user-space file system may not answer.
    DIR* const files = opendir((process + "/fd").c_str());
    if (files == nullptr) continue;
    while (const dirent* const file = readdir(files)) {
      if (file->d_name[0] == '.') continue;
      path = process + "/fd/" + file->d_name;
      char target[16];
      const ssize_t length = readlink(path.c_str(), target, sizeof target);
      if (length < 5 || std::string_view(target, 5) != "/dev/") continue;
      struct stat status {};
      if (stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device) {
        held = true;
        break;
      }
    }
    closedir(files);
  }
  closedir(all);
  return held;
}

pid_t PidOfLock(std::span<const char> bytes) {
  const auto text = [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\n'; };
  if (bytes.size() == sizeof(int) && !std::all_of(bytes.begin(), bytes.end(), text)) {
    int binary = 0;
    std::memcpy(&binary, bytes.data(), sizeof binary);
    return binary > 0 ? binary : 0;
  }
  long long pid = 0;
  bool digits = false;
  for (const char c : bytes) {
    if (c >= '0' && c <= '9') {
      if (pid > std::numeric_limits<pid_t>::max() / 10) return 0;
      pid = pid * 10 + (c - '0');
      digits = true;
    } else if (c == ' ' && !digits) {
      continue;
    } else {
      break;
    }
  }
  return pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

PortOpening SerialPort::TakeLock(const char* device, const SerialPaths& paths) {
  const std::string path =
      std::string(paths.lock_directory) + "/LCK.." + std::string(BaseName(device));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      char text[16];
      const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      const bool written = RetryAfterSignal([&] {
                             return write(fd, text, static_cast<std::size_t>(length));
                           }) == length;
      close(fd);
      if (!written) {
        (void)unlink(path.c_str());  // a lock without our number is no lock
        return PortOpening::kOpened;
      }
      lock_ = path;
      return PortOpening::kOpened;
    }
    // Where locks cannot be made (no such directory, not this user's to
    // write), no UUCP program can lock the port either: go on without.
    if (errno != EEXIST) return PortOpening::kOpened;
    std::string held;
    if (!ReadSmallFile(path.c_str(), held)) return PortOpening::kInUse;
    const pid_t holder = PidOfLock(held);
    // A lock whose number says nothing may be one being written right now.
    if (holder <= 0 || Alive(holder)) return PortOpening::kInUse;
    // The program that made it has ended without taking it away: stale.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return PortOpening::kInUse;
  }
  return PortOpening::kInUse;
}

PortOpening SerialPort::Open(const char* device, const SerialPaths& paths, bool (*stop)()) {
  Close();
  struct stat status {};
  if (stat(device, &status) != 0) return OpeningOf(errno);
  if (!S_ISCHR(status.st_mode)) return PortOpening::kNoSuchPort;
  // The console is a getty's or the kernel's, which take neither a lock
  // nor an exclusive open: it is never opened.
  std::string consoles;
  if (ReadSmallFile(paths.consoles, consoles) && ListsConsole(consoles, status.st_rdev)) {
    return PortOpening::kInUse;
  }
  // A getty's port, a login shell's terminal, a port a program has open
  // without locking it: each open would write into another's session, or
  // take bytes meant for it.
  if (HeldByAnotherProcess(status.st_rdev, paths.processes)) return PortOpening::kInUse;
  if (const PortOpening locked = TakeLock(device, paths); locked != PortOpening::kOpened) {
    return locked;
  }
  // O_NONBLOCK: the open does not wait for a carrier; O_NOCTTY: the port
  // never becomes this program's controlling terminal.
  fd_ = RetryAfterSignal(
      [device] { return open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  PortOpening outcome = fd_ < 0 ? OpeningOf(errno) : PortOpening::kOpened;
  // A lock another program holds on the device (flock, as some terminal
  // programs take); where the device takes no lock, there is none.
  if (outcome == PortOpening::kOpened && flock(fd_, LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    outcome = PortOpening::kInUse;
  }
  if (outcome == PortOpening::kOpened) outcome = SetForProbe(stop);
  if (outcome != PortOpening::kOpened) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!lock_.empty()) (void)unlink(lock_.c_str());
    lock_.clear();
  }
  return outcome;
}

PortOpening SerialPort::SetForProbe(bool (*stop)()) {
  if (tcgetattr(fd_, &saved_) != 0) return PortOpening::kNoSuchPort;  // no terminal
  // A pseudo-terminal has no modem lines (ENOTTY, EINVAL): DTR is not raised.
  has_lines_ = ioctl(fd_, TIOCMGET, &saved_lines_) == 0;
  const termios probe = ProbeSettings(saved_);
  if (tcsetattr(fd_, TCSANOW, &probe) != 0) return OpeningOf(errno);
  if (has_lines_) {
    const int dtr = TIOCM_DTR;
    (void)ioctl(fd_, TIOCMBIS, &dtr);  // a port that cannot raise it may still answer
  }
  // The line settles: a poll on nothing, cut short by a signal, which ends
  // the wait once it is one that stops the probe.
  const timespec raised = Now();
  for (long left = kLineSettleMs; left > 0 && !stop();
       left = kLineSettleMs - MillisecondsSince(raised)) {
    (void)poll(nullptr, 0, static_cast<int>(left));
  }
  (void)tcflush(fd_, TCIFLUSH);  // what waited from before, or came meanwhile, is no answer
  sent_ = Now();
  return PortOpening::kOpened;
}

int SerialPort::Send(std::span<const std::uint8_t> bytes) {
  const timespec start = Now();
  while (!bytes.empty()) {
    const ssize_t put = write(fd_, bytes.data(), bytes.size());
    if (put > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return errno;
    // A port that takes three bytes in no second takes none.
    const long left = 1000 - MillisecondsSince(start);
    if (left <= 0) return ETIMEDOUT;
    pollfd watch{fd_, POLLOUT, 0};
    if (poll(&watch, 1, static_cast<int>(left)) < 0 && errno != EINTR) return errno;
  }
  sent_ = Now();
  return 0;
}

ssize_t SerialPort::Receive(std::span<std::uint8_t> into, int within_ms) {
  for (;;) {
    // The clock first: a port that never stops sending ends the wait too.
    const long left = within_ms - MillisecondsSince(sent_);
    if (left <= 0) return 0;
    const ssize_t got = read(fd_, into.data(), into.size());
    if (got > 0) return got;
    if (got < 0 && errno != EAGAIN && errno != EINTR) return -1;
    pollfd watch{fd_, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left));
    if (ready < 0) return -1;  // EINTR: the caller decides whether to go on
    // Hung up, or gone: nothing more will come.
    if (ready > 0 && (watch.revents & POLLIN) == 0) {
      errno = EIO;
      return -1;
    }
  }
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  // The probe's own bytes may leave, for a while: tcdrain, and TCSADRAIN,
  // would wait without end on a line that flow control holds. Output is
  // never dropped, since what waits there may be another program's; only
  // input the probe did not read is.
  const timespec start = Now();
  int queued = 0;
  while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && MillisecondsSince(start) < kDrainMs) {
    (void)poll(nullptr, 0, 10);
  }
  (void)tcflush(fd_, TCIFLUSH);
  if (has_lines_) (void)ioctl(fd_, TIOCMSET, &saved_lines_);
  (void)tcsetattr(fd_, TCSANOW, &saved_);
  close(fd_);
  fd_ = -1;
  if (!lock_.empty()) (void)unlink(lock_.c_str());
  lock_.clear();
}

// --- The platform's serial calls -------------------------------------------------

SerialOpening PosixPlatform::OpenSerial(ComPort port, SerialHandle& handle) {
  const char* const device = port == ComPort::kCom1 ? options_.serial.com1 : options_.serial.com2;
  const PortOpening outcome = serial_.Open(
      device, options_.serial,
      options_.own_signals ? +[] { return RecordedSignalStatus() != 0; } : +[] { return false; });
  if (outcome == PortOpening::kOpened) handle = SerialHandle{0};
  SerialOpening opening;
  opening.outcome = outcome;
  opening.device.Assign(device);
  return opening;
}

Fault PosixPlatform::SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) {
  if (handle.value != 0 || !serial_.is_open()) return Fault::kFailed;
  // An interrupt that cut the line's settling short: nothing is sent.
  if (InterruptStatus() != 0) return Fault::kInterrupted;
  const int failure = serial_.Send(bytes);
  return failure == 0 ? Fault::kNone : FaultOf(failure, Fault::kWriteFailed);
}

Fault PosixPlatform::ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into,
                                   std::uint16_t within_ms, std::size_t& got) {
  if (handle.value != 0 || !serial_.is_open()) return Fault::kFailed;
  for (;;) {
    const ssize_t taken = serial_.Receive(into, within_ms);
    if (taken >= 0) {
      got = static_cast<std::size_t>(taken);
      return Fault::kNone;
    }
    if (errno != EINTR) return FaultOf(errno, Fault::kReadFailed);
    // A signal cut the wait short: one that ends the program stops it.
    if (InterruptStatus() != 0) return Fault::kInterrupted;
  }
}

void PosixPlatform::CloseSerial(SerialHandle handle) {
  if (handle.value == 0) serial_.Close();
}

}  // namespace vorla::posix
