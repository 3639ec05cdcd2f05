// The serial ports the modem probe opens, sends its command through and
// reads the answer from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include "platform/fault.hpp"
#include "platform/name_text.hpp"

namespace vorla {

// The two serial ports the program knows: DOS's COM1 and COM2, Windows'
// \\.\COM1 and \\.\COM2, Linux's /dev/ttyS0 and /dev/ttyS1.
enum class ComPort : std::uint8_t { kCom1, kCom2 };

// What became of opening a serial port.
enum class [[nodiscard]] PortOpening : std::uint8_t{
    kOpened,        // open, its settings saved and set for the probe
    kNoSuchPort,    // the system has no such port, or none that can be opened
    kInUse,         // another program holds it (a lock, an exclusive open, a console)
    kAccessDenied,  // this user may not open it
};
struct [[nodiscard]] SerialOpening {
  PortOpening outcome = PortOpening::kNoSuchPort;
  // The system's own name for the port where it is not "COM1" or "COM2"
  // ("/dev/ttyS0"); empty on DOS and Windows. Set whatever the outcome.
  NameText device;
};

// How long a port's lines settle after DTR is raised, before the command.
inline constexpr std::uint16_t kLineSettleMs = 250;

// An open serial port; only the serial calls take one.
struct SerialHandle {
  int value = -1;
};

// COM1 and COM2.
class SerialPorts {
 public:
  // Opens the port and saves its settings (the UART's registers on DOS, the
  // DCB on Windows, termios on POSIX), then sets it to 2400 bit/s, 8 data
  // bits, no parity, one stop bit, no flow control, and raises DTR where
  // the port has the line (a pseudo-terminal has none: no failure), then
  // lets the line settle for kLineSettleMs, since a modem that follows DTR,
  // or a cable that connects on it, misses a command that comes with it.
  // Input that waited from before is dropped. Never waits for a carrier, and
  // never makes the port the program's controlling terminal.
  virtual SerialOpening OpenSerial(ComPort port, SerialHandle& handle) = 0;
  // Sends exactly these bytes; returns once the port has taken them. A
  // backend may say kInterrupted, having sent nothing, when an interrupt
  // is recorded (after BeginWork).
  virtual Fault SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) = 0;
  // Waits until bytes have come in from the port, or until `within_ms`
  // milliseconds have passed since the last SendSerial ended; then takes
  // those that are waiting, at most into.size(). `got` is how many: 0 once
  // the time is up, even while bytes keep coming. kInterrupted when an
  // interrupt is recorded meanwhile (after BeginWork).
  virtual Fault ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into,
                              std::uint16_t within_ms, std::size_t& got) = 0;
  // Gives the bytes sent a short while to leave, drops the input not read
  // (never output: what waits there may be another program's), puts back
  // every setting OpenSerial saved, DTR too, and closes the port.
  virtual void CloseSerial(SerialHandle handle) = 0;

 protected:
  SerialPorts() = default;
  SerialPorts(const SerialPorts&) = default;
  SerialPorts& operator=(const SerialPorts&) = default;
  ~SerialPorts() = default;
};

}  // namespace vorla
