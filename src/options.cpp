// The command line's options and the usage made from them.
#include "options.hpp"

namespace vorla {
namespace {

// What the program does and how it ends: the usage before the options.
constexpr std::string_view kAbout[] = {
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
};

// The options' paragraphs of the usage; --version is told with --help.
constexpr std::string_view kHelpUsage[] = {
    "Linux: vorlaset --help (-h) shows this text, --version the version.",
    "DOS and Windows: VORLASET /? shows this text.",
};
constexpr std::string_view kDetectUsage[] = {
    "vorlaset --detect (DOS and Windows: VORLASET /D) asks nothing and touches",
    "no file: it sends AT and a carriage return at 2400 bit/s to COM1 and COM2",
    "(Linux: /dev/ttyS0, /dev/ttyS1), says on a line each whether a modem",
    "answered, and gives each port back as it was; exit status 0.",
};

constexpr Option kOptions[] = {
    {Request::kHelp, "--help", "-h", "/?", kHelpUsage},
    {Request::kVersion, "--version", "", "", {}},
    {Request::kDetect, "--detect", "", "/D", kDetectUsage},
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// DOS and Windows take switches in either case.
bool SameSwitch(std::string_view typed, std::string_view option) {
  if (typed.size() != option.size()) return false;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (Upper(typed[i]) != Upper(option[i])) return false;
  }
  return true;
}

// What one option asks for; kUnknownOption for none of the system's. No
// option is "", so an empty word is none.
Request RequestOfOption(OptionStyle style, std::string_view typed) {
  for (const Option& option : kOptions) {
    const bool same = style == OptionStyle::kPosix
                          ? !typed.empty() && (typed == option.posix || typed == option.posix_short)
                          : SameSwitch(typed, option.dos);
    if (same) return option.request;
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

}  // namespace

std::span<const Option> Options() { return kOptions; }

bool UsageLine(std::size_t index, std::string_view& line) {
  std::span<const std::string_view> paragraph = kAbout;
  const Option* next = kOptions;
  for (;;) {
    if (index < paragraph.size()) {
      line = paragraph[index];
      return true;
    }
    index -= paragraph.size();
    if (next == std::end(kOptions)) return false;
    paragraph = (next++)->usage;
    // A blank line before each paragraph.
    if (!paragraph.empty() && index-- == 0) {
      line = {};
      return true;
    }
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

}  // namespace vorla
