// Ctrl+C, Ctrl+Break and the console being closed. While the question
// waits they end the program at once, with nothing touched; once the work
// has begun they are only recorded, and the work decides when to stop.
#pragma once

#include <windows.h>

namespace vorla::windows {

// The exit status of a program ended by Ctrl+C or Ctrl+Break, as Windows
// itself gives one that does not handle them: STATUS_CONTROL_C_EXIT.
inline constexpr DWORD kInterruptedStatus = 0xC000013A;

// Installs the console control handler. `before_exit` runs on the
// handler's thread just before the program ends at the question.
void InstallControlHandler(void (*before_exit)());

// From now on an interrupt is recorded instead of ending the program.
void BeginRecordingInterrupts();

// Records an interrupt known by other means than the handler: the work
// stops as if the handler had recorded it.
void RecordInterrupt();

// Whether an interrupt came since BeginRecordingInterrupts.
bool InterruptRecorded();

}  // namespace vorla::windows
