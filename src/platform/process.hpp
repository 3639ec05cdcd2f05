// The program's process: interrupts, and the command processor it runs the
// REN through.
#pragma once

#include <cstdint>
#include <string_view>
#include "platform/fault.hpp"
#include "platform/name_text.hpp"

namespace vorla {

// What became of a command line handed to the command processor.
enum class CommandOutcome : std::uint8_t {
  kDone,        // the command did what it says
  kFailed,      // it did not; `cause` says why where the system tells
  kUnknown,     // the command processor ran, but does not say how it went
  kNotStarted,  // no command processor could be started
};
struct [[nodiscard]] CommandResult {
  CommandOutcome outcome = CommandOutcome::kUnknown;
  // Why the command failed, or, with kUnknown, what the system found that
  // would make it fail (a write-protected disk); kNone when nothing is known.
  Fault cause = Fault::kNone;
  // The command processor's name, for saying that it could not be started.
  NameText processor;
};

// Interrupts and the command processor.
class Process {
 public:
  // The question is answered: the keyboard is given back as it was, and
  // from now on an interrupt no longer ends the program halfway through
  // its work; it is recorded for InterruptStatus instead.
  virtual void BeginWork() = 0;
  // 0 while no interrupt has come since BeginWork; then the exit status of
  // a program ended that way on this system (128 + the signal on POSIX).
  virtual int InterruptStatus() = 0;
  // Runs the command line through the command processor and waits for it;
  // whatever the command prints goes to the screen.
  virtual CommandResult RunCommand(std::string_view command_line) = 0;

 protected:
  Process() = default;
  Process(const Process&) = default;
  Process& operator=(const Process&) = default;
  ~Process() = default;
};

}  // namespace vorla
