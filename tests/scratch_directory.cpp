/*
 * Creates a fresh uniquely named directory under the system temp path for one test, keeps a
 * read-only descriptor on it, and removes it with all contents on destruction. Files are named
 * relative to it: Write replaces a file whole, Read reports anything that is not a regular file as
 * no value, and ReadText builds on Read.
 */
#include "scratch_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vorla::testing {

ScratchDirectory::ScratchDirectory() {
  // mkdtemp rewrites the six X's in place, so the pattern must be a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlaset-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
  close(fd_);
  std::error_code ignored;
  // The error_code overload reports failure into ignored instead of throwing from the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(std::string_view name, const Bytes& bytes) const {
  // Truncating makes shorter bytes fully replace a longer earlier file.
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

std::optional<Bytes> ScratchDirectory::Read(std::string_view name) const {
  // A file, following links: a directory or a FIFO holds no bytes to read.
  std::error_code no_file;
  if (!std::filesystem::is_regular_file(PathOf(name), no_file)) return std::nullopt;
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScratchDirectory::ReadText(std::string_view name) const {
  const std::optional<Bytes> bytes = Read(name);
  // A missing file and an empty file both give "".
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::set<std::string> ScratchDirectory::Names() const {
  std::set<std::string> names;
  // The iterator skips "." and "..", and throws if the directory cannot be opened.
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace vorla::testing
