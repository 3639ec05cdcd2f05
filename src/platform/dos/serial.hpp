// The serial ports on DOS: the 8250-family UART of COM1 or COM2 at the
// address the BIOS lists, programmed directly with its interrupts off, its
// registers saved and put back, and time told by the BIOS tick count.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace vorla::dos {

// The UART of one port, as long as the probe has it.
class Uart {
 public:
  constexpr Uart() = default;

  bool is_open() const { return base_ != 0; }
  // kNoSuchPort where the BIOS lists no address for the port, or no UART
  // answers at the address it lists. Opened, DTR is up and the line has
  // settled (kLineSettleMs).
  PortOpening Open(ComPort port);
  // kNone, or kWriteFailed when the UART takes no byte for a second.
  Fault Send(std::span<const std::uint8_t> bytes);
  // Bytes taken: 0 once `within_ms` after the last Send have passed, even
  // while bytes keep coming.
  std::size_t Receive(std::span<std::uint8_t> into, std::uint16_t within_ms);
  void Close();

 private:
  std::uint16_t base_ = 0;
  // The registers as found: interrupt enable, line control, modem control,
  // the divisor latch, and whether the FIFOs were on (16550A, from IIR).
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t dll_ = 0;
  std::uint8_t dlm_ = 0;
  bool fifo_ = false;
  std::uint32_t sent_ = 0;  // the BIOS tick count when the last Send ended
};

}  // namespace vorla::dos
