// The rebuilt companion, byte for byte, for the lengths and match places
// where the piece rule matters.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "companion_patch.hpp"
#include "platform_fixture.hpp"
#include "port_of.hpp"

namespace vorla::testing {
namespace {

struct PatchCase {
  std::string name;
  std::size_t size;
  std::vector<std::pair<std::size_t, std::string>> placed;  // text put at an offset
  int port;
  std::size_t patched_at;  // where the port text lands in the new companion
};

Bytes Expected(Bytes bytes, std::size_t at, std::string_view port_text) {
  if (bytes.size() < at + port_text.size()) bytes.resize(at + port_text.size());
  Place(bytes, at, port_text);
  return bytes;
}

void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

// The size of the reads the search makes.
constexpr std::size_t kChunk = posix::PosixPlatform::kBufferSize;

class PatchTableTest : public PlatformFixture, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchTableTest, RebuildsTheCompanionFromItsBackup) {
  const PatchCase& c = GetParam();
  Bytes original = MakeCompanion(c.size);
  for (const auto& [offset, text] : c.placed)
    Place(original, offset, text);
  dir_.Write(kCompanionName, original);

  ASSERT_EQ(PatchCompanion(platform(), *PortOf(c.port), memory()), PatchResult::kDone) << Errors();

  const std::string_view port_text = c.port == 1 ? "COM1:" : "COM2:";
  EXPECT_EQ(dir_.Read(kBackupName), original);
  const std::optional<Bytes> rebuilt = dir_.Read(kCompanionName);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->size(), std::max(c.size, c.patched_at + 5));
  EXPECT_TRUE(*rebuilt == Expected(original, c.patched_at, port_text)) << "patched elsewhere";
  EXPECT_TRUE(*rebuilt == ModelRebuild(original, c.port)) << "not the model's bytes";
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
  EXPECT_EQ(Screen(), std::string(kBackupMessage) + "\n");
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    PieceRule, PatchTableTest,
    ::testing::Values(
        PatchCase{"NothingButCom", 3, {{0, "COM"}}, 1, 0},
        PatchCase{"ShortFile", 12, {{4, "COM"}}, 1, 4},
        PatchCase{"MatchAtTheVeryStart", 40, {{0, "COM"}}, 2, 0},
        PatchCase{"OnlyTheFirstOfTwo", 40, {{10, "COM"}, {20, "COM"}}, 1, 10},
        PatchCase{"LongerWordIsOverwritten", 30, {{5, "COMMAND"}}, 1, 5},
        PatchCase{"LastThreeBytesGrowTheFile", 20, {{17, "COM"}}, 1, 17},
        PatchCase{"ExactlyThresholdIsSearchedWhole", 24000, {{3, "COM"}, {23000, "COM"}}, 2, 3},
        // 24,001 bytes: pieces of 8,000, 8,000 and 8,001; a match in the
        // first two pieces, or across into the last, stays as it is.
        PatchCase{
            "JustOverThreshold", 24001, {{100, "COM"}, {15999, "COM"}, {20000, "COM"}}, 1, 20000},
        PatchCase{"MatchAtStartOfLastPiece", 30000, {{9999, "COM"}, {20000, "COM"}}, 2, 20000},
        PatchCase{"RemainderGoesToLastPiece", 30002, {{29999, "COM"}}, 2, 29999},
        PatchCase{"BeyondSixteenBitCounts",
                  120000,
                  {{10, "COM"}, {80000, "COM"}, {90000, "COM"}},
                  1,
                  80000},
        // A last piece of over a megabyte, starting off a page boundary.
        PatchCase{"LargeLastPiece", 3500001, {{2333333, "COM"}, {2833334, "COM"}}, 2, 2833334},
        // The last piece is searched a buffer at a time: a "COM" across a
        // border between two reads is found all the same.
        PatchCase{"AcrossTheFirstChunkBorder",
                  30000 + 3 * kChunk,
                  {{20000 + 3 * kChunk - 2, "COM"}},
                  1,
                  20000 + 3 * kChunk - 2},
        // Later reads keep the last two bytes of the one before: the second
        // border of a last piece at 6 chunks is at 8 chunks less 2 bytes.
        PatchCase{
            "AcrossALaterChunkBorder", 9 * kChunk, {{8 * kChunk - 3, "COM"}}, 2, 8 * kChunk - 3},
        PatchCase{"FirstByteOfTheLastPiece", 3 * kChunk, {{2 * kChunk, "COM"}}, 1, 2 * kChunk},
        PatchCase{"StraddlingIntoTheLastPieceIsNotAMatch",
                  3 * kChunk,
                  {{2 * kChunk - 1, "COM"}, {3 * kChunk - 3, "COM"}},
                  2,
                  3 * kChunk - 3}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

TEST_F(PlatformFixture, AlreadyReadingThePortLeavesTheFileAsItWas) {
  Bytes original = MakeCompanion(30002);
  Place(original, 25000, "COM2:");
  dir_.Write(kCompanionName, original);

  ASSERT_EQ(PatchCompanion(platform(), Port::kCom2, memory()), PatchResult::kDone) << Errors();
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Read(kBackupName), original);
}

TEST_F(PlatformFixture, SecondRunRebuildsFromTheFirstBackup) {
  Bytes original = MakeCompanion(50000);
  Place(original, 40000, "COM1:");
  dir_.Write(kCompanionName, original);

  ASSERT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kDone) << Errors();
  ASSERT_EQ(PatchCompanion(platform(), Port::kCom2, memory()), PatchResult::kDone) << Errors();

  EXPECT_EQ(dir_.Read(kBackupName), original);
  EXPECT_EQ(dir_.Read(kCompanionName), Expected(original, 40000, "COM2:"));
  EXPECT_EQ(Screen(), std::string(kBackupMessage) + "\n" + std::string(kBackupMessage) +
                          "\nDuplicate file name or file not found\n");
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

TEST_F(PlatformFixture, NewCompanionKeepsTheBackupsPermissions) {
  Bytes original = MakeCompanion(100);
  Place(original, 50, "COM");
  dir_.Write(kCompanionName, original);
  ASSERT_EQ(chmod(dir_.PathOf(kCompanionName).c_str(), 0751), 0);

  ASSERT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kDone) << Errors();
  struct stat status {};
  ASSERT_EQ(stat(dir_.PathOf(kCompanionName).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0751u);
}

}  // namespace
}  // namespace vorla::testing
