// The rebuilt companion, byte for byte, for the lengths and match places
// where the piece rule matters: the table's rows, and runs one after
// another.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "case_runner.hpp"
#include "companion_patch.hpp"

namespace vorla::testing {
namespace {

// Builds the bytes a patch should leave: a copy of the given file with port_text written at offset
// at.
Bytes Expected(Bytes bytes, std::size_t at, std::string_view port_text) {
  // Grows the copy first when the text would end past it; for example, 30002 bytes with "COM2:" at
  // 30000 becomes 30005 bytes long.
  if (bytes.size() < at + port_text.size()) bytes.resize(at + port_text.size());
  Place(bytes, at, port_text);
  return bytes;
}

// The file already names COM2 at 25000, so the run must leave it unchanged, yet still write a
// backup equal to it.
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
  // A run for another port must rebuild from the first run's backup, so only the five bytes at
  // 40000 differ.
  ASSERT_EQ(PatchCompanion(platform(), Port::kCom2, memory()), PatchResult::kDone) << Errors();

  EXPECT_EQ(dir_.Read(kBackupName), original);
  EXPECT_EQ(dir_.Read(kCompanionName), Expected(original, 40000, "COM2:"));
  // Both runs print the backup message, and only the second adds the duplicate-name line.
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
  // Masking with 07777 drops the file-type bits, leaving the 0751 set before the run.
  EXPECT_EQ(status.st_mode & 07777, 0751u);
}

}  // namespace
}  // namespace vorla::testing
