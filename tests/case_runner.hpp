// A row of the one table (cases.hpp), run on the real POSIX platform in a
// scratch directory, through the fault injector.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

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
  void Move(const std::string& from, const std::string& to) override {
    EXPECT_EQ(rename(dir_.PathOf(from).c_str(), dir_.PathOf(to).c_str()), 0);
  }
  std::optional<Bytes> Read(const std::string& name) const override { return dir_.Read(name); }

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
    const std::optional<Bytes> companion = dir_.Read("VORLA.EXE");
    const std::optional<Bytes> backup = dir_.Read("VORLA._BK");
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
    ExpectAsTheRowSays(row, original_, kChunk, companion, backup, run_);
  }

  Bytes original_;
  RunResult run_;
};

}  // namespace vorla::testing
