// A row of the one table (cases.hpp), run on the real POSIX platform in a
// scratch directory, through the fault injector.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <climits>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cases.hpp"
#include "platform_fixture.hpp"
#include "port_of.hpp"

namespace vorla::testing {

// The scratch directory as a row arranges it. Rights are the fake's; the
// rows the real disk runs give none.
class DiskDirectory final : public Directory {
 public:
  explicit DiskDirectory(const ScratchDirectory& dir) : dir_(dir) {}
  void PutFile(const std::string& name, const Bytes& bytes, FakeRights /*rights*/) override {
    dir_.Write(name, bytes);
  }
  void PutHardLink(const std::string& name, const std::string& existing) override {
    EXPECT_EQ(link(dir_.PathOf(existing).c_str(), dir_.PathOf(name).c_str()), 0);
  }
  void PutSymlink(const std::string& name, const std::string& target) override {
    EXPECT_EQ(symlink(target.c_str(), dir_.PathOf(name).c_str()), 0);
  }
  void PutDirectory(const std::string& name) override {
    EXPECT_EQ(mkdir(dir_.PathOf(name).c_str(), 0700), 0);
  }
  void PutFifo(const std::string& name) override {
    EXPECT_EQ(mkfifo(dir_.PathOf(name).c_str(), 0600), 0);
  }
  void Move(const std::string& from, const std::string& to) override {
    EXPECT_EQ(rename(dir_.PathOf(from).c_str(), dir_.PathOf(to).c_str()), 0);
  }
  void Truncate(const std::string& name, std::size_t size) override {
    EXPECT_EQ(truncate(dir_.PathOf(name).c_str(), static_cast<off_t>(size)), 0);
  }
  std::optional<Bytes> Read(const std::string& name) const override { return dir_.Read(name); }
  std::map<std::string, std::string> Contents() const override {
    std::map<std::string, std::string> contents;
    for (const std::string& name : dir_.Names()) {
      struct stat status {};
      if (lstat(dir_.PathOf(name).c_str(), &status) != 0) continue;
      std::string& held = contents[name];
      if (S_ISLNK(status.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t length = readlink(dir_.PathOf(name).c_str(), target, sizeof target - 1);
        held = "link to " +
               std::string(target, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
      } else if (S_ISREG(status.st_mode)) {
        const Bytes bytes = dir_.Read(name).value_or(Bytes());
        held = "file " + std::string(bytes.begin(), bytes.end());
      } else if (S_ISDIR(status.st_mode)) {
        held = "directory";
      } else {
        held = "other";
      }
    }
    return contents;
  }

 private:
  const ScratchDirectory& dir_;
};

class CaseTest : public PlatformFixture, public ::testing::WithParamInterface<Case> {
 protected:
  // The size of the reads a search makes: the memory the POSIX entry gives.
  static constexpr std::size_t kChunk = posix::PosixPlatform::kBufferSize;

  // Arranges the directory, injects the row's faults, runs the patch and
  // checks what the row says of it.
  void RunTheRow() {
    const Case& row = GetParam();
    original_ = OriginalOf(row, kChunk);
    DiskDirectory dir(dir_);
    row.before(dir, original_);
    const Before before = BeforeTheRun(dir);
    FaultInjector faults(platform());
    if (row.faults) row.faults(faults, dir);

    run_.result = PatchCompanion(faults, *PortOf(row.port), memory());

    EXPECT_TRUE(Errors().empty() || Errors().ends_with('\n')) << "a line left open";
    std::istringstream errors(Errors());
    for (std::string line; std::getline(errors, line);) {
      constexpr std::string_view kProgram = "VORLASET: ";
      run_.lines.push_back(line.starts_with(kProgram) ? line.substr(kProgram.size()) : line);
    }
    run_.names = dir_.Names();
    run_.companion = dir_.Read("VORLA.EXE");
    run_.backup = dir_.Read("VORLA._BK");
    run_.contents = dir.Contents();
    std::istringstream screen(Screen());
    for (std::string line; std::getline(screen, line);)
      run_.screen.push_back(line);
    EXPECT_TRUE(Screen().empty() || Screen().ends_with('\n')) << "a line left open on the screen";
    ExpectAsTheRowSays(row, original_, kChunk, before, run_);
  }

  Bytes original_;
  RunResult run_;
};

}  // namespace vorla::testing
