// The companion maker and the model as a command, for the test harnesses
// written in Python:
//
//   vorlaset_companion make SIZE [--seed N] [OFFSET:TEXT]...   bytes to stdout
//   vorlaset_companion rebuild PORT BACKUP                     bytes to stdout; 1: no "COM"
//   vorlaset_companion may-replace BACKUP MADE                 exit 0 yes, 1 no
//   vorlaset_companion rows dos|windows CHUNK FOLDER
//
// `rows` writes the directory of every row of the one table (cases.cpp)
// that the DOS or the Windows program runs, for a program whose memory
// reads CHUNK bytes, into FOLDER/NAME/, and prints a line for each:
// NAME, the port, the exit status and the error lines, tab-separated.
//
// TEXT may hold \xHH escapes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cases.hpp"
#include "companions.hpp"

namespace {

using vorla::testing::Bytes;

[[noreturn]] void Usage() {
  std::fputs(
      "usage: vorlaset_companion make SIZE [--seed N] [OFFSET:TEXT]...\n"
      "       vorlaset_companion rebuild PORT BACKUP\n"
      "       vorlaset_companion may-replace BACKUP MADE\n"
      "       vorlaset_companion rows dos|windows CHUNK FOLDER\n",
      stderr);
  std::exit(2);
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::perror(path);
    std::exit(2);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteOut(const Bytes& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    std::exit(2);
  }
}

// A folder the table's rows of plain files are written into.
class Folder final : public vorla::testing::Directory {
 public:
  explicit Folder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
  }
  void PutFile(const std::string& name, const Bytes& bytes,
               vorla::testing::FakeRights /*rights*/) override {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) Refuse("cannot write " + (path_ / name).string());
  }
  void PutHardLink(const std::string& name, const std::string&) override { Refuse(name); }
  void PutSymlink(const std::string& name, const std::string&) override { Refuse(name); }
  void PutDirectory(const std::string& name) override { Refuse(name); }
  void PutFifo(const std::string& name) override { Refuse(name); }
  void Move(const std::string& from, const std::string&) override { Refuse(from); }
  void Truncate(const std::string& name, std::size_t) override { Refuse(name); }
  std::optional<Bytes> Read(const std::string&) const override { return std::nullopt; }
  std::map<std::string, std::string> Contents() const override { return {}; }

 private:
  // The emulators' rows are files and keys alone.
  [[noreturn]] static void Refuse(const std::string& what) {
    std::fprintf(stderr, "vorlaset_companion: a row for an emulator arranges more than files: %s\n",
                 what.c_str());
    std::exit(2);
  }
  std::filesystem::path path_;
};

int Rows(std::string_view system, std::size_t chunk, const std::filesystem::path& folder) {
  using vorla::testing::Case;
  const unsigned place = system == "dos"       ? vorla::testing::kDosBox
                         : system == "windows" ? vorla::testing::kWine
                                               : 0;
  if (place == 0 || chunk == 0) Usage();
  for (const Case& row : vorla::testing::RowsFor(place)) {
    if (row.faults || row.fake) {
      std::fprintf(stderr, "vorlaset_companion: %s has faults or rules of the fake's\n",
                   row.name.c_str());
      return 2;
    }
    Folder directory(folder / row.name);
    row.before(directory, vorla::testing::OriginalOf(row, chunk));
    const int status = row.result == vorla::PatchResult::kDone ? 0 : 1;
    std::printf("%s\t%d\t%d", row.name.c_str(), row.port, status);
    for (const std::string& line : row.lines)
      std::printf("\t%s", line.c_str());
    std::printf("\n");
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string_view verb = argv[1];
  if (verb == "make" && argc >= 3) {
    std::uint32_t seed = 0x2545F491u;
    int next = 3;
    if (argc >= 5 && std::string_view(argv[3]) == "--seed") {
      seed = static_cast<std::uint32_t>(std::stoul(argv[4]));
      next = 5;
    }
    Bytes bytes = vorla::testing::MakeCompanion(std::stoul(argv[2]), seed);
    for (int i = next; i < argc; ++i) {
      const std::string_view mark = argv[i];
      const std::size_t colon = mark.find(':');
      if (colon == std::string_view::npos) Usage();
      vorla::testing::Place(bytes, std::stoul(std::string(mark.substr(0, colon))),
                            Unescape(mark.substr(colon + 1)));
    }
    WriteOut(bytes);
    return 0;
  }
  if (verb == "rebuild" && argc == 4) {
    const auto rebuilt = vorla::testing::ModelRebuild(ReadFile(argv[3]), std::atoi(argv[2]));
    if (!rebuilt) return 1;
    WriteOut(*rebuilt);
    return 0;
  }
  if (verb == "rows" && argc == 5) {
    return Rows(argv[2], std::stoul(argv[3]), argv[4]);
  }
  if (verb == "may-replace" && argc == 4) {
    return vorla::testing::ModelMayReplace(ReadFile(argv[2]), ReadFile(argv[3])) ? 0 : 1;
  }
  Usage();
}
