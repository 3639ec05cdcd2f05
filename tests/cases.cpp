#include "cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/posix/files.hpp"

namespace vorla::testing {

Expected RebuiltFor(int port) {
  return [port](const Bytes& original, const std::optional<Bytes>&) {
    return ModelRebuild(original, port);
  };
}
Expected TheOriginal() {
  return [](const Bytes& original, const std::optional<Bytes>&) {
    return std::optional<Bytes>(original);
  };
}
Expected AsBefore() {
  return [](const Bytes&, const std::optional<Bytes>& before) { return before; };
}
Expected Absent() {
  return [](const Bytes&, const std::optional<Bytes>&) { return std::optional<Bytes>(); };
}
Expected Holding(Bytes bytes) {
  return [bytes](const Bytes&, const std::optional<Bytes>&) { return std::optional<Bytes>(bytes); };
}

void FirstRun(Directory& dir, const Bytes& original) { dir.PutFile("VORLA.EXE", original); }
Arrangement Rerun(std::function<Bytes(const Bytes&)> companion, FakeRights rights) {
  return [companion, rights](Directory& dir, const Bytes& original) {
    dir.PutFile("VORLA._BK", original);
    dir.PutFile("VORLA.EXE", companion(original), rights);
  };
}
void BackupAlone(Directory& dir, const Bytes& original) { dir.PutFile("VORLA._BK", original); }

Bytes OriginalOf(const Case& row, std::size_t chunk) {
  Bytes bytes = MakeCompanion(row.size.In(chunk), row.seed);
  for (const auto& [at, text] : row.placed)
    Place(bytes, at.In(chunk), text);
  return bytes;
}

Before BeforeTheRun(const Directory& dir) {
  return {dir.Read("VORLA.EXE"), dir.Read("VORLA._BK"), dir.Contents()};
}

void ExpectAsTheRowSays(const Case& row, const Bytes& original, std::size_t chunk,
                        const Before& before, const RunResult& run) {
  EXPECT_EQ(run.result, row.result);
  EXPECT_EQ(run.lines, row.lines);
  EXPECT_TRUE(run.companion == row.companion(original, before.companion)) << "VORLA.EXE";
  EXPECT_TRUE(run.backup == row.backup(original, before.backup)) << "VORLA._BK";
  EXPECT_EQ(run.names, row.names);
  if (row.untouched) {
    EXPECT_EQ(run.contents, before.contents) << "touched";
  }
  if (row.screen) {
    EXPECT_EQ(run.screen, *row.screen);
  } else {
    // Nothing shown by a run that another holds the directory against.
    const bool locked_out =
        row.lines == std::vector<std::string>{"VORLA.EXE: another VORLASET is at work on it"};
    EXPECT_EQ(run.screen.empty() ? "" : run.screen.front(),
              locked_out ? "" : std::string(kBackupMessage));
  }
  if (row.patched_at && run.companion) {
    // Where the port text lands, as the row states it apart from the model.
    const std::size_t at = row.patched_at->In(chunk);
    Bytes expected = original;
    if (expected.size() < at + 5) expected.resize(at + 5);
    Place(expected, at, row.port == 1 ? "COM1:" : "COM2:");
    EXPECT_EQ(run.companion->size(), std::max(original.size(), at + 5));
    EXPECT_TRUE(*run.companion == expected) << "patched elsewhere";
  }
}

std::map<std::string, std::string> FakeDirectory::Contents() const {
  std::map<std::string, std::string> contents;
  for (const auto& [name, entry] : disk_.names) {
    std::string& held = contents[name];
    switch (entry.kind) {
      case EntryKind::kLink:
        held = "link to " + entry.target;
        break;
      case EntryKind::kFile: {
        const Bytes& bytes = disk_.files.at(entry.id).bytes;
        held = "file " + std::string(bytes.begin(), bytes.end());
        break;
      }
      case EntryKind::kDirectory:
        held = "directory";
        break;
      case EntryKind::kOther:
        held = "other";
        break;
    }
  }
  return contents;
}

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }
std::string RowName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

std::vector<Case> RowsFor(unsigned places) {
  std::vector<Case> rows;
  for (const Case& row : Cases()) {
    if ((row.where & places) != 0) rows.push_back(row);
  }
  return rows;
}

