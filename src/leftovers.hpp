// What a run cut short left under the program's temporary names.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace vorla {

// Once the lock says no other run is at work here: this program's own
// work (a copy of the backup, a rebuild, the first bytes of one, with or
// without blocks of zeros a power cut left) goes; anything else is put
// back as VORLA.EXE or kept, and a line names it. `buffer` is the memory
// the file bytes pass through.
void ClearLeftovers(Platform& platform, std::span<std::uint8_t> buffer);

}  // namespace vorla
