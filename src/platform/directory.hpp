// The current directory's names: what they are, the lock that makes the
// directory this run's own, and the renames and removals the program makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include "platform/fault.hpp"
#include "platform/name_text.hpp"

namespace vorla {

// What a directory entry is.
enum class EntryKind : std::uint8_t { kFile, kDirectory, kLink, kOther };

struct FileInfo {
  EntryKind kind = EntryKind::kOther;
  // Together, which file this is, however it is reached: a device and an
  // inode, a volume and a file index. Both 0 where the system cannot tell.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  // How many names the file has; 0 where the system cannot tell.
  std::uint32_t links = 0;
  // When its bytes last changed, in the system's own units; 0 where the
  // system cannot tell. Only ever compared with another reading.
  std::int64_t modified = 0;
};

// Whether the entry is still as it was: the same file, of the same size,
// its bytes not changed since. Where the system has no identities, only
// size and time are compared.
constexpr bool Unchanged(const FileInfo& then, const FileInfo& now) {
  return then.kind == now.kind && then.volume == now.volume && then.index == now.index &&
         then.size == now.size && then.modified == now.modified;
}

// Whether the two are known to be one and the same file.
constexpr bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.index != 0 && a.volume == b.volume && a.index == b.index;
}

// Whether the directory is this run's alone until the program ends.
enum class [[nodiscard]] DirectoryLock : std::uint8_t{
    kLocked,       // yes: no other run of this program can work in it now
    kUnsupported,  // the file system cannot lock; the run goes on without
    kBusy,         // another run of this program holds it
};

// Plain names in the current directory.
class Directory {
 public:
  // Makes the directory this run's own until the program ends. Once it is
  // (kLocked), no other run of this program is at work here: a temporary
  // name of this program's that is here, a run cut short left.
  virtual DirectoryLock LockDirectory() = 0;
  // The first of this program's temporary names in the directory, from
  // place `at` of their list on, that is a file (not a directory, a link or
  // a device) and no save of this run's: `at` is set to its place, and
  // its name written to `name`. The list is read afresh when `at` is 0.
  // kNotFound when none is left.
  virtual Fault NextTemporaryName(std::size_t& at, NameText& name) = 0;
  // Removes a file, a read-only one too.
  virtual Fault Remove(std::string_view name) = 0;
  // The entry of that name itself, a link not followed; kNotFound when
  // there is none.
  virtual Fault InspectName(std::string_view name, FileInfo& info) = 0;
  // An entry that is `name` in other letters' case ("vorla.exe" for
  // "VORLA.EXE"), a file or a link, looked at and not touched. Its name as
  // the directory holds it is written to `found`. kNotFound when there is
  // none, and always where names do not differ by case (DOS, Windows).
  virtual Fault FindInOtherCase(std::string_view name, NameText& found) = 0;
  // Renames a file; fails rather than replace an existing `to`.
  virtual Fault Rename(std::string_view from, std::string_view to) = 0;
  // Makes the name changes made so far in the directory (the REN, a
  // commit, a rename back) survive a power cut, as far as the system can
  // promise it; each backend says how far beside its SyncNames.
  virtual Fault SyncNames() = 0;

 protected:
  Directory() = default;
  Directory(const Directory&) = default;
  Directory& operator=(const Directory&) = default;
  ~Directory() = default;
};

}  // namespace vorla
