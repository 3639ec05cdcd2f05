// What the DOS platform keeps of its own: the version of DOS, asked once;
// and the serial calls, over serial.cpp.
#include "platform/dos/dos_platform.hpp"

#include "platform/dos/dos_calls.hpp"

namespace vorla::dos {

std::uint8_t DosPlatform::DosMajor() {
  if (dos_major_ == 0) {
    const std::uint8_t major = Low(Dos(0x3000).ax);
    dos_major_ = major == 0 ? 1 : major;  // DOS 1 answers 0
  }
  return dos_major_;
}

SerialOpening DosPlatform::OpenSerial(ComPort port, SerialHandle& handle) {
  const PortOpening outcome = uart_.Open(port);
  if (outcome == PortOpening::kOpened) handle = SerialHandle{0};
  return SerialOpening{outcome, {}};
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
