// Interrupts on DOS: Ctrl+C and Ctrl+Break end the run at the question,
// nothing touched; once the work has begun, they and a disk error's
// "Abort" are held off, so that the run always ends by itself.
#include "platform/dos/interrupts.hpp"

#include "platform/dos/bios_keyboard.hpp"
#include "platform/dos/console.hpp"
#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"

namespace vorla::dos {
namespace {

// The exit code of a run that Ctrl+C or Ctrl+Break ended at the question:
// 130, as a POSIX shell reports a program that Ctrl+C ended.
constexpr std::uint8_t kInterruptedCode = 130;

// Ctrl+C (any keystroke whose character is 03h) and Ctrl+Break (the empty
// keystroke 0000h the BIOS stores for it).
bool IsBreakKeystroke(std::uint16_t keystroke) {
  return keystroke == 0 || Low(keystroke) == kCtrlC;
}

}  // namespace

bool BreakKeystrokeWaiting() {
  KeyboardRing ring;
  if (!ring.Find()) return false;
  const std::uint16_t head = ring.Head();
  return head != ring.Tail() && IsBreakKeystroke(ring.At(head));
}

namespace {

// Takes every Ctrl+C and Ctrl+Break out of the BIOS keyboard buffer; the
// other keystrokes stay, in their order, for the next program.
void DropBreakKeystrokes() {
  KeyboardRing ring;
  if (!ring.Find()) return;
  WithoutInterrupts([&ring] {
    const std::uint16_t tail = ring.Tail();
    std::uint16_t kept = ring.Head();
    for (std::uint16_t at = kept; at != tail; at = ring.Next(at)) {
      const std::uint16_t keystroke = ring.At(at);
      if (IsBreakKeystroke(keystroke)) continue;
      PokeWord(KeyboardRing::kSegment, kept, keystroke);
      kept = ring.Next(kept);
    }
    PokeWord(KeyboardRing::kSegment, KeyboardRing::kTailAt, kept);
  });
}

// Ends a run that Ctrl+C or Ctrl+Break stopped at the question, where
// nothing has been touched yet.
[[noreturn]] void EndInterrupted() {
  DropBreakKeystrokes();
  Dos(0x4C00 | kInterruptedCode);
  __builtin_unreachable();
}

}  // namespace

void EndAtBreakKey() {
  (void)WriteText(kStdErr, "^C\r\n");  // the errorlevel says it all the same
  EndInterrupted();
}

// The break handler (int 23h) while the question waits, for a DOS that acts
// on Ctrl+C or Ctrl+Break: DOS has shown "^C" already, and the run ends.
// DOS calls it with the registers of the interrupted call, our stack among
// them; the compiled code wants DS and ES as CS and the upper half of ESP
// clear.
asm(R"(
        .pushsection .text.vorla_end_on_break, "ax", @progbits
vorla_end_on_break:
        cld
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp
        calll   vorla_end_interrupted
        .popsection
)");

extern "C" {
void vorla_end_on_break();
[[noreturn]] void vorla_end_interrupted() { EndInterrupted(); }

// Called by the start-up code once main has returned: a Ctrl+C or
// Ctrl+Break pressed while the work held them off must not reach the next
// program (the command processor would take it for a key of its own).
void vorla_before_exit() { DropBreakKeystrokes(); }
}

void DosPlatform::TakeBreaks() {
  Dos(0x2523, 0, 0, Offset(reinterpret_cast<const void*>(&vorla_end_on_break)));
  break_typed_ahead_ = BreakKeystrokeWaiting();
}

void DosPlatform::BeginWork() {
  // Ctrl-C and Ctrl-Break are ignored from here on, and a disk error fails
  // the call rather than offer "Abort": either would end the program between
  // the rename and the rebuild, with no chance to undo the rename. However
  // long a large companion takes, the run ends by itself and leaves the
  // directory whole. DOS puts both handlers back at exit.
  Dos(0x2523, 0, 0, Offset(reinterpret_cast<const void*>(&vorla_ignore_break)));
  Dos(0x2524, 0, 0, Offset(reinterpret_cast<const void*>(&vorla_fail_critical_error)));
}

// An interrupt never stops the work (see BeginWork).
int DosPlatform::InterruptStatus() { return 0; }

}  // namespace vorla::dos