namespace {

constexpr std::string_view kNotMade =
    "VORLA.EXE: not made from VORLA._BK; to set up this VORLA.EXE, move VORLA._BK away and run "
    "VORLASET again";
const std::string kNoCom = ": no \"COM\" in the last part of the file";
const std::string kRenFailed = "Duplicate file name or file not found";
const std::string kChanged =
    "VORLA.EXE: changed by another program while VORLASET was at work; left as it is";
// Rights other than a new file's or a plain file's; the low bits are DOS's
// attributes.
constexpr FakeRights kOddRights =
    06750 << 3 | kAttributeReadOnly | kAttributeHidden | kAttributeSystem;
constexpr FakeRights kLatestRights = 0700 << 3 | kAttributeHidden;
// 1,000,000 bytes take several reads of each file: a difference in a later
// one counts as much as in the first.
constexpr std::size_t kLarge = 1000000;
// Noise with no "COM", and not the first bytes of the default noise.
constexpr std::uint32_t kOtherNoise = 7;

// A row of the piece rule: a first run, rebuilt for `port` with the port
// text at `at`.
Case Patched(std::string name, Length size, std::vector<std::pair<Length, std::string>> placed,
             int port, Length at, unsigned where = kEverywhere) {
  return {.name = std::move(name),
          .where = where,
          .size = size,
          .placed = std::move(placed),
          .port = port,
          .companion = RebuiltFor(port),
          .patched_at = at,
          .screen = std::vector<std::string>{std::string(kBackupMessage)}};
}

// A rerun over VORLA.EXE as `companion` makes it: rebuilt for port 2 when
// `replaced`, else refused and kept.
Case Rerunning(std::string name, Length size, Length com_at,
               std::function<Bytes(const Bytes&)> companion, bool replaced) {
  Case row{.name = std::move(name),
           .size = size,
           .placed = {{com_at, "COM"}},
           .before = Rerun(std::move(companion)),
           .port = 2,
           .companion = RebuiltFor(2)};
  if (!replaced) {
    row.result = PatchResult::kFailed;
    row.lines = {std::string(kNotMade)};
    row.companion = AsBefore();
  }
  return row;
}

// A first run that stops: one line, VORLA.EXE as it was, no backup.
Case Stops(std::string name, Length size, std::optional<Length> com_at,
           std::function<void(FaultInjector&, Directory&)> faults, std::string line) {
  const unsigned where = faults ? kInProcess : kEverywhere;
  return {.name = std::move(name),
          .where = where,
          .size = size,
          .placed = com_at ? std::vector<std::pair<Length, std::string>>{{*com_at, "COM"}}
                           : std::vector<std::pair<Length, std::string>>{},
          .faults = std::move(faults),
          .result = PatchResult::kFailed,
          .lines = {std::move(line)},
          .companion = TheOriginal(),
          .backup = Absent(),
          .names = {"VORLA.EXE"}};
}

Case Swept(Case row) {
  row.sweep = true;
  return row;
}

std::function<void(FaultInjector&, Directory&)> Fails(Op op, int nth, Fault fault,
                                                      bool persistent = false) {
  return [=](FaultInjector& f, Directory&) { f.Inject(op, nth, fault, persistent); };
}

std::function<void(FaultInjector&, Directory&)> RightsRefused(RightsOutcome refused) {
  return [refused](FaultInjector& f, Directory&) { f.rights = [refused] { return refused; }; };
}

// A rerun whose check or copy meets a fault: the line names the file the
// fault is about, and both files stay as they were.
Case CheckMeets(std::string name, std::function<void(FaultInjector&, Directory&)> faults,
                std::vector<std::string> lines) {
  return {.name = std::move(name),
          .size = 30002,
          .placed = {{25000, "COM"}},
          .before = Rerun([](const Bytes& b) { return Rebuilt(b, 1); }),
          .faults = std::move(faults),
          .port = 2,
          .result = PatchResult::kFailed,
          .lines = std::move(lines),
          .companion = AsBefore()};
}

// Another program puts a file of its own under VORLA.EXE: a rename over it.
void PutAnotherUnderTheName(Directory& dir, const Bytes& bytes) {
  dir.PutFile("OTHER", bytes);
  dir.Move("OTHER", "VORLA.EXE");
}

RightsOutcome OwnerNotKept() {
  RightsOutcome refused = RightsOutcome::Refused(Fault::kOwnerNotKept);
  refused.owner = 1001;
  refused.group = 100;
  return refused;
}
RightsOutcome AttributeRefused() {
  RightsOutcome refused = RightsOutcome::Refused(posix::FaultOf(ENOTSUP, Fault::kWriteFailed));
  refused.attribute.Assign("extended attribute user.origin");
  return refused;
}
RightsOutcome DosAttributesRefused() {
  RightsOutcome refused = RightsOutcome::Refused(Fault::kAccessDenied);
  refused.not_given = kAttributeHidden | kAttributeSystem;
  return refused;
}

CommandResult ProcessorNotFound(std::string_view) {
  return CommandResult{CommandOutcome::kNotStarted, Fault::kNotFound, NameText::Of("C:\\NOPE.COM")};
}
CommandResult WriteProtected(std::string_view) {
  return CommandResult{CommandOutcome::kFailed, Fault::kWriteProtected, {}};
}

// The piece rule.
std::vector<Case> PatchRows() {
  const std::size_t one = 1;  // a chunk, in Length{bytes, chunks}
  return {
      Patched("NothingButCom", 3, {{0, "COM"}}, 1, 0),
      Patched("ShortFile", 12, {{4, "COM"}}, 1, 4),
      Patched("ShortFileForPortTwo", 12, {{4, "COM"}}, 2, 4),
      Patched("MatchAtTheVeryStart", 40, {{0, "COM"}}, 2, 0),
      Patched("OnlyTheFirstOfTwo", 40, {{10, "COM"}, {20, "COM"}}, 1, 10),
      Patched("LongerWordIsOverwritten", 30, {{5, "COMMAND"}}, 1, 5),
      Patched("LastThreeBytesGrowTheFile", 20, {{17, "COM"}}, 1, 17),
      Patched("ExactlyThresholdIsSearchedWhole", 24000, {{3, "COM"}, {23000, "COM"}}, 2, 3),
      // 24,001 bytes: pieces of 8,000, 8,000 and 8,001; a match in the
      // first two pieces, or across into the last, stays as it is.
      Patched("JustOverThreshold", 24001, {{100, "COM"}, {15999, "COM"}, {20000, "COM"}}, 1, 20000),
      Patched("JustOverThresholdForPortTwo", 24001, {{100, "COM"}, {15999, "COM"}, {20000, "COM"}},
              2, 20000),
      Patched("MatchAtStartOfLastPiece", 30000, {{9999, "COM"}, {20000, "COM"}}, 2, 20000),
      Patched("RemainderGoesToLastPiece", 30002, {{29999, "COM"}}, 2, 29999),
      Patched("BeyondSixteenBitCounts", 120000, {{10, "COM"}, {80000, "COM"}, {90000, "COM"}}, 1,
              80000),
      Patched("LastThreeBytesOfALargeFile", 200000, {{199997, "COM"}}, 1, 199997),
      Patched("StraddlingIntoTheLastPieceByOne", 30002, {{20000 - 1, "COM"}, {25000, "COM"}}, 1,
              25000),
      Patched("StraddlingIntoTheLastPieceByTwo", 30002, {{20000 - 2, "COM"}, {25000, "COM"}}, 1,
              25000),
      // Pieces of 32,766 and a last one of 32,768 bytes.
      Patched("LastPieceOf32768Bytes", 98300, {{98200, "COM"}}, 2, 98200),
      // A last piece of several reads of the real disk's and Windows'.
      Patched("NearTheEndOfAMegabyte", 1000000, {{500, "COM"}, {999000, "COM"}}, 1, 999000),
      // A last piece of over a megabyte, starting off a page boundary; too
      // slow a copy for DOSBox.
      Patched("LargeLastPiece", 3500001, {{2333333, "COM"}, {2833334, "COM"}}, 2, 2833334,
              kInProcess | kWine),
      // The last piece is searched a buffer at a time: a "COM" across a
      // border between two reads is found all the same.
      Patched("AcrossTheFirstChunkBorder", {30000, 3 * one}, {{{20000 - 2, 3 * one}, "COM"}}, 1,
              {20000 - 2, 3 * one}),
      Patched("AcrossTheFirstChunkBorderByOne", {30000, 3 * one}, {{{20000 - 1, 3 * one}, "COM"}},
              1, {20000 - 1, 3 * one}),
      // Later reads keep the last two bytes of the one before: the second
      // border of a last piece at 6 chunks is at 8 chunks less 2 bytes.
      // These three need chunks of which three pass the 24,000 bytes: not
      // the fake's.
      Patched("AcrossALaterChunkBorder", {0, 9 * one}, {{{-3, 8 * one}, "COM"}}, 2, {-3, 8 * one},
              kRealDisk | kDosBox | kWine),
      Patched("FirstByteOfTheLastPiece", {0, 3 * one}, {{{0, 2 * one}, "COM"}}, 1, {0, 2 * one},
              kRealDisk | kDosBox | kWine),
      Patched("StraddlingIntoTheLastPieceIsNotAMatch", {0, 3 * one},
              {{{-1, 2 * one}, "COM"}, {{-3, 3 * one}, "COM"}}, 2, {-3, 3 * one},
              kRealDisk | kDosBox | kWine),
      // The same borders where the last piece starts 20,000 bytes in: the
      // fake's small reads only, as the real disk reads 30,000 bytes whole.
      Patched("AcrossAChunkBorderAfterTheSplit", 30000, {{{20000 - 2, one}, "COM"}}, 1,
              {20000 - 2, one}, kEveryRuleSet),
      Patched("InsideALaterChunkAfterTheSplit", 30000, {{{20000 - 5, 2 * one}, "COM"}}, 2,
              {20000 - 5, 2 * one}, kEveryRuleSet),
  };
}

// A rerun replaces only what the backup can give again.
std::vector<Case> RerunRows() {
  return {
      Rerunning(
          "SameAsTheBackup", 30002, 25000, [](const Bytes& b) { return b; }, true),
      Rerunning(
          "BuiltForPortOne", 30002, 25000, [](const Bytes& b) { return Rebuilt(b, 1); }, true),
      Rerunning(
          "BuiltForPortTwo", 30002, 25000, [](const Bytes& b) { return Rebuilt(b, 2); }, true),
      Rerunning(
          "Empty", 30002, 25000, [](const Bytes&) { return Bytes(); }, true),
      Rerunning(
          "CutShortInsideThePortName", 30002, 25000,
          [](const Bytes& b) { return FirstBytes(Rebuilt(b, 1), 25003); }, true),
      Rerunning(
          "CutShortBackup", 30002, 25000, [](const Bytes& b) { return FirstBytes(b, 100); }, true),
      Rerunning(
          "GrownByThePortText", 500, 497, [](const Bytes& b) { return Rebuilt(b, 1); }, true),
      Rerunning(
          "LargeAndTheSame", kLarge, kLarge - 1000, [](const Bytes& b) { return Rebuilt(b, 1); },
          true),
      // What a power cut after an earlier run left: rebuilt.
      Rerunning(
          "ZeroBlockOverThePortName", 30002, 25000,
          [](const Bytes& b) { return ZeroBlockAt(Rebuilt(b, 1), 25001); }, true),
      Rerunning(
          "ZeroBlocksElsewhere", 30002, 25000,
          [](const Bytes& b) { return ZeroBlockAt(ZeroBlockAt(b, 0), 20000); }, true),
      Rerunning(
          "ZeroLastBlock", 30002, 25000,
          [](const Bytes& b) { return ZeroBlockAt(Rebuilt(b, 2), 30001); }, true),
      Rerunning(
          "PrefixWithAZeroBlock", 30002, 25000,
          [](const Bytes& b) { return FirstBytes(ZeroBlockAt(Rebuilt(b, 1), 4000), 26000); }, true),
      Rerunning(
          "LargeWithZeroBlocksInLaterReads", kLarge, kLarge - 1000,
          [](const Bytes& b) { return ZeroBlockAt(ZeroBlockAt(b, 300000), kLarge - 998); }, true),
      // Zeros that are not a whole aligned block are another program's.
      Rerunning(
          "ZerosAcrossABlockBorder", 30002, 25000,
          [](const Bytes& b) {
            Bytes z = b;
            std::fill(z.begin() + 1000, z.begin() + 1512, 0);
            return z;
          },
          false),
      Rerunning(
          "ZeroBlockAndAChangedByte", 30002, 25000,
          [](const Bytes& b) { return Changed(ZeroBlockAt(b, 1024), 3000); }, false),
      Swept(Rerunning(
          "OneByteChanged", 30002, 25000,
          [](const Bytes& b) { return Changed(Rebuilt(b, 1), 100); }, false)),
      Rerunning(
          "OtherPortName", 30002, 25000,
          [](const Bytes& b) {
            Bytes other = b;
            Place(other, 25000, "COM3:");
            return other;
          },
          false),
      Rerunning(
          "LongerThanAnyRebuild", 30002, 25000,
          [](const Bytes& b) {
            Bytes longer = Rebuilt(b, 2);
            longer.push_back(0);
            return longer;
          },
          false),
      Rerunning(
          "LargeAndChangedNearTheEnd", kLarge, kLarge - 1000,
          [](const Bytes& b) { return Changed(b, kLarge - 10); }, false),
      Rerunning(
          "AnotherProgramAltogether", 30002, 25000,
          [](const Bytes&) {
            Bytes other = MakeCompanion(40000);
            Place(other, 35000, "COM1:");
            return other;
          },
          false),
  };
}

// The rebuild stops: the run's rename is undone first, so the line names
// VORLA.EXE.
std::vector<Case> FailureRows() {
  const Bytes plain = MakeCompanion(3000, kOtherNoise);
  return {
      Swept(Stops("EmptyCompanion", 0, std::nullopt, nullptr, "VORLA.EXE: file is empty")),
      Swept(Stops("NoComAtAll", 500, std::nullopt, nullptr, "VORLA.EXE" + kNoCom)),
      Stops("ComOnlyInTheFirstTwoPieces", 30000, 15000, nullptr, "VORLA.EXE" + kNoCom),
      Stops("SearchReadFails", 30000, 25000, Fails(Op::kReadAt, 1, Fault::kReadFailed),
            "VORLA.EXE: read error"),
      Stops("CopyReadFails", 30000, 25000, Fails(Op::kCopyRange, 2, Fault::kReadFailed),
            "VORLA.EXE: read error"),
      Stops("DiskFullOnTheFirstCopy", 30000, 25000, Fails(Op::kCopyRange, 1, Fault::kDiskFull),
            "VORLA.EXE: disk full"),
      Stops("EveryWriteFails", 30000, 25000, Fails(Op::kWrite, 1, Fault::kWriteFailed, true),
            "VORLA.EXE: write error"),
      Stops("SizeLimitReached", 30000, 25000, Fails(Op::kCopyRange, 2, Fault::kTooLarge),
            "VORLA.EXE: file too large"),
      // Causes the program has no words of its own for: the system's.
      Stops("OverDiskQuota", 100, 50,
            Fails(Op::kBeginSave, 1, posix::FaultOf(EDQUOT, Fault::kWriteFailed)),
            "VORLA.EXE: disk quota exceeded"),
      Stops("TooManyOpenFilesInSystem", 100, 50,
            Fails(Op::kBeginSave, 1, posix::FaultOf(ENFILE, Fault::kWriteFailed)),
            "VORLA.EXE: Too many open files in system"),
      Stops("StaleNetworkHandle", 30000, 25000,
            Fails(Op::kCopyRange, 1, posix::FaultOf(ESTALE, Fault::kWriteFailed)),
            "VORLA.EXE: Stale file handle"),
      Stops("NetworkTimedOut", 100, 50,
            Fails(Op::kCommitSave, 1, posix::FaultOf(ETIMEDOUT, Fault::kWriteFailed)),
            "VORLA.EXE: Connection timed out"),
      Stops("CannotCreateCompanion", 100, 50, Fails(Op::kBeginSave, 1, Fault::kAccessDenied),
            "VORLA.EXE: access denied"),
      Stops("RightsNotSet", 100, 50, Fails(Op::kGiveRights, 1, Fault::kRightsNotSet),
            "VORLA.EXE: the new file's access rights could not be set"),
      // Rights the system refuses, each said as what it is.
      Stops("OwnerNotKept", 100, 50, RightsRefused(OwnerNotKept()),
            "VORLA.EXE: owned by user 1001, group 100, which this user cannot give a new file; "
            "run VORLASET as user 1001 in group 100, or as root"),
      Stops("AttributeRefused", 100, 50, RightsRefused(AttributeRefused()),
            "VORLA.EXE: the new file could not be given its extended attribute user.origin: "
            "Operation not supported"),
      Stops("DosAttributesRefused", 100, 50, RightsRefused(DosAttributesRefused()),
            "VORLA.EXE: the new file could not be given the attributes hidden, system: access "
            "denied"),
      Stops("CannotPutCompanionInPlace", 100, 50, Fails(Op::kCommitSave, 1, Fault::kWriteFailed),
            "VORLA.EXE: write error"),
      Stops("AnotherRunHoldsTheDirectory", 100, 50, Fails(Op::kLockDirectory, 1, Fault::kInUse),
            "VORLA.EXE: another VORLASET is at work on it"),
      Stops(
          "CommandProcessorCannotStart", 100, 50,
          [](FaultInjector& f, Directory&) { f.command = ProcessorNotFound; },
          "C:\\NOPE.COM: command processor not found"),
      Stops(
          "RenameRefused", 100, 50,
          [](FaultInjector& f, Directory&) { f.command = WriteProtected; },
          "VORLA.EXE: could not be renamed to VORLA._BK: disk is write-protected"),
      Stops(
          "RenameOutcomeUnknown", 100, 50,
          [](FaultInjector& f, Directory&) {
            f.command = [](std::string_view) { return CommandResult{}; };
          },
          "VORLA.EXE: could not be renamed to VORLA._BK"),
      // The rename back refused after this run's own REN, whatever the
      // cause: said on a second line, and the original stays in the backup.
      {.name = "FailedRenameBackIsReportedOnASecondLine",
       .size = 500,
       .placed = {},
       .faults = Fails(Op::kRename, 1, Fault::kAccessDenied),
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK" + kNoCom,
                 "VORLA._BK: holds the original VORLA.EXE; could not rename it back: access "
                 "denied"},
       .companion = Absent(),
       .names = {"VORLA._BK"}},
      {.name = "RenameBackNotFoundIsSaid",
       .size = 500,
       .placed = {},
       .faults = Fails(Op::kRename, 1, Fault::kNotFound),
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK" + kNoCom,
                 "VORLA._BK: holds the original VORLA.EXE; could not rename it back: file not "
                 "found"},
       .companion = Absent(),
       .names = {"VORLA._BK"}},
      // Another program cuts the backup short while the run copies it: a
      // read error, the rename undone, and the file as that program left it.
      {.name = "BackupShrunkDuringTheCopy",
       .size = 90000,
       .placed = {{80000, "COM"}},
       .faults =
           [](FaultInjector& f, Directory& dir) {
             f.Before(Op::kCopyRange, 1, [&dir] { dir.Truncate("VORLA._BK", 1000); });
           },
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: read error"},
       .companion =
           [](const Bytes& b, const std::optional<Bytes>&) {
             return std::optional<Bytes>(FirstBytes(b, 1000));
           },
       .backup = Absent(),
       .names = {"VORLA.EXE"}},
      // An interrupt during the copy: everything undone, and no line; the
      // exit status says it.
      {.name = "InterruptDuringTheCopyUndoesEverythingQuietly",
       .size = 90000,
       .placed = {{80000, "COM"}},
       .faults = [](FaultInjector& f,
                    Directory&) { f.Before(Op::kCopyRange, 2, [&f] { f.Interrupt(); }); },
       .result = PatchResult::kInterrupted,
       .companion = TheOriginal(),
       .backup = Absent(),
       .names = {"VORLA.EXE"}},
      // The rebuild stands, but the disk did not say it keeps the names: no
      // success, and nothing undone, since the original is whole in the
      // backup.
      {.name = "NamesNotSyncedIsNoSuccess",
       .size = 100,
       .placed = {{50, "COM"}},
       .faults = Fails(Op::kSyncNames, 1, Fault::kWriteFailed),
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: rebuilt, but the disk did not confirm it: write error"}},
      // Where the directory cannot be locked another program may put a
      // VORLA.EXE in place while the run works: it is never replaced
      // unchecked, and the original stays in the backup.
      {.name = "CompanionPutInPlaceMeanwhileStays",
       .size = 3000,
       .placed = {{2000, "COM"}},
       .faults =
           [](FaultInjector& f, Directory& dir) {
             f.Before(Op::kCommitSave, 1,
                      [&dir] { dir.PutFile("VORLA.EXE", CompanionWithComAt(100, 10)); });
           },
       .result = PatchResult::kFailed,
       .lines = {kChanged,
                 "VORLA._BK: holds the original VORLA.EXE; could not rename it back: file "
                 "already exists"},
       .companion = Holding(CompanionWithComAt(100, 10))},
      // The same, where the REN's result is unknown (DOS, Windows): the
      // backup's identity shows that this run's REN made it.
      {.name = "NewcomerAfterTheRen",
       .where = kWithLinks,
       .faults =
           [plain](FaultInjector& f, Directory& dir) {
             f.after_command = [&dir, plain] { dir.PutFile("VORLA.EXE", plain); };
           },
       .result = PatchResult::kFailed,
       .lines = {std::string(kNotMade),
                 "VORLA._BK: holds the original VORLA.EXE; could not rename it back: file "
                 "already exists"},
       .companion = Holding(plain)},
      {.name = "CompanionReplacedAfterTheCheckStays",
       .size = 3000,
       .placed = {{2000, "COM"}},
       .before = Rerun([](const Bytes& b) { return b; }),
       .faults =
           [](FaultInjector& f, Directory& dir) {
             f.Before(Op::kCommitSave, 1,
                      [&dir] { PutAnotherUnderTheName(dir, CompanionWithComAt(100, 10)); });
           },
       .port = 2,
       .result = PatchResult::kFailed,
       .lines = {kChanged},
       .companion = Holding(CompanionWithComAt(100, 10))},
  };
}

