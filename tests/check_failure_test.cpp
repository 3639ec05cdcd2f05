// The checks between the REN and the commit, when one of them fails or
// finds something unexpected: which file the line names, which cause it
// gives, and that nothing the user has is lost or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "companion_patch.hpp"
#include "fault_injector.hpp"
#include "platform_fixture.hpp"

namespace vorla::testing {
namespace {

// A rerun whose check or copy meets a fault: the line names the file the
// fault is about, as the user has it, and both files stay as they were.
struct RerunFaultCase {
  std::string name;
  std::function<void(FaultInjector&, ScratchDirectory&)> arrange;
  std::string errors;
};

void PrintTo(const RerunFaultCase& c, std::ostream* out) { *out << c.name; }

class RerunFaultTest : public PlatformFixture,
                       public ::testing::WithParamInterface<RerunFaultCase> {};

TEST_P(RerunFaultTest, NamesTheFileItIsAboutAndKeepsBoth) {
  const Bytes original = CompanionWithComAt(30002, 25000);
  const Bytes companion = *ModelRebuild(original, 1);
  dir_.Write(kBackupName, original);
  dir_.Write(kCompanionName, companion);
  FaultInjector faulty(platform());
  GetParam().arrange(faulty, dir_);

  EXPECT_EQ(PatchCompanion(faulty, Port::kCom2, memory()), PatchResult::kFailed);

  EXPECT_EQ(Errors(), GetParam().errors);
  EXPECT_EQ(dir_.Read(kBackupName), original);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"VORLA.EXE", "VORLA._BK"}));
}

// The looks at names, in order: VORLA.EXE and VORLA._BK before the REN,
// both after it, VORLA.EXE once more when the check has opened it. The
// opens: the backup, then VORLA.EXE.
INSTANTIATE_TEST_SUITE_P(
    Rerun, RerunFaultTest,
    ::testing::Values(
        RerunFaultCase{"BackupGoneBeforeItIsOpened",
                       [](FaultInjector& f, ScratchDirectory&) {
                         f.Inject(Op::kOpenRead, 1, Fault::kNotFound);
                       },
                       "VORLASET: VORLA._BK: file not found\n"},
        RerunFaultCase{"CompanionGoneBeforeItIsOpened",
                       [](FaultInjector& f, ScratchDirectory&) {
                         f.Inject(Op::kOpenRead, 2, Fault::kNotFound);
                       },
                       "VORLASET: VORLA.EXE: file not found\n"},
        RerunFaultCase{"CompanionNotToBeLookedAtOnceOpen",
                       [](FaultInjector& f, ScratchDirectory&) {
                         f.Inject(Op::kInspectName, 5, Fault::kReadFailed);
                       },
                       "VORLASET: VORLA.EXE: read error\n"},
        RerunFaultCase{"CompanionGoneOnceOpen",
                       [](FaultInjector& f, ScratchDirectory&) {
                         f.Inject(Op::kInspectName, 5, Fault::kNotFound);
                       },
                       "VORLASET: VORLA.EXE: changed by another program while VORLASET was at "
                       "work; left as it is\n"},
        RerunFaultCase{"AnotherFileUnderTheNameOnceOpen",
                       [](FaultInjector& f, ScratchDirectory& dir) {
                         f.Before(Op::kInspectName, 5, [&dir] {
                           dir.Write("OTHER", BytesOf("another program's"));
                           ASSERT_EQ(rename(dir.PathOf("OTHER").c_str(),
                                            dir.PathOf(std::string(kCompanionName)).c_str()),
                                     0);
                         });
                       },
                       "VORLASET: VORLA.EXE: changed by another program while VORLASET was at "
                       "work; left as it is\n"},
        RerunFaultCase{"BackupUnreadableInTheCopy",
                       [](FaultInjector& f, ScratchDirectory&) {
                         f.Inject(Op::kCopyRange, 1, Fault::kReadFailed);
                       },
                       "VORLASET: VORLA._BK: read error\n"},
        RerunFaultCase{"DiskFullInTheCopy",
                       [](FaultInjector& f, ScratchDirectory&) {
                         f.Inject(Op::kCopyRange, 1, Fault::kDiskFull);
                       },
                       "VORLASET: VORLA.EXE: disk full\n"}),
    [](const ::testing::TestParamInfo<RerunFaultCase>& info) { return info.param.name; });

// Changed under the name once the check began: that other file stays.
TEST_F(PlatformFixture, AnotherFileUnderTheNameOnceOpenIsKept) {
  dir_.Write(kBackupName, CompanionWithComAt(30002, 25000));
  dir_.Write(kCompanionName, CompanionWithComAt(30002, 25000));
  FaultInjector faulty(platform());
  faulty.Before(Op::kInspectName, 5, [this] {
    dir_.Write("OTHER", BytesOf("another program's"));
    ASSERT_EQ(rename(dir_.PathOf("OTHER").c_str(), dir_.PathOf("VORLA.EXE").c_str()), 0);
  });
  EXPECT_EQ(PatchCompanion(faulty, Port::kCom2, memory()), PatchResult::kFailed);
  EXPECT_EQ(dir_.Read(kCompanionName), BytesOf("another program's"));
}

