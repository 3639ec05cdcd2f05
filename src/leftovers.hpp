// What a run cut short left under the program's temporary names.
#pragma once

#include <cstdint>
#include <span>

#include "platform/console.hpp"
#include "platform/directory.hpp"
#include "platform/files.hpp"

namespace vorla {

// Once the lock says no other run is at work here: this program's own
// work (a copy of the backup, a rebuild, the first bytes of one, with or
// without blocks of zeros a power cut left) goes; anything else is put
// back as VORLA.EXE or kept, and a line names it. `buffer` is the memory
// the file bytes pass through.
// What the leftovers are cleared with: the directory's names, the files
// read to judge them, and the console that says what was kept.
struct Leftovers {
  Directory& directory;
  Files& files;
  Console& console;
};
void ClearLeftovers(const Leftovers& where, std::span<std::uint8_t> buffer);

}  // namespace vorla
