// A temporary directory for one test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "companions.hpp"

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
  // The bytes of the file a name reaches; nothing for no file there.
  std::optional<Bytes> Read(std::string_view name) const;
  std::string ReadText(std::string_view name) const;
  // The names of every entry, hidden ones included.
  std::set<std::string> Names() const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace vorla::testing
