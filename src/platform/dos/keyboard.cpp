// The keyboard on DOS: keys by direct console input. Ctrl+C and
// Ctrl+Break at the question end the run (interrupts.cpp).
#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"
#include "platform/dos/interrupts.hpp"

namespace vorla::dos {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;

}  // namespace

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

}  // namespace vorla::dos
