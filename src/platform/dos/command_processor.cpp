// The command processor on DOS: COMMAND.COM, or what COMSPEC names, run by
// EXEC with "/C" and the command line.
#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"
#include "platform/dos/files.hpp"

namespace vorla::dos {
namespace {

// What the system can tell, without writing, about why a rename here would
// fail: a CD-ROM drive (MSCDEX, DOS 3 and later) can never be written.
Fault WriteHint(std::uint8_t dos_major) {
  if (dos_major < 3) return Fault::kNone;          // no int 2Fh to ask
  const std::uint8_t drive = Low(Dos(0x1900).ax);  // the current drive, 0 for A:
  Regs cd;
  cd.ax = 0x150B;
  cd.cx = drive;
  Int2F(cd);
  return cd.bx == 0xADAD && cd.ax != 0 ? Fault::kWriteProtected : Fault::kNone;
}

// Copies COMSPEC= from the environment, or names COMMAND.COM.
void FindCommandProcessor(DosName& program) {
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
      while (length < sizeof value && PeekByte(environment, at) != 0) {
        value[length++] = static_cast<char>(PeekByte(environment, at++));
      }
      if (program.Set(std::string_view(value, length))) return;
      break;
    }
    while (PeekByte(environment, at) != 0)
      ++at;
    ++at;
  }
  program.Set("COMMAND.COM");
}

}  // namespace

CommandResult DosPlatform::RunCommand(std::string_view command_line) {
  DosName program;
  FindCommandProcessor(program);
  CopyName(program, processor_);
  CommandResult result;
  result.processor = std::string_view(processor_);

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
  result.cause = WriteHint(DosMajor());
  return result;
}

}  // namespace vorla::dos
