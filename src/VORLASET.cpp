// The program's entry and its whole dialogue with the user.
#include "VORLASET.hpp"

#include "companion_patch.hpp"
#include "message.hpp"
#include "modem_probe.hpp"
#include "user_texts.hpp"

namespace vorla {
namespace {

// Why a word of the command line is refused, and where to look.
std::string_view WhyRefused(OptionStyle style, std::string_view word) {
  if (style == OptionStyle::kPosix) return kUnknownPosixOption;
  // A DOS or Windows piece is never empty.
  return word.front() == '/' ? kUnknownSwitch : kNotASwitch;
}

Fault ShowQuestion(Console& console) {
  console.ClearScreen();
  for (const std::string_view line : kScreen) {
    if (const Fault fault = console.PrintLine(line); fault != Fault::kNone) return fault;
  }
  return Fault::kNone;
}

Fault ShowUsage(Console& console, std::string_view name) {
  if (const Fault fault = console.PrintLine(Message("Usage: ", name).view());
      fault != Fault::kNone) {
    return fault;
  }
  for (const std::string_view line : UsageLines()) {
    if (const Fault fault = console.PrintLine(line); fault != Fault::kNone) return fault;
  }
  return Fault::kNone;
}

// The end of a run whose output could not be written: quietly when what
// read it has gone (`vorlaset --help | head -1`), else with a line, as
// other programs say it.
int OutputFailed(Console& console, Fault fault) {
  if (fault != Fault::kPipeClosed) {
    const Message cause = fault == Fault::kWriteFailed
                              ? Message(kWriteError)
                              : Message(kWriteErrorBecause, DescribeFault(fault));
    console.ReportError(kStandardOutput, cause.view());
  }
  return kExitPatchFailed;
}

}  // namespace

std::optional<Port> AskForPort(Keyboard& keyboard, Console& console) {
  for (;;) {
    KeyText key;
    const KeyPoll poll = keyboard.PollKey(key);
    if (poll == KeyPoll::kEnded) return std::nullopt;
    if (poll == KeyPoll::kResumed) {
      // Back from a stop, the screen shows whatever the shell left: the
      // question is drawn again. Should it no longer be written, the key
      // still counts; the screen was there when the run began.
      (void)ShowQuestion(console);
      continue;
    }
    if (poll == KeyPoll::kNone) {
      // Nothing typed yet: sleep until the keyboard has something rather
      // than spin on the poll.
      keyboard.AwaitKey();
      continue;
    }
    // The whole key text must match, so a special key whose sequence holds
    // a digit never counts as that digit.
    if (key.view() == "1") return Port::kCom1;
    if (key.view() == "2") return Port::kCom2;
  }
}

int RunSetup(Platform& platform, const CommandLine& command_line, std::span<std::uint8_t> memory) {
  // The program's name as its user types it: vorlaset on Linux, VORLASET on
  // DOS and Windows.
  const std::string_view name = command_line.style == OptionStyle::kPosix ? kPosixName : kDosName;
  std::string_view unknown;
  switch (RequestOf(command_line, unknown)) {
    case Request::kHelp:
      if (const Fault fault = ShowUsage(platform, name); fault != Fault::kNone) {
        return OutputFailed(platform, fault);
      }
      return kExitSuccess;
    case Request::kVersion:
      if (const Fault fault = platform.PrintLine(Message(name, kOwnVersion).view());
          fault != Fault::kNone) {
        return OutputFailed(platform, fault);
      }
      return kExitSuccess;
    case Request::kDetect:
      if (const Fault fault = DetectModems(platform, platform, platform);
          fault == Fault::kInterrupted) {
        return platform.InterruptStatus();
      } else if (fault != Fault::kNone) {
        return OutputFailed(platform, fault);
      }
      return kExitSuccess;
    case Request::kUnknownOption:
      platform.ReportError(unknown.empty() ? kEmptyWord : unknown,
                           WhyRefused(command_line.style, unknown));
      return kExitUnknownOption;
    case Request::kRun:
      break;
  }

  // A question that cannot be seen is not asked: nothing is touched.
  if (const Fault fault = ShowQuestion(platform); fault != Fault::kNone) {
    return OutputFailed(platform, fault);
  }
  const std::optional<Port> port = AskForPort(platform, platform);
  if (!port) {
    platform.ReportError(kStandardInput, kNoKey);
    return kExitNoAnswer;
  }
  switch (PatchCompanion(platform, *port, memory)) {
    case PatchResult::kDone:
      return kExitSuccess;
    case PatchResult::kFailed:
      return kExitPatchFailed;
    case PatchResult::kInterrupted:
      break;
  }
  return platform.InterruptStatus();
}

}  // namespace vorla
