// The serial ports on Windows: \\.\COM1 and \\.\COM2 opened exclusively, as
// Windows opens a COM port, their DCB and timeouts saved and put back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace vorla::windows {

// The one port the probe has open at a time.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Opens and sets the port; the line's settle time ends early once
  // `stop` says so (an interrupt).
  PortOpening Open(ComPort port, bool (*stop)());
  Fault Send(std::span<const std::uint8_t> bytes);
  // Bytes taken: 0 once `within_ms` after the last Send have passed;
  // `stop` is asked between short waits whether to give up.
  Fault Receive(std::span<std::uint8_t> into, std::uint16_t within_ms, bool (*stop)(),
                std::size_t& got);
  // The probe's own bytes given a while to leave, input not read purged;
  // the DCB and timeouts put back; closed.
  void Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB saved_{};
  COMMTIMEOUTS saved_timeouts_{};
  ULONGLONG sent_ = 0;  // GetTickCount64 when the last Send ended
};

}  // namespace vorla::windows
