// The program's entry and its whole dialogue with the user.
#include "VORLASET.hpp"

#include "companion_patch.hpp"
#include "message.hpp"

#ifndef VORLASET_VERSION
#define VORLASET_VERSION "(unknown version)"
#endif

namespace vorla {
namespace {

// The set-up program's own version, told apart from the version of the
// VORLA it sets up, which the title shows.
constexpr std::string_view kVersion =
    " " VORLASET_VERSION " (this set-up program's own version; it sets up VORLA 1.0)";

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
    "ended by an interrupt, nothing lost: on Linux 128 + N for signal N",
    "(130: Ctrl+C), on DOS 130 (Ctrl+C or Ctrl+Break at the question), on",
    "Windows 0xC000013A (Ctrl+C or the console closed).",
    "",
    "Linux: vorlaset --help (-h) shows this text, --version the version.",
    "DOS and Windows: VORLASET /? shows this text.",
};

void ShowQuestion(Platform& platform) {
  platform.ClearScreen();
  platform.PrintLine(kTitle);
  platform.PrintLine("");
  platform.PrintLine(kQuestion);
  platform.PrintLine("");
  platform.PrintLine(kAnswer1);
  platform.PrintLine("");
  platform.PrintLine(kAnswer2);
  platform.PrintLine("");
}

}  // namespace

std::optional<Port> AskForPort(Platform& platform) {
  for (;;) {
    KeyText key;
    const KeyPoll poll = platform.PollKey(key);
    if (poll == KeyPoll::kEnded) return std::nullopt;
    if (poll == KeyPoll::kNone) {
      // Nothing typed yet: sleep until the keyboard has something rather
      // than spin on the poll.
      platform.AwaitKey();
      continue;
    }
    // The whole key text must match, so a special key whose sequence holds
    // a digit never counts as that digit.
    if (key.view() == "1") return Port::kCom1;
    if (key.view() == "2") return Port::kCom2;
  }
}

Request RequestOf(const CommandLine& command_line) {
  for (const std::string_view word : command_line.words) {
    if (command_line.style == OptionStyle::kDos) {
      if (word.find("/?") != std::string_view::npos) return Request::kHelp;
      continue;
    }
    if (word == "--help" || word == "-h") return Request::kHelp;
    if (word == "--version") return Request::kVersion;
  }
  return Request::kRun;
}

int RunSetup(Platform& platform, const CommandLine& command_line, std::span<std::uint8_t> memory) {
  // The program's name as its user types it: vorlaset on Linux, VORLASET on
  // DOS and Windows.
  const std::string_view name = command_line.style == OptionStyle::kPosix ? "vorlaset" : "VORLASET";
  switch (RequestOf(command_line)) {
    case Request::kHelp:
      platform.PrintLine(Message("Usage: ", name).view());
      for (const std::string_view line : kUsage)
        platform.PrintLine(line);
      return kExitSuccess;
    case Request::kVersion:
      platform.PrintLine(Message(name, kVersion).view());
      return kExitSuccess;
    case Request::kRun:
      break;
  }

  ShowQuestion(platform);
  const std::optional<Port> port = AskForPort(platform);
  if (!port) {
    platform.ReportError("standard input", "ended before the key 1 or 2 was pressed");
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
