// The rebuild of VORLA.EXE from its backup: on a rerun the check that the
// VORLA.EXE there may be replaced, then the write, the rights and the
// commit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "companion_backup.hpp"
#include "failure.hpp"
#include "platform/platform.hpp"

namespace vorla {

// Writes a new VORLA.EXE from the backup, `port_text` in place of the five
// bytes at its port name, and commits it; on a rerun only when the
// VORLA.EXE that `after_rename` saw holds nothing the backup cannot give
// again. `buffer` is the memory the file bytes pass through.
Failure Rebuild(Platform& platform, const AfterRename& after_rename, std::string_view port_text,
                std::span<std::uint8_t> buffer);

}  // namespace vorla
