// The rebuild of VORLA.EXE from its backup: on a rerun the check that the
// VORLA.EXE there may be replaced, then the write, the rights and the
// commit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "companion_backup.hpp"
#include "failure.hpp"
#include "platform/console.hpp"
#include "platform/directory.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace vorla {

// What the rebuild works with: VORLA.EXE's entry looked at again, the
// files it reads and saves, the interrupts it checks between steps, the
// lines of a commit that stands with a flaw, and the memory the file
// bytes pass through.
struct Workbench {
  Directory& directory;
  Files& files;
  Process& process;
  Console& console;
  std::span<std::uint8_t> buffer;
};

// Writes a new VORLA.EXE from the backup, `port_text` in place of the five
// bytes at its port name, and commits it; on a rerun only when the
// VORLA.EXE that `after_rename` saw holds nothing the backup cannot give
// again.
Failure Rebuild(const Workbench& bench, const AfterRename& after_rename,
                std::string_view port_text);

}  // namespace vorla
