#include "platform/dos/serial.hpp"

#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"

namespace vorla::dos {
namespace {

// The BIOS data area: the ports' addresses, and the timer's tick count,
// 18.2 ticks a second, which goes back to 0 at midnight.
constexpr std::uint16_t kBiosSegment = 0x40;
constexpr std::uint16_t kTicksAt = 0x6C;
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

// UART registers, by their offset from the port's address.
constexpr std::uint16_t kData = 0;         // RBR, THR; DLL with DLAB set
constexpr std::uint16_t kInterrupts = 1;   // IER; DLM with DLAB set
constexpr std::uint16_t kIdentity = 2;     // IIR when read, FCR when written
constexpr std::uint16_t kLine = 3;         // LCR
constexpr std::uint16_t kModem = 4;        // MCR
constexpr std::uint16_t kStatus = 5;       // LSR
constexpr std::uint16_t kModemStatus = 6;  // MSR

constexpr std::uint8_t kDivisorLatch = 0x80;  // LCR: DLAB
constexpr std::uint8_t kNoDivisorLatch = 0x7F;
constexpr std::uint8_t kEightNoneOne = 0x03;     // LCR: 8 data bits, no parity, 1 stop bit
constexpr std::uint8_t kDtr = 0x01;              // MCR
constexpr std::uint8_t kLoop = 0x10;             // MCR: loopback
constexpr std::uint8_t kOutputs = 0x0F;          // MCR: DTR, RTS, OUT1, OUT2
constexpr std::uint8_t kInputs = 0xF0;           // MSR: CTS, DSR, RI, DCD
constexpr std::uint8_t kReceived = 0x01;         // LSR: a byte is waiting
constexpr std::uint8_t kTransmitterFree = 0x20;  // LSR: THR is empty
constexpr std::uint8_t kFifosOn = 0xC0;          // IIR: both bits with the FIFOs enabled
// FCR: FIFOs on, both emptied, the receive interrupt at 14 bytes, as DOS
// communication programs set them. FCR cannot be read back: the trigger
// level found is not known.
constexpr std::uint8_t kFifoEnable = 0xC7;
// 115,200 / 2,400.
constexpr std::uint8_t kDivisor2400 = 48;

std::uint32_t Ticks() {
  std::uint32_t ticks = 0;
  // Both words of one count: the timer's interrupt may change them.
  WithoutInterrupts([&ticks] {
    ticks = PeekWord(kBiosSegment, kTicksAt) |
            static_cast<std::uint32_t>(PeekWord(kBiosSegment, kTicksAt + 2)) << 16;
  });
  return ticks;
}

// Ticks since `then`, across midnight.
std::uint32_t TicksSince(std::uint32_t then) {
  const std::uint32_t now = Ticks();
  return now >= then ? now - then : now + kTicksPerDay - then;
}

// At least `ms`: a tick is 54.9 ms, and the first one may come at once.
std::uint32_t TicksFor(std::uint16_t ms) { return ms / 54u + 2; }

// Whether a UART answers at `base`, told as programs of the 8250's time
// told it: in loopback mode the modem status inputs mirror the modem
// control outputs, so CTS, DSR, RI and DCD read as DTR, RTS, OUT1 and OUT2
// were set, first all off, then all on. An address with nothing behind it
// reads FFh from every register. With the UART's interrupts off; MCR is
// put back.
bool IsUart(std::uint16_t base, std::uint8_t mcr) {
  PortOut(base + kModem, kLoop);
  const bool off = (PortIn(base + kModemStatus) & kInputs) == 0;
  PortOut(base + kModem, kLoop | kOutputs);
  const bool on = (PortIn(base + kModemStatus) & kInputs) == kInputs;
  PortOut(base + kModem, mcr);
  return off && on;
}

}  // namespace

PortOpening Uart::Open(ComPort port) {
  Close();
  const std::uint16_t base = PeekWord(kBiosSegment, port == ComPort::kCom1 ? 0 : 2);
  if (base == 0) return PortOpening::kNoSuchPort;
  bool found = false;
  WithoutInterrupts([this, base, &found] {
    lcr_ = PortIn(base + kLine);
    PortOut(base + kLine, lcr_ & kNoDivisorLatch);
    ier_ = PortIn(base + kInterrupts);
    fifo_ = (PortIn(base + kIdentity) & kFifosOn) == kFifosOn;
    mcr_ = PortIn(base + kModem);
    PortOut(base + kInterrupts, 0);  // the probe polls: no interrupt of the UART's
    found = IsUart(base, mcr_);
    if (!found) {
      PortOut(base + kInterrupts, ier_);
      PortOut(base + kLine, lcr_);
      return;
    }
    PortOut(base + kLine, kDivisorLatch);
    dll_ = PortIn(base + kData);
    dlm_ = PortIn(base + kInterrupts);
    PortOut(base + kData, kDivisor2400);
    PortOut(base + kInterrupts, 0);
    PortOut(base + kLine, kEightNoneOne);
    PortOut(base + kIdentity, 0);  // FIFOs off: a byte at a time
    PortOut(base + kModem, static_cast<std::uint8_t>((mcr_ & ~kLoop) | kDtr));
  });
  // The BIOS lists the address, but no UART is there (a port switched off
  // or taken out).
  if (!found) return PortOpening::kNoSuchPort;
  base_ = base;
  // The line settles with DTR up before the command.
  sent_ = Ticks();
  while (TicksSince(sent_) < TicksFor(kLineSettleMs)) {
  }
  // What waited from before is no answer.
  for (int i = 0; i < 16 && (PortIn(base_ + kStatus) & kReceived) != 0; ++i)
    (void)PortIn(base_ + kData);
  sent_ = Ticks();
  return PortOpening::kOpened;
}

Fault Uart::Send(std::span<const std::uint8_t> bytes) {
  const std::uint32_t start = Ticks();
  for (const std::uint8_t byte : bytes) {
    while ((PortIn(base_ + kStatus) & kTransmitterFree) == 0) {
      if (TicksSince(start) >= TicksFor(1000)) return Fault::kWriteFailed;
    }
    PortOut(base_ + kData, byte);
  }
  sent_ = Ticks();
  return Fault::kNone;
}

std::size_t Uart::Receive(std::span<std::uint8_t> into, std::uint16_t within_ms) {
  // The deadline holds whatever arrives: a port that never stops sending
  // (an address that reads FFh says a byte always waits) ends on time too.
  do {
    if (TicksSince(sent_) >= TicksFor(within_ms)) return 0;
  } while ((PortIn(base_ + kStatus) & kReceived) == 0);
  std::size_t got = 0;
  while (got < into.size() && (PortIn(base_ + kStatus) & kReceived) != 0)
    into[got++] = PortIn(base_ + kData);
  return got;
}

void Uart::Close() {
  if (base_ == 0) return;
  const std::uint16_t base = base_;
  WithoutInterrupts([this, base] {
    PortOut(base + kModem, mcr_);
    PortOut(base + kIdentity, fifo_ ? kFifoEnable : 0);
    PortOut(base + kLine, kDivisorLatch);
    PortOut(base + kData, dll_);
    PortOut(base + kInterrupts, dlm_);
    PortOut(base + kLine, lcr_ & kNoDivisorLatch);
    PortOut(base + kInterrupts, ier_);
    PortOut(base + kLine, lcr_);
  });
  base_ = 0;
}

// --- The platform's serial calls -------------------------------------------------

SerialOpening DosPlatform::OpenSerial(ComPort port, SerialHandle& handle) {
  const PortOpening outcome = uart_.Open(port);
  if (outcome == PortOpening::kOpened) handle = SerialHandle{0};
  SerialOpening opening;
  opening.outcome = outcome;
  return opening;
}

// One port at a time: the handle says nothing more.
Fault DosPlatform::SendSerial(SerialHandle, std::span<const std::uint8_t> bytes) {
  return uart_.Send(bytes);
}

Fault DosPlatform::ReceiveSerial(SerialHandle, std::span<std::uint8_t> into,
                                 std::uint16_t within_ms, std::size_t& got) {
  got = uart_.Receive(into, within_ms);
  return Fault::kNone;
}

void DosPlatform::CloseSerial(SerialHandle) { uart_.Close(); }

}  // namespace vorla::dos
