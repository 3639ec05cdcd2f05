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
