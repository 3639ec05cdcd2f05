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
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlaset-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
  close(fd_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(std::string_view name, const Bytes& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

std::optional<Bytes> ScratchDirectory::Read(std::string_view name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ScratchDirectory::ReadText(std::string_view name) const {
  const std::optional<Bytes> bytes = Read(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::set<std::string> ScratchDirectory::Names() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

Bytes MakeCompanion(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 0x2545F491u;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
    if (byte == 'C') byte = 'c';  // no "COM" but where a case puts one
  }
  return bytes;
}

void Place(Bytes& bytes, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(text[i]);
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::optional<Bytes> ModelRebuild(const Bytes& backup, int port) {
  const std::size_t piece = backup.size() > 24000 ? backup.size() / 3 : 0;
  const std::string_view text(reinterpret_cast<const char*>(backup.data()), backup.size());
  const std::size_t at = text.find("COM", 2 * piece);
  if (at == std::string_view::npos) return std::nullopt;
  Bytes rebuilt(backup.begin(), backup.begin() + static_cast<std::ptrdiff_t>(at));
  const std::string_view port_text = port == 1 ? "COM1:" : "COM2:";
  rebuilt.insert(rebuilt.end(), port_text.begin(), port_text.end());
  if (at + 5 < backup.size()) {
    rebuilt.insert(rebuilt.end(), backup.begin() + static_cast<std::ptrdiff_t>(at + 5), backup.end());
  }
  return rebuilt;
}

}  // namespace vorla::testing
