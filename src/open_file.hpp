// A file the logic opened for reading, closed on every way out.
#pragma once

#include <string_view>

#include "companion_scan.hpp"
#include "platform/files.hpp"

namespace vorla {

class OpenFile {
 public:
  explicit OpenFile(Files& files) : files_(files) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }
  void Close();
  // Opens `name` and learns its length and identity.
  Fault Open(std::string_view name);
  FileHandle handle() const { return extent_.file; }
  const FileInfo& info() const { return info_; }
  const Extent& extent() const { return extent_; }
  bool is_open() const { return open_; }
  // Hands the open file over to a call that closes it.
  FileHandle Release() {
    open_ = false;
    return extent_.file;
  }

 private:
  Files& files_;
  Extent extent_;
  FileInfo info_;
  bool open_ = false;
};

}  // namespace vorla
