#include "platform/dos/console.hpp"

#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"
#include "platform/dos/files.hpp"

namespace vorla::dos {

Fault WriteText(std::uint16_t handle, std::string_view text) {
  return WriteAll(handle, text.data(), text.size());
}

void DosPlatform::ClearScreen() {
  // Only the console is cleared; output going to a file or another device
  // gets nothing.
  const Regs info = Dos(0x4400, kStdOut);
  if (info.carry || (info.dx & kIsDevice) == 0 || (info.dx & kIsConsoleOutput) == 0) return;

  Regs mode;
  mode.ax = 0x0F00;  // current video mode: AH = columns, BH = page
  Int10(mode);
  std::uint8_t columns = High(mode.ax);
  if (columns == 0) columns = 80;
  const std::uint8_t page = High(mode.bx);
  // The last row as the EGA and later BIOSes keep it; older ones have 25 rows.
  std::uint8_t last_row = PeekByte(0x40, 0x84);
  if (last_row == 0) last_row = 24;

  Regs scroll;
  scroll.ax = 0x0600;  // scroll the whole window up: blank it
  scroll.bx = 0x0700;  // grey on black
  scroll.cx = 0;
  scroll.dx = static_cast<std::uint16_t>(last_row << 8 | (columns - 1));
  Int10(scroll);

  Regs cursor;
  cursor.ax = 0x0200;
  cursor.bx = static_cast<std::uint16_t>(page << 8);
  cursor.dx = 0;
  Int10(cursor);
}

Fault DosPlatform::PrintLine(std::string_view text) {
  if (const Fault fault = WriteText(kStdOut, text); fault != Fault::kNone) return fault;
  return WriteText(kStdOut, "\r\n");
}

void DosPlatform::ReportError(std::string_view subject, std::string_view cause) {
  // Where even the error output takes nothing, the errorlevel is all that
  // is left to say it.
  const std::string_view parts[] = {"VORLASET: ", subject, ": ", cause, "\r\n"};
  for (const std::string_view part : parts)
    (void)WriteText(kStdErr, part);
}

}  // namespace vorla::dos