// A VORLA._BK that is neither a file nor a directory (a FIFO): named as
// what it is, and nothing touched.
TEST_F(PlatformFixture, BackupNameTakenByAFifo) {
  const Bytes original = CompanionWithComAt(500, 300);
  dir_.Write(kCompanionName, original);
  ASSERT_EQ(mkfifo(dir_.PathOf("VORLA._BK").c_str(), 0600), 0);

  EXPECT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kFailed);

  EXPECT_EQ(Errors(),
            "VORLASET: VORLA.EXE: could not be renamed to VORLA._BK: VORLA._BK is not a regular "
            "file\n");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
}

// The rename back refused with "not found" after this run's own REN: said,
// as any refusal, on a second line.
TEST_F(PlatformFixture, RenameBackNotFoundIsSaid) {
  const Bytes original = MakeCompanion(500);  // no "COM": the rename is undone
  dir_.Write(kCompanionName, original);
  FaultInjector faulty(platform());
  faulty.Inject(Op::kRename, 1, Fault::kNotFound);

  EXPECT_EQ(PatchCompanion(faulty, Port::kCom1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA._BK: no \"COM\" in the last part of the file\n"
            "VORLASET: VORLA._BK: holds the original VORLA.EXE; could not rename it back: file "
            "not found\n");
}

// Where the REN's result is unknown (DOS, Windows) and a look after it
// fails, the rename back is tried; when that is refused, it is said.
TEST_F(PlatformFixture, UnknownRenThenRefusedRenameBackIsSaid) {
  const Bytes original = CompanionWithComAt(500, 300);
  dir_.Write(kCompanionName, original);
  FaultInjector faulty(platform());
  Platform& real = platform();
  faulty.command = [&real](std::string_view line) {
    (void)real.RunCommand(line);
    return CommandResult{CommandOutcome::kUnknown, Fault::kNone, {}};
  };
  // The look at VORLA._BK after the REN fails: whether the REN moved the
  // companion is not known.
  faulty.Inject(Op::kInspectName, 4, Fault::kReadFailed);
  faulty.Inject(Op::kRename, 1, Fault::kAccessDenied);

  EXPECT_EQ(PatchCompanion(faulty, Port::kCom1, memory()), PatchResult::kFailed);
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA._BK: read error\n"
            "VORLASET: VORLA._BK: holds the original VORLA.EXE; could not rename it back: access "
            "denied\n");
  EXPECT_EQ(dir_.Read(kBackupName), original);
}

// Where the REN's result is unknown and the backup it made is another
// file by the time the run looks (another program replaced it), that file
// is not this run's to rename back.
TEST_F(PlatformFixture, BackupReplacedAfterAnUnknownRenIsNotRenamedBack) {
  dir_.Write(kCompanionName, CompanionWithComAt(500, 300));
  const Bytes theirs = MakeCompanion(700);  // no "COM": the rebuild stops
  FaultInjector faulty(platform());
  Platform& real = platform();
  faulty.command = [&](std::string_view line) {
    (void)real.RunCommand(line);
    dir_.Write("OTHER", theirs);
    EXPECT_EQ(rename(dir_.PathOf("OTHER").c_str(), dir_.PathOf("VORLA._BK").c_str()), 0);
    return CommandResult{CommandOutcome::kUnknown, Fault::kNone, {}};
  };

  EXPECT_EQ(PatchCompanion(faulty, Port::kCom1, memory()), PatchResult::kFailed);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA._BK"});
  EXPECT_EQ(dir_.Read(kBackupName), theirs);
}

// A leftover that is not the program's work, with VORLA.EXE free, that
// cannot be put back: kept, as the line says, never removed.
TEST_F(PlatformFixture, ForeignLeftoverThatCannotBePutBackIsKept) {
  const Bytes original = CompanionWithComAt(500, 300);
  dir_.Write(kBackupName, original);
  dir_.Write(".VORLASET.4242.0.tmp", BytesOf("another program's"));
  FaultInjector faulty(platform());
  faulty.Inject(Op::kRename, 1, Fault::kAccessDenied);

  EXPECT_EQ(PatchCompanion(faulty, Port::kCom1, memory()), PatchResult::kDone) << Errors();
  EXPECT_EQ(Errors(),
            "VORLASET: .VORLASET.4242.0.tmp: not made by VORLASET; kept, as it could not be "
            "renamed to VORLA.EXE: access denied\n");
  EXPECT_EQ(dir_.Read(".VORLASET.4242.0.tmp"), BytesOf("another program's"));
}

// The backup ends inside the port name's five bytes, and VORLA.EXE holds one
// byte more there than the backup: no byte past the backup's end may stand
// for the backup's own.
TEST_F(PlatformFixture, NoByteBeyondTheBackupCountsAsItsOwn) {
  const Bytes backup = CompanionWithComAt(500, 497);
  Bytes longer = backup;
  longer.push_back(0);  // what a fresh buffer holds past the backup's bytes
  dir_.Write(kBackupName, backup);
  dir_.Write(kCompanionName, longer);

  EXPECT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kFailed);
  EXPECT_EQ(dir_.Read(kCompanionName), longer);
}

}  // namespace
}  // namespace vorla::testing
