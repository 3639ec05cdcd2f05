// The serial ports on POSIX, for the modem probe: a terminal device opened
// without becoming the controlling terminal and without waiting for a
// carrier, its termios and modem lines saved and put back, and the ways
// another program shows that it holds the port: a session that has it as
// its terminal, a process that has it open, a UUCP lock file, an exclusive
// open, a lock on the device, the system console.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::posix {

// Where the ports and their locks are: COM1 and COM2 are the first two
// serial ports, /dev/ttyS0 and /dev/ttyS1, as Linux and dosemu number them.
struct SerialPaths {
  const char* com1 = "/dev/ttyS0";
  const char* com2 = "/dev/ttyS1";
  const char* lock_directory = "/var/lock";  // UUCP's LCK..<device> files
  const char* consoles = "/proc/consoles";   // the devices the system console writes to
  const char* processes = "/proc";           // <pid>/stat and <pid>/fd of every process
};

// Whether the text of /proc/consoles lists the device `device` (major:minor
// in each line's last word).
bool ListsConsole(std::string_view consoles, dev_t device);

// Whether the text of a /proc/<pid>/stat names `device` as the process's
// controlling terminal (tty_nr, the seventh field, counted after the ")"
// that ends the command's name, which may hold spaces and parentheses).
bool StatNamesTerminal(std::string_view stat, dev_t device);

// Whether the text of /proc/tty/drivers lists `device` as a terminal (a
// major number and a minor or a range of minors in each line).
bool ListsTerminal(std::string_view drivers, dev_t device);

// Whether `device` is the controlling terminal of any process, or is a
// terminal held open by any process but this one, as far as this user may
// see into `processes` (/proc); what cannot be read is passed over.
bool HeldByAnotherProcess(dev_t device, const char* processes);

// The process a UUCP lock file names: ten ASCII digits and a line end
// (HDB), or a binary int (older UUCP); 0 when the bytes say none.
pid_t PidOfLock(std::span<const char> bytes);

// The one port the probe has open at a time.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Opens `device` as Platform::OpenSerial says, unless another program
  // holds it; locks it for UUCP programs meanwhile, in `lock_directory`.
  // The line's settle time ends early once `stop` says so (an interrupt).
  PortOpening Open(const char* device, const SerialPaths& paths, bool (*stop)());
  // 0, or the errno of the failure.
  int Send(std::span<const std::uint8_t> bytes);
  // Bytes taken (0: `within_ms` after the last Send has passed), or -1 and
  // errno; EINTR when a signal cut the wait short, which may go on.
  ssize_t Receive(std::span<std::uint8_t> into, int within_ms);
  // The probe's own bytes given a while to leave, input not read dropped;
  // settings and modem lines back as Open found them; closed; unlocked.
  void Close();

 private:
  PortOpening TakeLock(const char* device, const SerialPaths& paths);
  PortOpening SetForProbe(bool (*stop)());

  int fd_ = -1;
  termios saved_{};
  bool has_lines_ = false;  // a pseudo-terminal has no modem lines
  int saved_lines_ = 0;
  std::string lock_;  // the lock file this program made; empty for none
  timespec sent_{};
};

}  // namespace vorla::posix
