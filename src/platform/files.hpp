// Reading a file, and saving a new one in the place of a name: written
// under a temporary name, given the rights of the file it stands for, and
// committed in one step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include "platform/directory.hpp"
#include "platform/fault.hpp"
#include "platform/name_text.hpp"

namespace vorla {

using FileSize = std::uint64_t;

// A file open for reading: a backend's own number for it, which only the
// reading calls take.
struct FileHandle {
  int value = -1;
};

// A new file being written under a temporary name; only the save calls
// take one.
struct SaveHandle {
  int value = -1;
};

// The file a commit may replace, as the program checked it: its name's
// entry then, and the file itself, still open, so that no new file can be
// given its identity meanwhile. The commit takes the handle over and
// closes it.
struct CheckedFile {
  FileInfo entry;
  FileHandle held;
};

// The attributes DOS and Windows keep beside a file's bytes, as bits.
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;

// What became of giving a new file the rights of the file it stands for.
struct [[nodiscard]] RightsOutcome {
  // kNone: the new file has every right and attribute of its model, and no
  // other, as read back; but for `not_given`, where the system says so.
  // Else why not:
  //   kOwnerNotKept: the owner and group, `owner` and `group`, which the
  //     new file could not be given;
  //   kRightsNotSet: its access rights (mode, set-ID bits, access control
  //     list);
  //   any other fault: why `attribute`, named as an error line names it
  //     ("extended attribute user.origin", "flag no dump (chattr +d)";
  //     POSIX), or the attributes `not_given` (DOS, Windows), could not be
  //     given.
  Fault fault = Fault::kNone;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  NameText attribute;
  // DOS and Windows attributes (kAttributeReadOnly...). With kNone: those a
  // system that takes the call and ignores it did not give (DOSBox).
  std::uint8_t not_given = 0;

  static constexpr RightsOutcome Refused(Fault why) {
    RightsOutcome outcome;
    outcome.fault = why;
    return outcome;
  }
};

// What became of a commit. The file it replaced may be left under another
// name: moved aside first (DOS, which cannot rename over a file) and not
// put back after the new file failed to take its name; or exchanged out
// (POSIX) and not removed after the new file took it. Then `stranded`
// names where that file is, `stranded_cause` says what failed, and
// `stranding` which of the two it was; the program tells the user.
enum class Stranding : std::uint8_t {
  kNotPutBack,  // moved aside, and the rename back failed
  kNotRemoved,  // exchanged out, and the removal failed
};
struct [[nodiscard]] CommitOutcome {
  Fault fault = Fault::kNone;
  NameText stranded;
  Fault stranded_cause = Fault::kNone;
  Stranding stranding = Stranding::kNotPutBack;
};

// Files open for reading, and new files being saved.
class Files {
 public:
  // Opens an existing file for reading bytes, without translation. Fails
  // with kNotAFile for a directory or device.
  virtual Fault OpenRead(std::string_view name, FileHandle& file) = 0;
  // The open file as it is now: its identity and length.
  virtual Fault InspectOpen(FileHandle file, FileInfo& info) = 0;
  // Reads exactly into.size() bytes from `offset` on, into the caller's
  // memory. Fewer bytes than that (the file is shorter than it was) is
  // kReadFailed.
  virtual Fault ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) = 0;
  // Closes a file opened by OpenRead.
  virtual void Close(FileHandle file) = 0;

  // --- Saving a new file ---------------------------------------------------
  // Starts writing a new file that will take the place of `name`: the bytes
  // go to a new temporary file beside it, and `name` is not touched until
  // CommitSave. `model` is the file whose rights GiveRights will give it:
  // a backend may give it now what a file can only be given while it is
  // empty (POSIX: the inode flags that decide how the bytes are stored),
  // judged by GiveRights. Until then it has no other rights but this user's.
  virtual Fault BeginSave(std::string_view name, FileHandle model, SaveHandle& out) = 0;
  // Appends exactly these bytes.
  virtual Fault Write(SaveHandle out, std::span<const std::uint8_t> bytes) = 0;
  // A fast path a backend may offer: appends `bytes` bytes of `from`, read
  // from `offset` on, without passing them through this process (POSIX's
  // copy_file_range). kUnsupported, having copied nothing, where there is
  // none; the program then copies through its own buffer. A failure to
  // read is kReadFailed; an interrupt recorded meanwhile is kInterrupted;
  // any other fault is the writing's.
  virtual Fault CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) {
    (void)from, (void)offset, (void)bytes, (void)out;
    return Fault::kUnsupported;
  }
  // Once every byte is written: gives the new file exactly the rights and
  // attributes `model` has, owner and group, mode, access control list,
  // extended attributes, DOS and Windows attributes, as far as the system
  // keeps them; takes away any it got that `model` lacks (a directory's
  // default access control list); then reads them back. Judged by what is
  // read back, never by what a call answered.
  virtual RightsOutcome GiveRights(SaveHandle out, FileHandle model) = 0;
  // The commit. The new file's bytes reach the disk before the file takes
  // the name, in one step: a power cut finds the old file under the name
  // or the whole new one, never a new file with bytes missing.
  //   replaces == nullptr: the name must be free; it is never taken from a
  //     file that appeared meanwhile (kExists).
  //   replaces != nullptr: the name must still be the file the program
  //     checked, Unchanged since; anything else there is kExists and stays.
  //     The held file is closed either way.
  // On failure the temporary file is gone and the name is as it was, but
  // for what CommitOutcome::stranded names. How far each system can keep
  // this is said beside its CommitSave, in its files.cpp.
  virtual CommitOutcome CommitSave(SaveHandle out, const CheckedFile* replaces) = 0;
  // Closes and removes the temporary file; the name is as it was.
  virtual void AbandonSave(SaveHandle out) = 0;

 protected:
  Files() = default;
  Files(const Files&) = default;
  Files& operator=(const Files&) = default;
  ~Files() = default;
};

}  // namespace vorla
