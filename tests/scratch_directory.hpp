// A temporary directory for one test, and synthetic companion files to put
// in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::testing {

using Bytes = std::vector<std::uint8_t>;

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::string PathOf(std::string_view name) const { return path_ + "/" + std::string(name); }

  void Write(std::string_view name, const Bytes& bytes) const;
  std::optional<Bytes> Read(std::string_view name) const;
  std::string ReadText(std::string_view name) const;
  // The names of every entry, hidden ones included.
  std::set<std::string> Names() const;

 private:
  std::string path_;
  int fd_ = -1;
};

// A companion of `size` bytes that holds no "COM" by itself; its bytes vary
// so that a misplaced copy shows.
Bytes MakeCompanion(std::size_t size);
// Writes `text` into `bytes` at `offset`, growing nothing.
void Place(Bytes& bytes, std::size_t offset, std::string_view text);
Bytes BytesOf(std::string_view text);
// What the program must write for `backup` and `port`, by the plain rule:
// a file longer than 24,000 bytes is cut in pieces of a third, only the
// last piece (the rest of the file) is searched for "COM", and the five
// bytes there become "COM1:" or "COM2:", the file growing when fewer than
// five are left. Nothing when the last piece holds no "COM".
std::optional<Bytes> ModelRebuild(const Bytes& backup, int port);

}  // namespace vorla::testing