// The checks between the REN and the commit.
std::vector<Case> CheckRows() {
  return {
      // The looks at names, in order: VORLA.EXE and VORLA._BK before the
      // REN, both after it, VORLA.EXE once more when the check has opened
      // it. The opens: the backup, then VORLA.EXE.
      CheckMeets("BackupGoneBeforeItIsOpened", Fails(Op::kOpenRead, 1, Fault::kNotFound),
                 {"VORLA._BK: file not found"}),
      CheckMeets("CompanionGoneBeforeItIsOpened", Fails(Op::kOpenRead, 2, Fault::kNotFound),
                 {"VORLA.EXE: file not found"}),
      CheckMeets("CompanionNotToBeLookedAtOnceOpen", Fails(Op::kInspectName, 5, Fault::kReadFailed),
                 {"VORLA.EXE: read error"}),
      CheckMeets("CompanionGoneOnceOpen", Fails(Op::kInspectName, 5, Fault::kNotFound), {kChanged}),
      [] {
        // Changed under the name once the check began: that other file stays.
        Case row = CheckMeets("AnotherFileUnderTheNameOnceOpen",
                              [](FaultInjector& f, Directory& dir) {
                                f.Before(Op::kInspectName, 5, [&dir] {
                                  PutAnotherUnderTheName(dir, BytesOf("another program's"));
                                });
                              },
                              {kChanged});
        row.companion = Holding(BytesOf("another program's"));
        row.where = kRealDisk | kWithLinks;  // DOS knows no identities to tell them apart
        return row;
      }(),
      CheckMeets("BackupUnreadableInTheCopy", Fails(Op::kCopyRange, 1, Fault::kReadFailed),
                 {"VORLA._BK: read error"}),
      CheckMeets("DiskFullInTheCopy", Fails(Op::kCopyRange, 1, Fault::kDiskFull),
                 {"VORLA.EXE: disk full"}),
      // DOS: one of VORLA.$$0 to VORLA.$$9 free, where a rerun needs two.
      CheckMeets("TooFewFreeTemporaryNames", Fails(Op::kBeginSave, 1, Fault::kTooFewFreeNames),
                 {"VORLA.EXE: too few free temporary names: a rerun needs two of VORLA.$$0 to "
                  "VORLA.$$9; move some away"}),
  };
}

