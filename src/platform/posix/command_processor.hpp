// A command processor of the program's own for the one command it runs:
// REN old new. No shell is involved, so no name can become a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorla::posix {

inline constexpr std::string_view kRenameFailedText = "Duplicate file name or file not found";
inline constexpr std::string_view kBadCommandText = "Bad command or file name";

// Carries out `command_line` on the files of directory `dir` and writes
// whatever it has to say, one line each, to `out`. REN (or RENAME, in any
// case) renames a file and never replaces one; anything else is refused.
// Returns 0 when the command did what it says, else the errno of why not
// (EINVAL for a command it does not know).
int RunCommandLine(int dir, std::string_view command_line, int out);

// The words of a command line, as RunCommandLine reads them.
std::vector<std::string> SplitWords(std::string_view line);

}  // namespace vorla::posix
