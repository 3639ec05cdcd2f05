// The command line: the options each system's users write, what each asks
// for, and the usage, which is made from the same table. To add an option,
// see doc/architecture.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorla {

// How a system writes a program's options: POSIX's --help, -h and
// --version, or DOS's and Windows' /?.
enum class OptionStyle : std::uint8_t { kPosix, kDos };

// The words a user typed after the program's name, as the entry gets them,
// and the convention they follow. The program reads them; the platform
// only hands them over.
struct CommandLine {
  std::span<const std::string_view> words;
  OptionStyle style = OptionStyle::kPosix;
};

// What the command line asks of the program: a plain run, the usage, the
// version, the modem probe, or nothing at all, for an option the program
// does not know.
enum class [[nodiscard]] Request : std::uint8_t{kRun, kHelp, kVersion, kDetect, kUnknownOption};

// One thing the command line can ask for, in the words of each system,
// and what the usage says of it.
struct Option {
  Request request;
  // POSIX's long and short words; "" for none.
  std::string_view posix;
  std::string_view posix_short;
  // The DOS and Windows switch, in either case as typed; "" for none.
  std::string_view dos;
  // Its paragraph of the usage, which names its words; empty where another
  // option's paragraph tells of it too.
  std::span<const std::string_view> usage;
};

// Every option of the program, in the order the usage tells of them.
std::span<const Option> Options();

// The lines of the usage after its first ("Usage: " and the program's
// name): what the program does and how it ends, then each option's
// paragraph after a blank line.
std::span<const std::string_view> UsageLines();

// What the words of the command line ask for, in the convention of the
// system. POSIX: each word is one option of the table; any other word is
// an option the program does not know, and the first of them wins over
// the rest. DOS and Windows: the words are split at blanks and before
// each "/"; /? asks for the usage and wins wherever it stands, a switch of
// the table asks for its request, and any other piece is refused, a
// switch it does not know or a word that is no switch ("D", "-D", the "2"
// DOS leaves of "2>"). A refusal wins over every other word but /?;
// `unknown` is then the first piece refused, as typed. Otherwise the first
// option wins.
Request RequestOf(const CommandLine& command_line, std::string_view& unknown);
Request RequestOf(const CommandLine& command_line);

}  // namespace vorla
