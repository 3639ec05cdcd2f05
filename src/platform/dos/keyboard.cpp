// The keyboard on DOS: keys by direct console input, Ctrl+C and Ctrl+Break
// at the question, and the break handlers while the work is under way.
#include "platform/dos/bios_keyboard.hpp"
#include "platform/dos/console.hpp"
#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"

namespace vorla::dos {
namespace {

constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kCtrlZ = 0x1A;

// The exit code of a run that Ctrl+C or Ctrl+Break ended at the question:
// 130, as a POSIX shell reports a program that Ctrl+C ended.
constexpr std::uint8_t kInterruptedCode = 130;

// Ctrl+C (any keystroke whose character is 03h) and Ctrl+Break (the empty
// keystroke 0000h the BIOS stores for it).
bool IsBreakKeystroke(std::uint16_t keystroke) {
  return keystroke == 0 || Low(keystroke) == kCtrlC;
}

// Whether the keystroke next in the BIOS keyboard buffer is Ctrl+C or
// Ctrl+Break. Looked at before DOS is asked anything about the keyboard:
// DOSBox drops Ctrl+Break's empty keystroke unseen whenever it tells the
// console's status or device information.
bool BreakKeystrokeWaiting() {
  KeyboardRing ring;
  if (!ring.Find()) return false;
  const std::uint16_t head = ring.Head();
  return head != ring.Tail() && IsBreakKeystroke(ring.At(head));
}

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

// Ctrl+C or Ctrl+Break pressed at the question, and taken as a key: "^C" on
// a line of its own, on the screen whatever the output is redirected to,
// as DOS shows it, and the run ends.
[[noreturn]] void EndAtBreakKey() {
  (void)WriteText(kStdErr, "^C\r\n");  // the errorlevel says it all the same
  EndInterrupted();
}

}  // namespace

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

bool DosPlatform::InputEnded() {
  if (input_ended_) return true;
  if (input_ == Input::kUnknown) {
    const Regs info = Dos(0x4400, kStdIn);
    if (info.carry) {
      input_ended_ = true;  // no standard input at all
      return true;
    }
    if ((info.dx & kIsDevice) == 0) {
      input_ = Input::kFile;
    } else if ((info.dx & kIsNulDevice) != 0) {
      input_ = Input::kNulDevice;
    } else {
      input_ = (info.dx & kIsConsoleInput) != 0 ? Input::kConsole : Input::kDevice;
    }
  }
  if (input_ == Input::kNulDevice) input_ended_ = true;
  if (input_ == Input::kFile) {
    // Input status of a file: AL = 0 once its end is reached.
    const Regs status = Dos(0x4406, kStdIn);
    if (!status.carry && Low(status.ax) == 0) input_ended_ = true;
  }
  return input_ended_;
}

KeyPoll DosPlatform::PollKey(KeyText& key) {
  // Ctrl+C and Ctrl+Break at the keyboard end the run. A DOS that does not
  // act on them hands Ctrl+C over as the byte 03h, and may drop
  // Ctrl+Break's keystroke unseen: the keyboard buffer itself is looked at
  // first (ending the run takes the keystroke out).
  const bool break_waiting = break_typed_ahead_ || BreakKeystrokeWaiting();
  break_typed_ahead_ = false;
  if (InputEnded()) return KeyPoll::kEnded;
  const bool keyboard = input_ == Input::kConsole;
  if (keyboard && break_waiting) EndAtBreakKey();
  // Asking for the input status lets a DOS that acts on Ctrl+C or
  // Ctrl+Break do so while the question waits: it calls the handler
  // TakeBreaks installed. The direct input below would take Ctrl+C as a
  // plain key.
  if (input_ != Input::kFile && Low(Dos(0x0B00).ax) == 0) return KeyPoll::kNone;
  // Direct console input: no wait, no echo, no Ctrl-C check.
  Regs r = Dos(0x0600, 0, 0, 0x00FF);
  if (r.zero) return KeyPoll::kNone;
  const std::uint8_t first = Low(r.ax);
  // In a file, Ctrl-Z ends the text, as for TYPE and COPY; Ctrl+C is a
  // byte like any other there.
  if (first == kCtrlZ && input_ == Input::kFile) {
    input_ended_ = true;
    return KeyPoll::kEnded;
  }
  if (first == kCtrlC && keyboard) EndAtBreakKey();
  key.bytes[0] = static_cast<char>(first);
  key.size = 1;
  // A 0 byte starts an extended key (a function or cursor key): its scan
  // code follows, and both bytes are the one key.
  if (first == 0 && !InputEnded()) {
    r = Dos(0x0600, 0, 0, 0x00FF);
    if (!r.zero) {
      key.bytes[1] = static_cast<char>(Low(r.ax));
      key.size = 2;
      if (key.bytes[1] == 0 && keyboard) EndAtBreakKey();  // Ctrl+Break
    }
  }
  return KeyPoll::kKey;
}

void DosPlatform::AwaitKey() {
  // DOS has no waiting for a key that can be given up on; the program polls.
  // Under multitasking hosts (Windows, OS/2, DOSBox-style emulators) the
  // rest of the time slice is handed back meanwhile.
  if (MajorVersion() >= 3) {
    Regs idle;
    idle.ax = 0x1680;
    Int2F(idle);
  }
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
