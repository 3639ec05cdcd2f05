// The command line's options and the usage made from them.
#include "options.hpp"

#include <array>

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

// What the program reads at run time, made from the table when it is
// compiled: each word with its system and request, and the usage's lines
// in one array. The DOS program keeps these and not the table.
struct Word {
  std::string_view text;
  OptionStyle style;
  Request request;
};

constexpr std::size_t CountWords() {
  std::size_t words = 0;
  for (const Option& option : kOptions) {
    for (const std::string_view word : {option.posix, option.posix_short, option.dos})
      if (!word.empty()) ++words;
  }
  return words;
}

constexpr std::array<Word, CountWords()> kWords = [] {
  std::array<Word, CountWords()> words{};
  std::size_t at = 0;
  for (const Option& option : kOptions) {
    if (!option.posix.empty()) words[at++] = {option.posix, OptionStyle::kPosix, option.request};
    if (!option.posix_short.empty())
      words[at++] = {option.posix_short, OptionStyle::kPosix, option.request};
    if (!option.dos.empty()) words[at++] = {option.dos, OptionStyle::kDos, option.request};
  }
  return words;
}();

constexpr std::size_t CountUsageLines() {
  std::size_t lines = std::size(kAbout);
  for (const Option& option : kOptions)
    lines += option.usage.empty() ? 0 : option.usage.size() + 1;
  return lines;
}

// What the program does, then each option's paragraph after a blank line.
constexpr std::array<std::string_view, CountUsageLines()> kUsage = [] {
  std::array<std::string_view, CountUsageLines()> lines{};
  std::size_t at = 0;
  for (const std::string_view line : kAbout)
    lines[at++] = line;
  for (const Option& option : kOptions) {
    if (option.usage.empty()) continue;
    lines[at++] = {};
    for (const std::string_view line : option.usage)
      lines[at++] = line;
  }
  return lines;
}();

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
  for (const Word& word : kWords) {
    if (word.style == style && SameOption(style, typed, word.text)) return word.request;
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

std::span<const std::string_view> UsageLines() { return kUsage; }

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