// On the fake's rule sets: refusals, leftovers, links, rights.
std::vector<Case> RuleSetRows() {
  return {
      {.name = "FailedRerunNamesTheBackup",
       .size = 3000,
       .placed = {},
       .seed = kOtherNoise,
       .before = Rerun([](const Bytes& b) { return b; }),
       .port = 2,
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK" + kNoCom},
       .companion = TheOriginal()},
      // The REN fails with no VORLA.EXE: the backup is never renamed "back".
      {.name = "BackupAloneWithoutCom",
       .size = 3000,
       .placed = {},
       .seed = kOtherNoise,
       .before = BackupAlone,
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK" + kNoCom},
       .companion = Absent(),
       .names = {"VORLA._BK"}},
      {.name = "BackupAloneIsRebuilt",
       .before = BackupAlone,
       .port = 2,
       .companion = RebuiltFor(2),
       .sweep = true},
      {.name = "BackupNameTakenByADirectory",
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA.EXE", b);
             d.PutDirectory("VORLA._BK");
           },
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: could not be renamed to VORLA._BK: VORLA._BK is a directory"},
       .companion = TheOriginal(),
       .backup = Absent(),
       .sweep = true},
      // Whatever VORLA.EXE is instead of a file is put back and named.
      {.name = "CompanionIsADirectory",
       .before = [](Directory& d, const Bytes&) { d.PutDirectory("VORLA.EXE"); },
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: not a regular file"},
       .companion = Absent(),
       .backup = Absent(),
       .names = {"VORLA.EXE"},
       .untouched = true},
      {.name = "CompanionIsAFifo",
       .before = [](Directory& d, const Bytes&) { d.PutFifo("VORLA.EXE"); },
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: not a regular file"},
       .companion = Absent(),
       .backup = Absent(),
       .names = {"VORLA.EXE"},
       .untouched = true},
      {.name = "BackupNameTakenByAFifo",
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA.EXE", b);
             d.PutFifo("VORLA._BK");
           },
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: could not be renamed to VORLA._BK: VORLA._BK is not a regular file"},
       .companion = TheOriginal(),
       .backup = Absent(),
       .untouched = true},
      {.name = "NeitherFile",
       .before = [](Directory&, const Bytes&) {},
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: file not found; run VORLASET in the directory that holds VORLA.EXE"},
       .companion = Absent(),
       .backup = Absent(),
       .names = {},
       .screen = std::vector<std::string>{std::string(kBackupMessage), kRenFailed}},
      // Leftovers of a run cut short: the program's own go, others stay.
      {.name = "OwnLeftoverGoes",
       .before =
           [](Directory& d, const Bytes& b) {
             Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
             d.PutFile(".VORLASET.9.0.tmp", ZeroBlockAt(FirstBytes(Rebuilt(b, 2), 3000), 600));
           },
       .companion = RebuiltFor(1)},
      {.name = "ForeignLeftoverIsKept",
       .before =
           [](Directory& d, const Bytes& b) {
             Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
             d.PutFile(".VORLASET.9.0.tmp", Changed(b, 100));
           },
       .port = 2,
       .lines = {".VORLASET.9.0.tmp: not made by VORLASET; kept, as VORLA.EXE is there"},
       .companion = RebuiltFor(2),
       .names = {"VORLA.EXE", "VORLA._BK", ".VORLASET.9.0.tmp"},
       .sweep = true},
      {.name = "ForeignLeftoverIsPutBack",
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA._BK", b);
             d.PutFile(".VORLASET.9.0.tmp", Changed(b, 100));
           },
       .port = 2,
       .result = PatchResult::kFailed,
       .lines = {".VORLASET.9.0.tmp: not made by VORLASET; put back as VORLA.EXE",
                 std::string(kNotMade)},
       .companion =
           [](const Bytes& b, const std::optional<Bytes>&) {
             return std::optional<Bytes>(Changed(b, 100));
           }},
      // Links: a second name of the file keeps the original; a link to
      // VORLA.EXE would lose it. On Windows a link looks like its target.
      {.name = "HardLinkedBackup",
       .where = kRealDisk | kWithLinks,
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA.EXE", b);
             d.PutHardLink("VORLA._BK", "VORLA.EXE");
           },
       .port = 2,
       .companion = RebuiltFor(2),
       .sweep = true},
      {.name = "HardLinkedBackupWithoutCom",
       .where = kRealDisk | kWithLinks,
       .size = 3000,
       .placed = {},
       .seed = kOtherNoise,
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA.EXE", b);
             d.PutHardLink("VORLA._BK", "VORLA.EXE");
           },
       .port = 2,
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK" + kNoCom},
       .companion = TheOriginal()},
      {.name = "BackupLinksToTheCompanion",
       .where = kRealDisk | kWithLinks,
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA.EXE", b);
             d.PutSymlink("VORLA._BK", "VORLA.EXE");
           },
       .port = 2,
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK: a link to VORLA.EXE, not a copy of it; remove the link and run "
                 "VORLASET again"},
       .companion = TheOriginal(),
       .sweep = true},
      {.name = "BackupLinksElsewhere",
       .where = kRealDisk | kWithLinks,
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("ORIGINAL", b);
             d.PutSymlink("VORLA._BK", "ORIGINAL");
             d.PutFile("VORLA.EXE", Rebuilt(b, 1));
           },
       .port = 2,
       .companion = RebuiltFor(2),
       .names = {"VORLA.EXE", "VORLA._BK", "ORIGINAL"}},
      // The looks after the REN fail (calls 3 and 4 of InspectName): where
      // the REN's result is unknown, the rename back is tried all the same.
      {.name = "NoLookAfterTheRen",
       .faults = Fails(Op::kInspectName, 3, Fault::kReadFailed, true),
       .result = PatchResult::kFailed,
       .lines = {"VORLA.EXE: read error"},
       .companion = TheOriginal(),
       .backup = Absent(),
       .names = {"VORLA.EXE"}},
      {.name = "NoLookAtTheBackupAfterTheRen",
       .faults = Fails(Op::kInspectName, 4, Fault::kReadFailed),
       .result = PatchResult::kFailed,
       .lines = {"VORLA._BK: read error"},
       .companion = TheOriginal(),
       .backup = Absent(),
       .names = {"VORLA.EXE"}},
      // Rights: the original's on a first run, the replaced file's on a
      // rerun; a DOS that ignores attributes is said, not refused.
      {.name = "TheOriginalsRights",
       .before = [](Directory& d, const Bytes& b) { d.PutFile("VORLA.EXE", b, kOddRights); },
       .rights = kOddRights,
       .sweep = true},
      // Reruns over a VORLA.EXE with rights of its own, for either port.
      {.name = "RerunForPort1",
       .before = Rerun([](const Bytes& b) { return Rebuilt(b, 2); }, kLatestRights),
       .rights = kLatestRights,
       .sweep = true},
      {.name = "RerunForPort2",
       .before = Rerun([](const Bytes& b) { return Rebuilt(b, 1); }, kLatestRights),
       .port = 2,
       .companion = RebuiltFor(2),
       .rights = kLatestRights,
       .sweep = true},
      {.name = "OwnLeftover",
       .before =
           [](Directory& d, const Bytes& b) {
             Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
             d.PutFile(".VORLASET.9.0.tmp", FirstBytes(Rebuilt(b, 2), 4500));
           },
       .port = 2,
       .companion = RebuiltFor(2),
       .sweep = true},
      {.name = "TheReplacedFilesRights",
       .before =
           [](Directory& d, const Bytes& b) {
             d.PutFile("VORLA._BK", b, kOddRights);
             d.PutFile("VORLA.EXE", Rebuilt(b, 1), kLatestRights);
           },
       .port = 2,
       .companion = RebuiltFor(2),
       .rights = kLatestRights},
      {.name = "AttributesThisDosIgnores",
       .where = kFakeDos,
       .before = [](Directory& d, const Bytes& b) { d.PutFile("VORLA.EXE", b, kOddRights); },
       .fake =
           [](FakePlatform& f) { f.ignored_attributes = kAttributeReadOnly | kAttributeSystem; },
       .lines = {"VORLA.EXE: rebuilt, but this DOS did not give it the attributes read-only, "
                 "system"},
       .rights = kOddRights & ~FakeRights{kAttributeReadOnly | kAttributeSystem}},
  };
}

