// KEYBUF WORD...: puts keystrokes in the BIOS keyboard buffer, as if typed,
// each a hexadecimal word, scan code and ASCII code (2E03 is Ctrl+C, 0000
// Ctrl+Break, 0231 the key 1). KEYBUF /TAKE: takes every keystroke out of
// the buffer and prints them the same way, "-" when there is none. Ends
// with 0, or 1 when the buffer is full or a word is not one.
//
// The DOSBox tests press keys with it at a program that reads the keyboard,
// and see afterwards what it left there for the next one.
#include "platform/dos/bios_keyboard.hpp"

namespace {

using vorla::dos::Int16;
using vorla::dos::Int21;
using vorla::dos::KeyboardRing;
using vorla::dos::Low;
using vorla::dos::Offset;
using vorla::dos::OwnSegment;
using vorla::dos::PeekByte;
using vorla::dos::PokeWord;
using vorla::dos::Regs;
using vorla::dos::WithoutInterrupts;

constexpr int kFailed = 1;

void Say(const char* text, unsigned length) {
  Regs r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(length);
  r.dx = Offset(text);
  Int21(r);
}

void SayWord(std::uint16_t word) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  const char text[5] = {kDigits[word >> 12], kDigits[word >> 8 & 15], kDigits[word >> 4 & 15],
                        kDigits[word & 15], ' '};
  Say(text, sizeof text);
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Take() {
  KeyboardRing ring;
  if (!ring.Find()) return kFailed;
  std::uint16_t words[32];
  unsigned count = 0;
  WithoutInterrupts([&] {
    for (std::uint16_t at = ring.Head(); at != ring.Tail() && count < 32; at = ring.Next(at)) {
      words[count++] = ring.At(at);
    }
    PokeWord(KeyboardRing::kSegment, KeyboardRing::kHeadAt, ring.Tail());
  });
  for (unsigned i = 0; i < count; ++i)
    SayWord(words[i]);
  if (count == 0) Say("-", 1);
  Say("\r\n", 2);
  return 0;
}

}  // namespace

int main() {
  const std::uint16_t psp = OwnSegment();
  const unsigned length = PeekByte(psp, 0x80);
  auto at = [psp](unsigned i) { return PeekByte(psp, static_cast<std::uint16_t>(0x81 + i)); };
  unsigned i = 0;
  while (i < length && at(i) == ' ')
    ++i;
  if (i < length && at(i) == '/') return Take();

  while (i < length) {
    std::uint16_t word = 0;
    unsigned digits = 0;
    for (; i < length && at(i) != ' '; ++i, ++digits) {
      const int digit = HexDigit(at(i));
      if (digit < 0 || digits == 4) return kFailed;
      word = static_cast<std::uint16_t>(word << 4 | digit);
    }
    if (digits > 0) {
      Regs put;
      put.ax = 0x0500;  // store a keystroke: CH scan code, CL ASCII code
      put.cx = word;
      Int16(put);
      if (Low(put.ax) != 0) return kFailed;
    }
    while (i < length && at(i) == ' ')
      ++i;
  }
  return 0;
}
