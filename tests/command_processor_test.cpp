// REN renames and never replaces; the fallback for file systems without a
// no-replace rename keeps that promise.
#include "platform/posix/command_processor.hpp"
#include "platform/posix/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "scratch_directory.hpp"

namespace vorla::posix {
namespace {

using testing::Bytes;
using testing::BytesOf;
using testing::ScratchDirectory;

// Runs the POSIX command processor and its link-based no-replace rename against a real scratch
// directory, then checks both what the directory holds and what was printed. Each Run opens the
// console file in append mode and passes it to RunCommandLine, so Said returns every message of
// the test in order. The console file sits in its own scratch directory, so it never appears among
// the names the tests compare.
class CommandProcessorTest : public ::testing::Test {
 protected:
  bool Run(std::string_view line) {
    const int out =
        open(console_.PathOf("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A zero return counts as done; any other value counts as refused.
    const bool done = RunCommandLine(dir_.fd(), line, out) == 0;
    close(out);
    return done;
  }
  std::string Said() const { return console_.ReadText("out"); }

  ScratchDirectory dir_;
  ScratchDirectory console_;
};

TEST_F(CommandProcessorTest, RenamesAFile) {
  dir_.Write("VORLA.EXE", BytesOf("program"));
  EXPECT_TRUE(Run("REN VORLA.EXE VORLA._BK"));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA._BK"});
  EXPECT_EQ(dir_.Read("VORLA._BK"), BytesOf("program"));
  EXPECT_EQ(Said(), "");
}

TEST_F(CommandProcessorTest, NeverReplacesAnExistingFile) {
  dir_.Write("VORLA.EXE", BytesOf("new"));
  dir_.Write("VORLA._BK", BytesOf("old"));
  // The target exists, so REN refuses and each file keeps its own bytes; the message matches the
  // one for a missing source.
  EXPECT_FALSE(Run("REN VORLA.EXE VORLA._BK"));
  EXPECT_EQ(dir_.Read("VORLA.EXE"), BytesOf("new"));
  EXPECT_EQ(dir_.Read("VORLA._BK"), BytesOf("old"));
  EXPECT_EQ(Said(), "Duplicate file name or file not found\n");
}

TEST_F(CommandProcessorTest, MissingFileIsReportedAndNothingAppears) {
  EXPECT_FALSE(Run("REN VORLA.EXE VORLA._BK"));
  EXPECT_TRUE(dir_.Names().empty());
  EXPECT_EQ(Said(), "Duplicate file name or file not found\n");
}

TEST_F(CommandProcessorTest, TakesOnlyRenameWithTwoNames) {
  dir_.Write("A", BytesOf("a"));
  // Lowercase and extra spaces are accepted; only a rename with two names and nothing more runs.
  EXPECT_TRUE(Run("  rename   A   B "));
  EXPECT_FALSE(Run("REN B"));
  EXPECT_FALSE(Run("DEL B"));
  // A trailing second command makes the whole line refused, so B is still there.
  EXPECT_FALSE(Run("REN B C; rm B"));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"B"});
  EXPECT_EQ(Said(),
            "Bad command or file name\nBad command or file name\nBad command or file name\n");
}

TEST_F(CommandProcessorTest, LinkFallbackRenamesWithoutReplacing) {
  dir_.Write("VORLA.EXE", BytesOf("program"));
  EXPECT_EQ(RenameNoReplaceByLink(dir_.fd(), "VORLA.EXE", "VORLA._BK"), 0);
  EXPECT_EQ(dir_.Read("VORLA._BK"), BytesOf("program"));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA._BK"});

  dir_.Write("VORLA.EXE", BytesOf("again"));
  // The fallback reports failure as an errno value and leaves both files as they were.
  EXPECT_EQ(RenameNoReplaceByLink(dir_.fd(), "VORLA.EXE", "VORLA._BK"), EEXIST);
  EXPECT_EQ(dir_.Read("VORLA._BK"), BytesOf("program"));
  EXPECT_EQ(dir_.Read("VORLA.EXE"), BytesOf("again"));

  EXPECT_EQ(RenameNoReplaceByLink(dir_.fd(), "MISSING", "OTHER"), ENOENT);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

}  // namespace
}  // namespace vorla::posix
