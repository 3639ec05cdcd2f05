// When the rebuild cannot go on: one error line, a failed run, and nothing
// lost. VORLA.EXE is as it was before the run, the backup as it was made,
// and no temporary file is left behind.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "companion_patch.hpp"
#include "faulty_platform.hpp"
#include "platform_fixture.hpp"

namespace vorla::testing {
namespace {

Bytes CompanionWithComAt(std::size_t size, std::size_t at) {
  Bytes bytes = MakeCompanion(size);
  Place(bytes, at, "COM");
  return bytes;
}

struct FailureCase {
  std::string name;
  std::size_t size;          // of the companion put in place before the run
  std::size_t com_at;        // where its "COM" is; beyond the end for none
  std::function<void(FaultyPlatform&)> arrange;
  std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTableTest : public PlatformFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTableTest, LeavesTheDirectoryAsItWas) {
  const FailureCase& c = GetParam();
  const Bytes original = c.com_at + 3 <= c.size ? CompanionWithComAt(c.size, c.com_at) : MakeCompanion(c.size);
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  if (c.arrange) c.arrange(faulty);

  EXPECT_FALSE(PatchCompanion(faulty, 1));

  EXPECT_EQ(Errors(), "VORLASET: " + c.error + "\n");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1) / 2;

INSTANTIATE_TEST_SUITE_P(
    RebuildStops, FailureTableTest,
    ::testing::Values(
        FailureCase{"EmptyCompanion", 0, kNone, nullptr, "VORLA._BK: file is empty"},
        FailureCase{"NoComAtAll", 500, kNone, nullptr, "VORLA._BK: no \"COM\" in the last part of the file"},
        FailureCase{"ComOnlyInTheFirstTwoPieces", 30000, 15000, nullptr,
                    "VORLA._BK: no \"COM\" in the last part of the file"},
        FailureCase{"FirstReadFails", 30000, 25000, [](FaultyPlatform& f) { f.fail_read = 1; },
                    "VORLA._BK: read error"},
        FailureCase{"LastReadFails", 30000, 25000, [](FaultyPlatform& f) { f.fail_read = 3; },
                    "VORLA._BK: read error"},
        FailureCase{"DiskFullOnFirstPiece", 30000, 25000, [](FaultyPlatform& f) { f.fail_write = 1; },
                    "VORLA.EXE: disk full"},
        FailureCase{"WriteErrorOnTheRest", 30000, 25000,
                    [](FaultyPlatform& f) {
                      f.fail_write = 5;
                      f.write_fault = Fault::kWriteFailed;
                    },
                    "VORLA.EXE: write error"},
        FailureCase{"CannotCreateCompanion", 100, 50, [](FaultyPlatform& f) { f.fail_begin_save = true; },
                    "VORLA.EXE: access denied"},
        FailureCase{"CannotPutCompanionInPlace", 100, 50, [](FaultyPlatform& f) { f.fail_commit = true; },
                    "VORLA.EXE: write error"},
        // Where one read or write carries at most 32,767 bytes: 98,300 bytes
        // make a last piece of 32,768.
        FailureCase{"LastPieceBeyondCountLimit", 98300, 90000,
                    [](FaultyPlatform& f) { f.count_limit = 32767; },
                    "VORLA._BK: too large for this program"},
        FailureCase{"MatchPositionBeyondCountLimit", 98301, 98298,
                    [](FaultyPlatform& f) { f.count_limit = 32767; },
                    "VORLA._BK: too large for this program"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(PlatformFixture, CountLimitStillAllowsTheLargestPieceThatFits) {
  // 98,301 bytes: pieces of 32,767, 32,767 and 32,767.
  Bytes original = CompanionWithComAt(98301, 98301 - 32767 + 32761);
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  faulty.count_limit = 32767;

  ASSERT_TRUE(PatchCompanion(faulty, 2)) << Errors();
  Place(original, 98301 - 32767 + 32761, "COM2:");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
}

TEST_F(PlatformFixture, NeitherFileCreatesNothing) {
  EXPECT_FALSE(PatchCompanion(platform(), 1));
  EXPECT_EQ(Errors(), "VORLASET: VORLA._BK: file not found\n");
  EXPECT_EQ(Screen(), std::string(kBackupMessage) + "\nDuplicate file name or file not found\n");
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(PlatformFixture, FailedSecondRunKeepsBothFiles) {
  const Bytes backup = MakeCompanion(300);  // no "COM": the rebuild must stop
  const Bytes companion = CompanionWithComAt(200, 20);
  dir_.Write(kBackupName, backup);
  dir_.Write(kCompanionName, companion);

  EXPECT_FALSE(PatchCompanion(platform(), 2));
  EXPECT_EQ(dir_.Read(kBackupName), backup);
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

TEST_F(PlatformFixture, BackupThatIsNoFileIsRefused) {
  const Bytes companion = CompanionWithComAt(200, 20);
  dir_.Write(kCompanionName, companion);
  ASSERT_EQ(mkdir(dir_.PathOf(kBackupName).c_str(), 0700), 0);

  EXPECT_FALSE(PatchCompanion(platform(), 1));
  EXPECT_EQ(Errors(), "VORLASET: VORLA._BK: not a regular file\n");
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
}

}  // namespace
}  // namespace vorla::testing
