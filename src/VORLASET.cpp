// The program's entry and its whole dialogue with the user.
#include "VORLASET.hpp"

#include "companion_patch.hpp"
#include "message.hpp"
#include "modem_probe.hpp"
#include "user_texts.hpp"

namespace vorla {
namespace {

// Follows "Usage: " and the command's name.
constexpr std::string_view kUsage[] = {
    "Sets which serial port, COM1 or COM2, handles the modem for the program",
    "VORLA.EXE. Run it in the directory that holds VORLA.EXE: it asks for the",
    "port (press 1 or 2; Ctrl+C ends the question, every other key is ignored),",
    "renames VORLA.EXE to VORLA._BK, the backup, which it only ever reads, and",
    "writes a new VORLA.EXE with the port's name in place. A later run rebuilds",
    "VORLA.EXE from that backup with the port chosen then, unless VORLA.EXE was",
    "changed since.",
    "",
    "Exit status: 0 done; 1 not done, one line on standard error saying why,",
    "the files as they were; 2 the input ended before 1 or 2 was pressed;",
    "3 an option it does not know, nothing done; ended by an interrupt,",
    "nothing lost: on Linux by that signal (the shell shows 128 + N, 130 for",
    "Ctrl+C), on DOS 130 (Ctrl+C or Ctrl+Break at the question), on Windows",
    "0xC000013A (Ctrl+C or the console closed).",
    "",
    "Linux: vorlaset --help (-h) shows this text, --version the version.",
    "DOS and Windows: VORLASET /? shows this text.",
    "",
    "vorlaset --detect (DOS and Windows: VORLASET /D) asks nothing and touches",
    "no file: it sends AT and a carriage return at 2400 bit/s to COM1 and COM2",
    "(Linux: /dev/ttyS0, /dev/ttyS1), says on a line each whether a modem",
    "answered, and gives each port back as it was; exit status 0.",
};

// The options each system's users write, and what they ask for.
struct Option {
  std::string_view word;
  OptionStyle style;
  Request request;
};
constexpr Option kOptions[] = {
    {"--help", OptionStyle::kPosix, Request::kHelp},
    {"-h", OptionStyle::kPosix, Request::kHelp},
    {"--version", OptionStyle::kPosix, Request::kVersion},
    {"--detect", OptionStyle::kPosix, Request::kDetect},
    {"/?", OptionStyle::kDos, Request::kHelp},
    {"/D", OptionStyle::kDos, Request::kDetect},
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// DOS and Windows take switches in either case.
bool SameOption(OptionStyle style, std::string_view typed, std::string_view option) {
  if (style == OptionStyle::kPosix) return typed == option;
  if (typed.size() != option.size()) return false;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (Upper(typed[i]) != Upper(option[i])) return false;
  }
  return true;
}

// What one option asks for; kUnknownOption for none of the system's.
Request RequestOfOption(OptionStyle style, std::string_view typed) {
  for (const Option& option : kOptions) {
    if (option.style == style && SameOption(style, typed, option.word)) return option.request;
  }
  return Request::kUnknownOption;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls `each` with every piece of a DOS or Windows word: the text between
// blanks, cut again before each "/".
template <typename Each>
void ForEachPiece(std::string_view word, Each each) {
  std::size_t at = 0;
  while (at < word.size()) {
    if (IsBlank(word[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at++;
    while (at < word.size() && !IsBlank(word[at]) && word[at] != '/')
      ++at;
    each(word.substr(start, at - start));
  }
}

// Why a word of the command line is refused, and where to look.
std::string_view WhyRefused(OptionStyle style, std::string_view word) {
  if (style == OptionStyle::kPosix) return kUnknownOption;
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
  for (const std::string_view line : kUsage) {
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

Request RequestOf(const CommandLine& command_line, std::string_view& unknown) {
  const OptionStyle style = command_line.style;
  Request asked = Request::kRun;
  bool refused = false;
  bool help = false;
  const auto take = [&](std::string_view typed) {
    const Request request = RequestOfOption(style, typed);
    if (request == Request::kUnknownOption) {
      if (!refused) unknown = typed;
      refused = true;
    } else if (request == Request::kHelp && style == OptionStyle::kDos) {
      help = true;
    } else if (asked == Request::kRun) {
      asked = request;
    }
  };
  for (const std::string_view word : command_line.words) {
    if (style == OptionStyle::kPosix) {
      take(word);
    } else {
      ForEachPiece(word, take);
    }
  }
  if (help) return Request::kHelp;
  return refused ? Request::kUnknownOption : asked;
}

Request RequestOf(const CommandLine& command_line) {
  std::string_view unknown;
  return RequestOf(command_line, unknown);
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
      if (const Fault fault = platform.PrintLine(Message(name, kVersion).view());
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
