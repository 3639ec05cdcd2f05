// The backup by rename: the REN that makes VORLA._BK of VORLA.EXE, what it
// did, and its undoing when the run fails.
#pragma once

#include <optional>
#include <string_view>

#include "failure.hpp"
#include "platform/directory.hpp"
#include "platform/process.hpp"

namespace vorla {

inline constexpr std::string_view kBackupCommand = "REN VORLA.EXE VORLA._BK";

// A directory entry as it was at one moment; nothing when there was none.
using Entry = std::optional<FileInfo>;

// The directory after the REN, and whether this run's REN made the backup.
struct AfterRename {
  bool renamed_here = false;
  // The REN's result is unknown and a look after it failed: it may have
  // moved the companion. Undone by trying the rename back.
  bool maybe_renamed = false;
  Entry companion;
  Entry backup;
  // The name a failure to make the backup names where it is none of the
  // program's own: the command processor, or a companion in other case.
  NameText named;
};

// Has the command processor rename VORLA.EXE to VORLA._BK; `after_rename`
// is the directory after it, as far as it was seen. Stops unless there is
// a backup to rebuild from, a file or a link.
Failure MakeBackup(Directory& directory, Process& process, AfterRename& after_rename);

// Puts the original back under its own name where this run's REN moved it,
// and says in `undo_fault` why that failed. Returns the name the original
// has now.
std::string_view UndoRename(Directory& directory, const AfterRename& after_rename,
                            Fault& undo_fault);

}  // namespace vorla
