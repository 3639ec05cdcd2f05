// The files of one directory as this backend sees them: a system error as
// a fault, an entry's status as FileInfo, and the renames that never
// replace a name.
#pragma once

#include <sys/stat.h>

#include "platform/platform.hpp"

namespace vorla::posix {

// The fault an errno stands for; `io_fault` for EIO, which means a failed
// read or a failed write depending on the call. An errno the program has
// no kind for keeps its number, and so the system's own words.
Fault FaultOf(int error, Fault io_fault);
// The same for a change to `name` in `dir` (a rename, a removal; nullptr
// for a new file in it) that the system refused: where the file or the
// directory carries the immutable or append-only flag, that is the cause.
Fault FaultOfChange(int error, int dir, const char* name, Fault io_fault);

// Kind, identity (device and inode), size and link count.
FileInfo InfoOf(const struct stat& status);

// Renames `from` to `to` in `dir`, failing with EEXIST rather than replacing
// `to`. Returns 0, or the errno of the failure.
int RenameNoReplace(int dir, const char* from, const char* to);

// The same where the file system cannot rename without replacing: a second
// name is linked to the file, then the old one removed, so that `to` never
// names anything but the whole file. Where there are no links either, `to`
// is checked for first; only one run works in a directory at a time.
int RenameNoReplaceByLink(int dir, const char* from, const char* to);

}  // namespace vorla::posix
