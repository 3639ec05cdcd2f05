// A new file that takes the place of a name in one step once it is whole,
// and leaves nothing behind should the program be killed before that.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::posix {

// The prefix and suffix of this program's temporary names: hidden files
// ".VORLASET.<pid>.<n>.tmp" beside the file they will become.
inline constexpr std::string_view kTemporaryPrefix = ".VORLASET.";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Throws the file away unless it was committed.
  ~NewFile() { Abandon(); }

  // Creates the file in directory `dir`, to become `target`, readable and
  // writable by this user alone until it is given its rights. Where the
  // file system allows, the file has no name until it is committed, so a
  // kill leaves nothing. Returns 0 or an errno; the descriptor to write to
  // is fd().
  int Create(int dir, std::string_view target);
  int fd() const { return fd_; }
  const std::string& target() const { return target_; }
  // Syncs the file's bytes to the disk, then gives it its target's name:
  // with `replaces` null only where the name is free; else only where it
  // still names that file unchanged (device, inode, size, modification
  // time), exchanged with it in one step and compared again after. Anything
  // else there is EEXIST and stays. Returns 0 or an errno; on failure the
  // file is gone and the target as it was.
  int Commit(const FileInfo* replaces);
  // Closes and removes the file; the target is as it was.
  void Abandon();
  // After a commit that replaced a file: the temporary name the old file
  // was exchanged out to, when it could not be removed (empty otherwise),
  // and why not.
  const std::string& left_behind() const { return left_behind_; }
  int left_behind_error() const { return left_behind_error_; }

 private:
  int CreateNamed();
  int LinkUnnamed(const std::string& name);
  int TakeFreeName();
  int ReplaceChecked(const FileInfo& checked);

  int dir_ = -1;
  int fd_ = -1;
  std::string target_;
  std::string temporary_;  // empty while the file has no name
  std::string left_behind_;
  int left_behind_error_ = 0;
};

// Whether `name` is one of the temporary names NewFile makes.
bool IsTemporaryName(std::string_view name);

}  // namespace vorla::posix
