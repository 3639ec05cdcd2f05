// The real command processor, %COMSPEC% (cmd.exe), for the one command the
// program hands it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::windows {

struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// The command processor: %COMSPEC% without the quotes it may be set in, or
// cmd.exe in the system folder when COMSPEC is not set.
std::wstring FindCommandProcessor();

// The whole command line for CreateProcessW: the processor's name quoted,
// then "/C" and the command. Empty when either holds something that would
// make cmd.exe read more into it than a plain command: a quote in the
// processor's name; a quote, %, !, ^, &, |, <, >, parentheses or a line end
// in the command.
std::wstring ProcessorCommandLine(const std::wstring& processor, std::string_view command_line);

// Runs the command through the processor, in the current directory, with
// the program's own standard handles, and waits for it to end. cmd.exe
// does not say whether REN did its work, so a run that started is
// kUnknown, with RenameHint's cause. The result names the processor, for
// the message when it cannot be started.
CommandResult RunThroughProcessor(std::string_view command_line, const StandardHandles& handles);

// For "REN old new" once the processor has run: what would keep `old`
// from being renamed, found out without changing anything: kInUse when
// another program holds it open, kAccessDenied when the system refuses
// to let it go. kNone when nothing stands in the way, when `old` is gone,
// and for any other command.
Fault RenameHint(std::string_view command_line);

}  // namespace vorla::windows
