// ERRTO [/M:KB] FILE PROGRAM [ARGUMENTS]: runs PROGRAM with its error
// output (handle 2) in FILE, created anew, and ends with PROGRAM's exit
// code. Standard input and output stay as ERRTO got them. The DOSBox tests
// need it: DOSBox's command processor redirects handles 0 and 1 only.
//
// With /M:KB, ERRTO first takes memory for itself until the largest free
// block, which DOS gives the program, is KB kilobytes: the program then
// runs as on a machine with only that much free.
#include "platform/dos/dos_calls.hpp"

namespace {

using vorla::dos::Int21;
using vorla::dos::Low;
using vorla::dos::Offset;
using vorla::dos::OwnSegment;
using vorla::dos::PeekByte;
using vorla::dos::Regs;

constexpr int kFailed = 255;
constexpr std::uint16_t kParagraphsPerKb = 1024 / 16;

// The command tail, copied out of the PSP, and a cursor over it.
struct Tail {
  char text[128] = {};
  unsigned length = 0;
  unsigned at = 0;

  void SkipBlanks() {
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
      ++at;
  }
  // The next word, NUL-terminated in place; empty at the end.
  const char* Word() {
    SkipBlanks();
    const unsigned start = at;
    while (at < length && text[at] != ' ' && text[at] != '\t')
      ++at;
    if (at < length) text[at++] = '\0';
    return text + start;
  }
};

// The number after "/M:" in `word`, or 0 when `word` is not that option.
std::uint16_t MemoryOption(const char* word) {
  if (word[0] != '/' || (word[1] != 'M' && word[1] != 'm') || word[2] != ':') return 0;
  std::uint16_t kilobytes = 0;
  for (const char* digit = word + 3; *digit >= '0' && *digit <= '9'; ++digit) {
    kilobytes = static_cast<std::uint16_t>(kilobytes * 10 + (*digit - '0'));
  }
  return kilobytes;
}

// The largest block DOS could give now, in paragraphs.
std::uint16_t LargestFree() {
  Regs ask;
  ask.ax = 0x4800;
  ask.bx = 0xFFFF;  // more than there is: DOS says how much there is
  Int21(ask);
  return ask.bx;
}

// Leaves `kilobytes` as the largest free block: a block of the rest is
// taken from its start, and kept until ERRTO ends.
bool LeaveFree(std::uint16_t kilobytes) {
  const std::uint16_t wanted = static_cast<std::uint16_t>(kilobytes * kParagraphsPerKb);
  const std::uint16_t largest = LargestFree();
  if (largest < wanted) return false;
  if (largest > wanted) {
    Regs take;
    take.ax = 0x4800;
    take.bx = static_cast<std::uint16_t>(largest - wanted - 1);  // and one for the rest's header
    Int21(take);
    if (take.carry) return false;
  }
  return LargestFree() == wanted;
}

void Say(const char* text) {
  unsigned length = 0;
  while (text[length] != '\0')
    ++length;
  Regs r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(length);
  r.dx = Offset(text);
  Int21(r);
}

}  // namespace

int main() {
  const std::uint16_t psp = OwnSegment();
  Tail tail;
  tail.length = PeekByte(psp, 0x80);
  if (tail.length > 126) tail.length = 126;
  for (unsigned i = 0; i < tail.length; ++i) {
    tail.text[i] = static_cast<char>(PeekByte(psp, static_cast<std::uint16_t>(0x81 + i)));
  }
  tail.text[tail.length] = '\0';
  const char* file = tail.Word();
  const std::uint16_t kilobytes = MemoryOption(file);
  if (kilobytes != 0) file = tail.Word();
  const char* program = tail.Word();
  if (*file == '\0' || *program == '\0') {
    Say("usage: ERRTO [/M:KB] FILE PROGRAM [ARGUMENTS]\r\n");
    return kFailed;
  }

  Regs create;
  create.ax = 0x3C00;  // create or empty, plain attributes
  create.dx = Offset(file);
  Int21(create);
  if (create.carry) {
    Say("ERRTO: cannot create the file\r\n");
    return kFailed;
  }
  Regs duplicate;
  duplicate.ax = 0x4600;  // handle 2 becomes the file
  duplicate.bx = create.ax;
  duplicate.cx = 2;
  Int21(duplicate);
  Regs close;
  close.ax = 0x3E00;
  close.bx = create.ax;
  Int21(close);

  // The program's tail: a blank, as a command processor leaves it, and the
  // rest of ours.
  std::uint8_t child_tail[128];
  unsigned length = 0;
  if (tail.at < tail.length) child_tail[1 + length++] = ' ';
  for (unsigned i = tail.at; i < tail.length; ++i) {
    child_tail[1 + length++] = static_cast<std::uint8_t>(tail.text[i]);
  }
  child_tail[0] = static_cast<std::uint8_t>(length);
  child_tail[1 + length] = '\r';

  if (kilobytes != 0 && !LeaveFree(kilobytes)) {
    Say("ERRTO: cannot leave exactly that much memory free\r\n");
    return kFailed;
  }
  const std::uint16_t block[7] = {0, Offset(child_tail), psp, 0x5C, psp, 0x6C, psp};
  if (vorla_dos_exec(program, block) != 0) {
    Say("ERRTO: cannot run the program\r\n");
    return kFailed;
  }
  Regs code;
  code.ax = 0x4D00;  // the program's exit code in AL
  Int21(code);
  return Low(code.ax);
}
