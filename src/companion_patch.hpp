// Keeps the companion program as its backup and writes it anew with the
// chosen serial port's device name in place.
#pragma once

#include "companion_scan.hpp"
#include "platform/platform.hpp"
#include "user_texts.hpp"

namespace vorla {

// The serial port that handles the modem: the user's answer, and nothing
// else.
enum class Port : std::uint8_t { kCom1, kCom2 };

enum class [[nodiscard]] PatchResult : std::uint8_t{
    kDone,         // VORLA.EXE was rebuilt
    kFailed,       // it was not; an error line said why
    kInterrupted,  // an interrupt stopped the work; nothing was lost
};

// Renames VORLA.EXE to VORLA._BK, then writes a new VORLA.EXE: the backup
// with the five bytes at the first "COM" of its last piece replaced by
// "COM1:" or "COM2:". When the backup was already
// there, VORLA.EXE is replaced only if it holds nothing the backup cannot
// give again. Unless it is done, VORLA.EXE is as it was before the run
// (this run's own rename is undone) and the backup was never written.
// `buffer` is the memory the file bytes pass through, kLeastMemory bytes at
// least; the more, the fewer calls.
PatchResult PatchCompanion(Platform& platform, Port port, std::span<std::uint8_t> buffer);

}  // namespace vorla
