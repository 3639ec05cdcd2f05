// What the set-up program asks of the machine it runs on, one interface a
// concern, each in its own header: the console, the keyboard, the process
// (interrupts and the command processor), the directory's names, the files
// and the two serial ports for the modem probe. The program's logic talks
// to these only, each function to those it uses; each backend (posix/,
// dos/, windows/) implements them all in one Platform object over its own
// system calls, and the tests wrap it to inject faults.
//
// The interfaces are written for a freestanding 16-bit build as much as
// for Linux: no exceptions, no heap, no streams. Every failure comes back
// as a Fault value (fault.hpp). An out argument is defined if and only if
// the call returned Fault::kNone. Files are read at explicit positions:
// there is no hidden file position, so the order of calls never matters.
// The program owns its memory for file bytes and hands it in: no call
// keeps or shares a buffer. A name a call hands back is written into the
// caller's NameText (name_text.hpp), never lent from the platform's own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/console.hpp"
#include "platform/directory.hpp"
#include "platform/fault.hpp"
#include "platform/files.hpp"
#include "platform/keyboard.hpp"
#include "platform/process.hpp"
#include "platform/serial_ports.hpp"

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

// Every interface a backend implements, in one object: the entry makes
// one and hands it to the logic, which takes of it only what each step
// uses.
class Platform : public Console,
                 public Keyboard,
                 public Process,
                 public Directory,
                 public Files,
                 public SerialPorts {
 protected:
  Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
  ~Platform() = default;
};

}  // namespace vorla
