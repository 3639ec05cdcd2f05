// The command processor on DOS: COMMAND.COM, or what COMSPEC names, run by
// EXEC with "/C" and the command line.
#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"
#include "platform/dos/files.hpp"

namespace vorla::dos {
namespace {

// What COMSPEC= in the environment holds, looked at before EXEC.
enum class Comspec : std::uint8_t {
  kFound,    // a name, copied; or COMMAND.COM where COMSPEC is not set
  kTooLong,  // longer than the name DOS can be handed
};

// Copies COMSPEC= from the environment, or names COMMAND.COM.
Comspec FindCommandProcessor(DosName& program) {
  const std::uint16_t environment = PeekWord(OwnSegment(), 0x2C);  // PSP:2Ch
  constexpr std::string_view kKey = "COMSPEC=";
  std::uint16_t at = 0;
  while (environment != 0 && at < 0x7F00 && PeekByte(environment, at) != 0) {
    std::size_t same = 0;
    while (same < kKey.size() && PeekByte(environment, static_cast<std::uint16_t>(at + same)) ==
                                     static_cast<std::uint8_t>(kKey[same])) {
      ++same;
    }
    at = static_cast<std::uint16_t>(at + same);
    if (same == kKey.size()) {
      char value[kNameCapacity];
      std::size_t length = 0;
      while (PeekByte(environment, at) != 0) {
        // Never cut short: a name cut short names another file.
        if (length == sizeof value) return Comspec::kTooLong;
        value[length++] = static_cast<char>(PeekByte(environment, at++));
      }
      if (program.Set(std::string_view(value, length))) return Comspec::kFound;
      break;
    }
    while (PeekByte(environment, at) != 0)
      ++at;
    ++at;
  }
  program.Set("COMMAND.COM");
  return Comspec::kFound;
}

bool EndsWith(std::string_view name, std::string_view end) {
  if (name.size() < end.size()) return false;
  name.remove_prefix(name.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != end[i]) return false;
  }
  return true;
}

// What EXEC would make of the name, found out without running it: DOS
// runs a .COM or an .EXE file, and loads anything else as one, which
// hangs or wrecks the machine. kNone when it can be run or cannot be
// found (EXEC then says so).
Fault CheckProgram(const DosName& program) {
  const FoundEntry* const entry = FindEntry(program);
  if (entry == nullptr) return Fault::kNone;
  if ((entry->attribute & kDirectory) != 0) return Fault::kNotAProgram;
  return EndsWith(program.view(), ".COM") || EndsWith(program.view(), ".EXE") ? Fault::kNone
                                                                              : Fault::kNotAProgram;
}

}  // namespace

CommandResult DosPlatform::RunCommand(std::string_view command_line) {
  DosName program;
  CommandResult result;
  if (FindCommandProcessor(program) == Comspec::kTooLong) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = Fault::kNameTooLong;
    result.processor.Assign("COMSPEC");
    return result;
  }
  result.processor.Assign(program.view());
  if (const Fault fault = CheckProgram(program); fault != Fault::kNone) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = fault;
    return result;
  }

  // The command tail: its length, the text, a carriage return.
  constexpr std::string_view kRunOnce = " /C ";
  const std::size_t length = kRunOnce.size() + command_line.size();
  if (length > 126) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = Fault::kFailed;
    return result;
  }
  std::uint8_t tail[128];
  tail[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < kRunOnce.size(); ++i) {
    tail[1 + i] = static_cast<std::uint8_t>(kRunOnce[i]);
  }
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    tail[1 + kRunOnce.size() + i] = static_cast<std::uint8_t>(command_line[i]);
  }
  tail[1 + length] = '\r';

  // EXEC's parameter block: environment (0: a copy of ours), the tail, and
  // the two FCBs of our own PSP. The memory past this program was given
  // back at start-up. What the command says goes to our own standard output.
  const std::uint16_t segment = OwnSegment();
  const std::uint16_t block[7] = {0, Offset(tail), segment, 0x5C, segment, 0x6C, segment};
  const std::uint16_t error = vorla_dos_exec(program.c_str(), block);
  if (error != 0) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = error == kErrorNoMemory                                      ? Fault::kNoMemory
                   : error == kErrorFileNotFound || error == kErrorPathNotFound ? Fault::kNotFound
                                                                                : Fault::kFailed;
    return result;
  }
  // The command processor gives no outcome for a command; the directory
  // tells the caller. What can be found out without writing is the hint.
  result.outcome = CommandOutcome::kUnknown;
  result.cause = OnCdRom(MajorVersion()) ? Fault::kWriteProtected : Fault::kNone;
  return result;
}

}  // namespace vorla::dos
