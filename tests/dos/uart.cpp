// UART: shows the registers of the UARTs of COM1 and COM2, a line each:
// the address the BIOS lists, IER, LCR, MCR, the divisor latch (DLL, DLM)
// and the FIFO bits of IIR; "-" for a port the BIOS lists none for.
// UART /SET: first sets both to settings no probe would leave: 9600 bit/s,
// 7 data bits, even parity, 2 stop bits, OUT2, the line-status interrupt
// enabled, the FIFOs on.
// UART /COM2=03E8: first lists another address for COM1 or COM2 in the
// BIOS data area, as a BIOS does for a port switched off or taken out
// while it still has it in its table.
//
// The DOSBox tests show them before and after a modem probe: the probe must
// give each port back as it found it.
#include <initializer_list>

#include "platform/dos/dos_calls.hpp"

namespace {

using vorla::dos::Int21;
using vorla::dos::Offset;
using vorla::dos::OwnSegment;
using vorla::dos::PeekByte;
using vorla::dos::PeekWord;
using vorla::dos::PokeWord;
using vorla::dos::PortIn;
using vorla::dos::PortOut;
using vorla::dos::Regs;
using vorla::dos::WithoutInterrupts;

void Say(const char* text, unsigned length) {
  Regs r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(length);
  r.dx = Offset(text);
  Int21(r);
}

void SayHex(std::uint16_t value, unsigned digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  char text[5];
  for (unsigned i = 0; i < digits; ++i)
    text[i] = kDigits[value >> (4 * (digits - 1 - i)) & 15];
  text[digits] = ' ';
  Say(text, digits + 1);
}

void Set(std::uint16_t base) {
  WithoutInterrupts([base] {
    PortOut(base + 3, 0x80);
    PortOut(base + 0, 12);  // 115,200 / 9,600
    PortOut(base + 1, 0);
    PortOut(base + 3, 0x1E);  // 7 data bits, even parity, 2 stop bits
    PortOut(base + 1, 0x04);  // the line-status interrupt
    PortOut(base + 2, 0xC7);  // FIFOs on, emptied, 14 bytes
    PortOut(base + 4, 0x08);  // OUT2; DTR and RTS down
  });
}

void Show(std::uint16_t base) {
  std::uint8_t ier = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0, iir = 0;
  WithoutInterrupts([&] {
    lcr = PortIn(base + 3);
    PortOut(base + 3, lcr & 0x7F);
    ier = PortIn(base + 1);
    iir = PortIn(base + 2) & 0xC0;
    mcr = PortIn(base + 4);
    PortOut(base + 3, lcr | 0x80);
    dll = PortIn(base + 0);
    dlm = PortIn(base + 1);
    PortOut(base + 3, lcr);
  });
  for (const std::uint8_t value : {ier, lcr, mcr, dll, dlm, iir})
    SayHex(value, 2);
}

// The address after "=" in the command tail, four hex digits, put in the
// BIOS's table at the port named before it; false for another tail.
bool List(std::uint16_t psp) {
  constexpr std::uint16_t kTail = 0x81;
  if (PeekByte(psp, 0x80) < 11 || PeekByte(psp, kTail + 6) != '=') return false;
  std::uint16_t address = 0;
  for (std::uint16_t i = 0; i < 4; ++i) {
    const char digit = static_cast<char>(PeekByte(psp, kTail + 7 + i));
    address =
        static_cast<std::uint16_t>(address << 4 | (digit <= '9' ? digit - '0' : digit - 'A' + 10));
  }
  PokeWord(0x40, static_cast<std::uint16_t>((PeekByte(psp, kTail + 5) - '1') * 2), address);
  return true;
}

}  // namespace

int main() {
  const std::uint16_t psp = OwnSegment();
  const bool set = PeekByte(psp, 0x80) > 0 && !List(psp);
  for (const std::uint16_t at : {std::uint16_t{0}, std::uint16_t{2}}) {
    const std::uint16_t base = PeekWord(0x40, at);
    if (base == 0) {
      Say("-\r\n", 3);
      continue;
    }
    if (set) Set(base);
    SayHex(base, 4);
    Show(base);
    Say("\r\n", 2);
  }
  return 0;
}