// Situations users met where the line named the wrong cause, or a file
// that is there: each is left exactly as it was, and the line says what
// the user has.
Case Situation(std::string name, Arrangement before, std::set<std::string> names,
               std::string line) {
  return {.name = std::move(name),
          .where = kRealDisk | kFakePosix,
          .before = std::move(before),
          .result = PatchResult::kFailed,
          .lines = {std::move(line)},
          .companion = AsBefore(),
          .backup = AsBefore(),
          .names = std::move(names),
          .untouched = true};
}

void ACompanion(Directory& dir, const std::string& name) {
  dir.PutFile(name, CompanionWithComAt(200, 20));
}
void LinkToNothing(Directory& dir, const std::string& name) { dir.PutSymlink(name, "GONE.EXE"); }

std::vector<Case> SituationRows() {
  const std::string capitals = ": VORLASET needs the name in capitals; rename it to ";
  const std::string again = " and run VORLASET again";
  const std::string nothing = ": a link to a file that is not there";
  return {
      Situation(
          "CompanionInLowerCase", [](Directory& d, const Bytes&) { ACompanion(d, "vorla.exe"); },
          {"vorla.exe"}, "vorla.exe" + capitals + "VORLA.EXE" + again),
      Situation(
          "CompanionInMixedCase", [](Directory& d, const Bytes&) { ACompanion(d, "Vorla.Exe"); },
          {"Vorla.Exe"}, "Vorla.Exe" + capitals + "VORLA.EXE" + again),
      Situation(
          "BackupInLowerCase", [](Directory& d, const Bytes&) { ACompanion(d, "vorla._bk"); },
          {"vorla._bk"}, "vorla._bk" + capitals + "VORLA._BK" + again),
      Situation(
          "BothInLowerCaseNamesTheCompanion",
          [](Directory& d, const Bytes&) {
            ACompanion(d, "vorla._bk");
            ACompanion(d, "vorla.exe");
          },
          {"vorla._bk", "vorla.exe"}, "vorla.exe" + capitals + "VORLA.EXE" + again),
      Situation(
          "CompanionLinksToNothing",
          [](Directory& d, const Bytes&) { LinkToNothing(d, "VORLA.EXE"); }, {"VORLA.EXE"},
          "VORLA.EXE" + nothing),
      Situation(
          "BackupLinksToNothing",
          [](Directory& d, const Bytes&) {
            ACompanion(d, "VORLA.EXE");
            LinkToNothing(d, "VORLA._BK");
          },
          {"VORLA.EXE", "VORLA._BK"}, "VORLA._BK" + nothing),
      Situation(
          "CompanionLinksToNothingOnARerun",
          [](Directory& d, const Bytes&) {
            ACompanion(d, "VORLA._BK");
            LinkToNothing(d, "VORLA.EXE");
          },
          {"VORLA.EXE", "VORLA._BK"}, "VORLA.EXE" + nothing),
      Situation(
          "EmptyBackupOnARerun",
          [](Directory& d, const Bytes&) {
            d.PutFile("VORLA._BK", Bytes());
            ACompanion(d, "VORLA.EXE");
          },
          {"VORLA.EXE", "VORLA._BK"}, "VORLA._BK: file is empty"),
  };
}

}  // namespace

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> all;
    for (std::vector<Case> (*rows)() :
         {PatchRows, RerunRows, FailureRows, CheckRows, RuleSetRows, SituationRows}) {
      for (Case& row : rows())
        all.push_back(std::move(row));
    }
    return all;
  }();
  return cases;
}

}  // namespace vorla::testing
