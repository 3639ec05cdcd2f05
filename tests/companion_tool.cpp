// The companion maker and the model as a command, for the test harnesses
// written in Python:
//
//   vorlaset_companion make SIZE [--seed N] [OFFSET:TEXT]...   bytes to stdout
//   vorlaset_companion rebuild PORT BACKUP                     bytes to stdout; 1: no "COM"
//   vorlaset_companion may-replace BACKUP MADE                 exit 0 yes, 1 no
//
// TEXT may hold \xHH escapes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "companions.hpp"

namespace {

using vorla::testing::Bytes;

[[noreturn]] void Usage() {
  std::fputs(
      "usage: vorlaset_companion make SIZE [--seed N] [OFFSET:TEXT]...\n"
      "       vorlaset_companion rebuild PORT BACKUP\n"
      "       vorlaset_companion may-replace BACKUP MADE\n",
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
  if (verb == "may-replace" && argc == 4) {
    return vorla::testing::ModelMayReplace(ReadFile(argv[2]), ReadFile(argv[3])) ? 0 : 1;
  }
  Usage();
}
