// The checks between the REN and the commit, when one of them fails or
// finds something unexpected: which file the line names, which cause it
// gives, and that nothing the user has is lost or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "case_runner.hpp"
#include "companion_patch.hpp"
#include "fault_injector.hpp"

namespace vorla::testing {
namespace {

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
