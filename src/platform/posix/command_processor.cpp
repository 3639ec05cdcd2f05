/*
 * Carries out the single command REN (or RENAME) old new in the platform's directory, with no
 * shell: the line is split into blank-separated words, the verb and word count checked, then the
 * file renamed without replacing. PosixPlatform::RunCommand turns the errno this returns into a
 * CommandResult and splits the line again to find the old name for the cause.
 */
#include "platform/posix/command_processor.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/console.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/posix_platform.hpp"

namespace vorla::posix {

// Only spaces and tabs separate words, and runs of them yield no empty word: "  REN a   b " gives
// REN, a, b. Quotes mean nothing, so a name containing a blank cannot be given.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t')
      ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

namespace {

// `upper` must already be upper case; only ASCII letters of `word` are folded, so "ReN" matches
// "REN".
bool SameWordIgnoringCase(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

int RunCommandLine(int dir, std::string_view command_line, int out) {
  const std::vector<std::string> words = SplitWords(command_line);
  const bool is_rename = !words.empty() && (SameWordIgnoringCase(words[0], "REN") ||
                                            SameWordIgnoringCase(words[0], "RENAME"));
  // "REN a" or "REN a b c" is refused like an unknown verb.
  if (!is_rename || words.size() != 3) {
    (void)WriteLine(out, kBadCommandText);  // the result says it all the same
    return EINVAL;
  }
  const int failure = RenameNoReplace(dir, words[1].c_str(), words[2].c_str());
  if (failure != 0) (void)WriteLine(out, kRenameFailedText);  // as above
  return failure;
}

CommandResult PosixPlatform::RunCommand(std::string_view command_line) {
  const int failure = RunCommandLine(options_.directory, command_line, options_.output);
  CommandResult result;
  result.outcome = failure == 0 ? CommandOutcome::kDone : CommandOutcome::kFailed;
  if (failure != 0) {
    const std::vector<std::string> words = SplitWords(command_line);
    // The second word is the old name, whose immutable or append-only flag may explain an EPERM;
    // with fewer words only the directory's flags are consulted.
    result.cause =
        FaultOfChange(failure, options_.directory, words.size() > 1 ? words[1].c_str() : nullptr,
                      Fault::kWriteFailed);
  }
  return result;
}

}  // namespace vorla::posix
