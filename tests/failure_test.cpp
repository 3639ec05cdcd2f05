// When the rebuild cannot go on: one error line naming the file the user
// has, a failed run, and nothing lost. VORLA.EXE is as it was before the
// run, the backup as it was made, and no temporary file is left behind.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::size_t size;    // of the companion put in place before the run
  std::size_t com_at;  // where its "COM" is; beyond the end for none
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

  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kFailed);

  EXPECT_EQ(Errors(), "VORLASET: " + c.error + "\n");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1) / 2;

INSTANTIATE_TEST_SUITE_P(
    RebuildStops, FailureTableTest,
    ::testing::Values(
        // The run's rename is undone first, so the line names VORLA.EXE.
        FailureCase{"EmptyCompanion", 0, kNone, nullptr, "VORLA.EXE: file is empty"},
        FailureCase{"NoComAtAll", 500, kNone, nullptr, "VORLA.EXE: no \"COM\" in the last part of the file"},
        FailureCase{"ComOnlyInTheFirstTwoPieces", 30000, 15000, nullptr,
                    "VORLA.EXE: no \"COM\" in the last part of the file"},
        FailureCase{"SearchReadFails", 30000, 25000,
                    [](FaultyPlatform& f) { f.Inject(Op::kReadAt, 1, Fault::kReadFailed); },
                    "VORLA.EXE: read error"},
        FailureCase{"CopyReadFails", 30000, 25000,
                    [](FaultyPlatform& f) { f.Inject(Op::kCopyRange, 2, Fault::kReadFailed); },
                    "VORLA.EXE: read error"},
        FailureCase{"DiskFullOnTheFirstCopy", 30000, 25000,
                    [](FaultyPlatform& f) { f.Inject(Op::kCopyRange, 1, Fault::kDiskFull); },
                    "VORLA.EXE: disk full"},
        FailureCase{"EveryWriteFails", 30000, 25000,
                    [](FaultyPlatform& f) { f.Inject(Op::kWrite, 1, Fault::kWriteFailed, true); },
                    "VORLA.EXE: write error"},
        FailureCase{"SizeLimitReached", 30000, 25000,
                    [](FaultyPlatform& f) { f.Inject(Op::kCopyRange, 2, Fault::kTooLarge); },
                    "VORLA.EXE: file too large"},
        FailureCase{"CannotCreateCompanion", 100, 50,
                    [](FaultyPlatform& f) { f.Inject(Op::kBeginSave, 1, Fault::kAccessDenied); },
                    "VORLA.EXE: access denied"},
        FailureCase{"RightsNotSet", 100, 50,
                    [](FaultyPlatform& f) { f.Inject(Op::kBeginSave, 1, Fault::kRightsNotSet); },
                    "VORLA.EXE: the new file's access rights could not be set"},
        FailureCase{"CannotPutCompanionInPlace", 100, 50,
                    [](FaultyPlatform& f) { f.Inject(Op::kCommitSave, 1, Fault::kWriteFailed); },
                    "VORLA.EXE: write error"},
        FailureCase{"AnotherRunHoldsTheDirectory", 100, 50,
                    [](FaultyPlatform& f) { f.lock = DirectoryLock::kBusy; },
                    "VORLA.EXE: another VORLASET is at work on it"},
        FailureCase{"CommandProcessorCannotStart", 100, 50,
                    [](FaultyPlatform& f) {
                      f.command = [](std::string_view) {
                        return CommandResult{CommandOutcome::kNotStarted, Fault::kNotFound,
                                             "C:\\NOPE.COM"};
                      };
                    },
                    "C:\\NOPE.COM: command processor not found"},
        FailureCase{"RenameRefused", 100, 50,
                    [](FaultyPlatform& f) {
                      f.command = [](std::string_view) {
                        return CommandResult{CommandOutcome::kFailed, Fault::kWriteProtected, {}};
                      };
                    },
                    "VORLA.EXE: could not be renamed to VORLA._BK: disk is write-protected"},
        FailureCase{"RenameOutcomeUnknown", 100, 50,
                    [](FaultyPlatform& f) {
                      f.command = [](std::string_view) { return CommandResult{}; };
                    },
                    "VORLA.EXE: could not be renamed to VORLA._BK"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The rebuild stands, but the disk did not say it keeps the names: no
// status 0, and nothing undone, since the original is whole in the backup.
TEST_F(PlatformFixture, NamesNotSyncedIsNoSuccess) {
  const Bytes original = CompanionWithComAt(100, 50);
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  faulty.Inject(Op::kSyncNames, 1, Fault::kWriteFailed);

  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kFailed);

  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: rebuilt, but the disk did not confirm it: write error\n");
  EXPECT_EQ(dir_.Read(kBackupName), original);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

// A failed run that renamed the companion back makes that rename durable
// too; a run that changed no name has nothing to sync.
TEST_F(PlatformFixture, RenameBackIsSyncedNothingElse) {
  dir_.Write(kCompanionName, MakeCompanion(500));  // no "COM": the rename is undone
  FaultyPlatform faulty(platform());
  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(faulty.calls(Op::kSyncNames), 1);

  FaultyPlatform busy(platform());
  busy.lock = DirectoryLock::kBusy;
  EXPECT_EQ(PatchCompanion(busy, 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(busy.calls(Op::kSyncNames), 0);
}

TEST_F(PlatformFixture, NeitherFileSaysWhereToRunIt) {
  EXPECT_EQ(PatchCompanion(platform(), 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA.EXE: file not found; run VORLASET in the directory that holds VORLA.EXE\n");
  EXPECT_EQ(Screen(), std::string(kBackupMessage) + "\nDuplicate file name or file not found\n");
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(PlatformFixture, FailedRerunNamesTheBackupAndKeepsBothFiles) {
  const Bytes backup = MakeCompanion(300);  // no "COM": the rebuild must stop
  dir_.Write(kBackupName, backup);
  dir_.Write(kCompanionName, backup);

  EXPECT_EQ(PatchCompanion(platform(), 2, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(), "VORLASET: VORLA._BK: no \"COM\" in the last part of the file\n");
  EXPECT_EQ(dir_.Read(kBackupName), backup);
  EXPECT_EQ(dir_.Read(kCompanionName), backup);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

TEST_F(PlatformFixture, BackupNameTakenByADirectory) {
  const Bytes companion = CompanionWithComAt(200, 20);
  dir_.Write(kCompanionName, companion);
  ASSERT_EQ(mkdir(dir_.PathOf(kBackupName).c_str(), 0700), 0);

  EXPECT_EQ(PatchCompanion(platform(), 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: could not be renamed to VORLA._BK: VORLA._BK is a directory\n");
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
}

TEST_F(PlatformFixture, CompanionThatIsNoFileIsPutBackAndNamed) {
  ASSERT_EQ(mkdir(dir_.PathOf(kCompanionName).c_str(), 0700), 0);
  EXPECT_EQ(PatchCompanion(platform(), 1, memory()), PatchResult::kFailed);
  ASSERT_EQ(rmdir(dir_.PathOf(kCompanionName).c_str()), 0) << "not put back";

  ASSERT_EQ(mkfifo(dir_.PathOf(kCompanionName).c_str(), 0600), 0);
  EXPECT_EQ(PatchCompanion(platform(), 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: not a regular file\nVORLASET: VORLA.EXE: not a regular file\n");
}

TEST_F(PlatformFixture, RenameRefusedNamesTheCause) {
  const Bytes companion = CompanionWithComAt(200, 20);
  dir_.Write(kCompanionName, companion);
  // A directory its user may read but not write; root writes anywhere, so
  // then another user runs it.
  const auto run = [this] { return PatchCompanion(platform(), 1, memory()) == PatchResult::kFailed ? 0 : 1; };
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(RunAsNobody(run), 0);
  } else {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
    EXPECT_EQ(run(), 0);
    chmod(dir_.path().c_str(), 0700);
  }
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: could not be renamed to VORLA._BK: access denied\n");
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

TEST_F(PlatformFixture, FailedRenameBackIsReportedOnASecondLine) {
  const Bytes original = MakeCompanion(500);  // no "COM"
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  faulty.Inject(Op::kRename, 1, Fault::kAccessDenied);

  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA._BK: no \"COM\" in the last part of the file\n"
            "VORLASET: VORLA._BK: holds the original VORLA.EXE; could not rename it back: access denied\n");
  EXPECT_EQ(dir_.Read(kBackupName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA._BK"});
}

TEST_F(PlatformFixture, InterruptDuringTheCopyUndoesEverythingQuietly) {
  const Bytes original = CompanionWithComAt(90000, 80000);
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  faulty.interrupt_at_copy = 2;

  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kInterrupted);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

TEST_F(PlatformFixture, BackupShrunkDuringTheCopyIsAReadError) {
  const Bytes original = CompanionWithComAt(90000, 80000);
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  faulty.Before(Op::kCopyRange, 1, [this] { ASSERT_EQ(truncate(dir_.PathOf(kBackupName).c_str(), 1000), 0); });

  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: read error\n");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

TEST_F(PlatformFixture, DirectoryLockedElsewhereTouchesNothing) {
  const Bytes original = CompanionWithComAt(100, 50);
  dir_.Write(kCompanionName, original);
  const int other = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(PatchCompanion(platform(), 1, memory()), PatchResult::kFailed);
  close(other);
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: another VORLASET is at work on it\n");
  EXPECT_EQ(Screen(), "");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

// Where the directory cannot be locked another program may put a VORLA.EXE
// in place while the run works: it is never replaced unchecked.
TEST_F(PlatformFixture, CompanionPutInPlaceMeanwhileStays) {
  const Bytes original = CompanionWithComAt(3000, 2000);
  const Bytes newcomer = CompanionWithComAt(100, 10);
  dir_.Write(kCompanionName, original);
  FaultyPlatform faulty(platform());
  faulty.Before(Op::kCommitSave, 1, [&] { dir_.Write(kCompanionName, newcomer); });

  EXPECT_EQ(PatchCompanion(faulty, 1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA.EXE: changed by another program while VORLASET was at work; left as it is\n"
            "VORLASET: VORLA._BK: holds the original VORLA.EXE; could not rename it back: file already exists\n");
  EXPECT_EQ(dir_.Read(kCompanionName), newcomer);
  EXPECT_EQ(dir_.Read(kBackupName), original);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

TEST_F(PlatformFixture, CompanionReplacedAfterTheCheckStays) {
  Bytes backup = CompanionWithComAt(3000, 2000);
  const Bytes other = CompanionWithComAt(100, 10);
  dir_.Write(kBackupName, backup);
  dir_.Write(kCompanionName, backup);
  FaultyPlatform faulty(platform());
  faulty.Before(Op::kCommitSave, 1, [&] {
    dir_.Write("OTHER", other);
    ASSERT_EQ(rename(dir_.PathOf("OTHER").c_str(), dir_.PathOf(kCompanionName).c_str()), 0);
  });

  EXPECT_EQ(PatchCompanion(faulty, 2, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA.EXE: changed by another program while VORLASET was at work; left as it is\n");
  EXPECT_EQ(dir_.Read(kCompanionName), other);
  EXPECT_EQ(dir_.Read(kBackupName), backup);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

}  // namespace
}  // namespace vorla::testing
