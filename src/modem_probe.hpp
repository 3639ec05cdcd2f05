// The modem probe: which of COM1 and COM2 a modem answers on. It sends "AT"
// and a carriage return to each port and listens for a second; the port is
// given back as it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/serial_ports.hpp"

namespace vorla {

// What the probe found on one port.
enum class Finding : std::uint8_t {
  kModem,         // "a modem answered"
  kNoAnswer,      // "no answer"
  kNoSuchPort,    // "no such port"
  kInUse,         // "in use by another program"
  kAccessDenied,  // "access denied"
};

// The words of a finding, as they follow the port's name.
std::string_view WordsOf(Finding finding);

// The one command the probe sends: "AT" and a carriage return.
inline constexpr std::string_view kProbeCommand = "AT\r";
// How long a modem has to answer, from the end of the command.
inline constexpr std::uint16_t kAnswerWithinMs = 1000;

// The most bytes a port may send before the wait is over whatever the
// clock says. At 2400 bit/s 8N1 a line carries 240 bytes a second, so a
// second's answer is at most 240 bytes; four times that leaves room for a
// port the system runs faster. A port that sends more without an answer
// (a UART with nothing behind it reads FFh for ever; a terminal written
// without end) has no modem that answers: the probe ends even where a
// backend's clock would let the bytes go on.
inline constexpr std::size_t kMostAnswerBytes =
    static_cast<std::size_t>(4UL * (2400UL / 10UL) * kAnswerWithinMs / 1000UL);

// Reads what a port sends back, a byte at a time, and tells whether a
// modem answered: a line that is "OK", or the "0" of a modem set to
// numeric results, ended by a carriage return or a line feed. The modem's
// echo of the command, and any other line, is passed over.
class AnswerReader {
 public:
  // Takes the next byte; true once a modem has answered.
  bool Take(std::uint8_t byte);
  bool answered() const { return answered_; }

 private:
  static constexpr std::size_t kLongest = 2;  // "OK"
  char line_[kLongest] = {};
  std::size_t size_ = 0;  // kLongest + 1: longer than any answer
  bool answered_ = false;
};

// Probes one port: opened, "AT\r" sent, a second to answer, put back and
// closed. `device` is given the system's own name for the port, or none.
// kNoAnswer too when an interrupt cut the wait short.
Finding ProbePort(SerialPorts& ports, ComPort port, NameText& device);

// The whole probe: COM1, then COM2, a line each on standard output, such
// as "COM1: a modem answered" or "COM1 (/dev/ttyS0): no answer". From its
// start an interrupt is recorded (BeginWork), and stops the probe between
// ports or in a wait, the port given back first: kInterrupted. Otherwise
// kNone, or why a line could not be written.
Fault DetectModems(Process& process, SerialPorts& ports, Console& console);

}  // namespace vorla
