// A file's rights beyond its bytes, copied whole from one open file to
// another, as `cp -a` keeps them: owner and group, mode with its set-ID
// bits, the access control list, extended attributes and file
// capabilities, and the inode flags its owner may set (chattr).
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace vorla::posix {

// What CopyRights found; `attribute` names, in the words of an error
// line, what could not be given, where that is what failed: "extended
// attribute user.origin", "flag no dump (chattr +d)".
struct RightsCopy {
  RightsOutcome outcome;
  std::string attribute;
};

// Gives the file open as `to`, every byte of it written, exactly the rights
// of the file open as `from`, then reads them back and compares. The order
// matters: owner and group first (a chown clears set-ID bits and
// capabilities), then the access control list, then the mode (set-ID bits
// survive only a chmod after the last write and the chown), then the inode
// flags its owner may set (those that decide how the bytes are stored given
// already by GiveFlagsWhileEmpty; a flag the file system does not know is
// passed over), then the extended attributes, the capability last of all. A
// security module's label (SELinux, SMACK) is kept where the system lets
// this process set it, and otherwise left as the system gave it; IMA's and
// EVM's values, which the kernel derives from the bytes, are the kernel's
// to give.
RightsCopy CopyRights(int from, int to);

// While the file open as `to` is still empty: gives it the flags of the
// file open as `from` that decide how its bytes are stored, which some file
// systems take only on an empty file (btrfs ignores no-copy-on-write on a
// file with bytes, f2fs refuses compression). Not judged here: CopyRights
// reads every flag back.
void GiveFlagsWhileEmpty(int from, int to);

}  // namespace vorla::posix
