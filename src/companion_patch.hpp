// Keeps the companion program as its backup and writes it anew with the
// chosen serial port's device name in place.
#pragma once

#include "platform/platform.hpp"

namespace vorla {

inline constexpr std::string_view kCompanionName = "VORLA.EXE";
inline constexpr std::string_view kBackupName = "VORLA._BK";
inline constexpr std::string_view kBackupCommand = "REN VORLA.EXE VORLA._BK";
inline constexpr std::string_view kBackupMessage =
    "Making a backup copy of VORLA.EXE...will be named: VORLA._BK";

// Above this length the companion is copied in three pieces and only the
// last one is searched for the port name.
inline constexpr FileSize kSplitThreshold = 24000;

// Renames VORLA.EXE to VORLA._BK, then writes a new VORLA.EXE: the backup
// with the five bytes at the first "COM" of its last piece replaced by
// "COM1:" (port 1) or "COM2:" (any other port). Returns true on success.
// On failure it has reported one error line, VORLA.EXE is as it was before
// the run (this run's own rename is undone) and the backup was never written.
bool PatchCompanion(Platform& platform, int port);

}  // namespace vorla
