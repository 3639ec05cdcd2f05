// The logic on the in-memory platform, under the rules of POSIX, DOS and
// Windows: the main rows of the patch, rerun and failure tables; then every
// fault at every call, and a power cut after every call, with the
// invariants a user relies on checked after each run.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>

#include "companion_patch.hpp"
#include "fake_platform.hpp"
#include "fault_injector.hpp"
#include "port_of.hpp"

namespace vorla::testing {
namespace {

// Small enough for many runs, large enough for several reads of each file.
constexpr std::size_t kMemory = 2048;

std::string Text(const ErrorLine& line) { return line.subject + ": " + line.cause; }

Bytes WithCom(std::size_t size, std::vector<std::size_t> at) {
  Bytes bytes = MakeCompanion(size);
  for (const std::size_t offset : at)
    Place(bytes, offset, "COM");
  return bytes;
}

// The rights of the file a name reaches; nothing for none.
std::optional<FakeRights> RightsOf(const Disk& disk, const std::string& name) {
  std::string at = name;
  for (int hops = 0; hops < 8; ++hops) {
    const auto entry = disk.names.find(at);
    if (entry == disk.names.end()) return std::nullopt;
    if (entry->second.kind == EntryKind::kFile) return disk.files.at(entry->second.id).rights;
    if (entry->second.kind != EntryKind::kLink) return std::nullopt;
    at = entry->second.target;
  }
  return std::nullopt;
}

// What to arrange before a run: on the fake, and in the faults injected
// into it.
using Arrange = std::function<void(FakePlatform&, FaultInjector&)>;

struct RunOutcome {
  PatchResult result;
  std::unique_ptr<FakePlatform> platform;
  std::unique_ptr<FaultInjector> faults;  // which counted every call
};
RunOutcome RunOn(Rules rules, const Disk& disk, int port, const Arrange& arrange = nullptr) {
  auto platform = std::make_unique<FakePlatform>(rules, disk);
  auto faults = std::make_unique<FaultInjector>(*platform);
  if (arrange) arrange(*platform, *faults);
  std::array<std::uint8_t, kMemory> memory{};
  const PatchResult result = PatchCompanion(*faults, *PortOf(port), memory);
  platform->Finish();
  return {result, std::move(platform), std::move(faults)};
}

// --- The tables, on every rule set ------------------------------------------------

constexpr unsigned kEveryRuleSet = 7;
constexpr unsigned kWithLinks =
    1u << static_cast<unsigned>(Rules::kPosix) | 1u << static_cast<unsigned>(Rules::kWindows);
constexpr unsigned kPosixOnly = 1u << static_cast<unsigned>(Rules::kPosix);

struct TableRow {
  std::string name;
  Bytes original;                                    // the companion's bytes at the first run
  std::function<void(Disk&, const Bytes&)> arrange;  // the directory before the run
  int port;
  PatchResult result;
  std::optional<Bytes> companion;  // VORLA.EXE after the run; none: absent
  std::optional<Bytes> backup;     // VORLA._BK after the run
  std::vector<std::string> lines;  // the error lines
  unsigned rules = kEveryRuleSet;
  Arrange platform = nullptr;
  std::set<std::string> names = {"VORLA.EXE", "VORLA._BK"};
  std::optional<FakeRights> rights = std::nullopt;  // VORLA.EXE's after the run, where checked
};

void FirstRun(Disk& disk, const Bytes& original) { disk.PutFile("VORLA.EXE", original); }
std::function<void(Disk&, const Bytes&)> Rerun(std::function<Bytes(const Bytes&)> companion) {
  return [companion](Disk& disk, const Bytes& backup) {
    disk.PutFile("VORLA._BK", backup);
    disk.PutFile("VORLA.EXE", companion(backup));
  };
}
TableRow Patched(std::string name, Bytes original, int port) {
  const Bytes rebuilt = Rebuilt(original, port);
  return {std::move(name), original, FirstRun, port, PatchResult::kDone, rebuilt, original, {}};
}
TableRow Rebuilds(std::string name, std::function<Bytes(const Bytes&)> companion) {
  const Bytes backup = WithCom(5000, {4000});
  return {std::move(name), backup, Rerun(companion), 2, PatchResult::kDone, Rebuilt(backup, 2),
          backup,          {}};
}
constexpr std::string_view kNotMade =
    "VORLA.EXE: not made from VORLA._BK; to set up this VORLA.EXE, move VORLA._BK away and run "
    "VORLASET again";
TableRow Refuses(std::string name, std::function<Bytes(const Bytes&)> companion) {
  const Bytes backup = WithCom(5000, {4000});
  return {std::move(name),   backup, Rerun(companion),       2, PatchResult::kFailed,
          companion(backup), backup, {std::string(kNotMade)}};
}
constexpr std::string_view kNoCom = ": no \"COM\" in the last part of the file";
// Rights other than a new file's or a plain file's; the low bits are DOS's
// attributes.
constexpr FakeRights kOddRights =
    06750 << 3 | kAttributeReadOnly | kAttributeHidden | kAttributeSystem;
constexpr FakeRights kLatestRights = 0700 << 3 | kAttributeHidden;

std::vector<TableRow> TableRows() {
  const Bytes plain = MakeCompanion(3000, 7);  // no "COM", and not the backup's first bytes
  const Bytes backup = WithCom(5000, {4000});
  std::vector<TableRow> rows = {
      // The piece rule and the buffer's borders (2048 bytes here).
      Patched("NothingButCom", WithCom(3, {0}), 1),
      Patched("ShortFile", WithCom(12, {4}), 2),
      Patched("OnlyTheFirstOfTwo", WithCom(40, {10, 20}), 1),
      Patched("LastThreeBytesGrowTheFile", WithCom(20, {17}), 1),
      Patched("JustOverThreshold", WithCom(24001, {100, 15999, 20000}), 2),
      Patched("AcrossAChunkBorder", WithCom(30000, {20000 + 2046}), 1),
      Patched("AcrossALaterChunkBorder", WithCom(30000, {20000 + 2 * 2046 - 1}), 2),
      // A rerun replaces only what the backup can give again.
      Rebuilds("SameAsTheBackup", [](const Bytes& b) { return b; }),
      Rebuilds("BuiltForPortOne", [](const Bytes& b) { return Rebuilt(b, 1); }),
      Rebuilds("Empty", [](const Bytes&) { return Bytes(); }),
      Rebuilds("CutShortInsideThePortName",
               [](const Bytes& b) { return FirstBytes(Rebuilt(b, 1), 4003); }),
      Rebuilds("ZeroBlockOverThePortName",
               [](const Bytes& b) { return ZeroBlockAt(Rebuilt(b, 1), 4001); }),
      Refuses("ZerosAcrossABlockBorder",
              [](const Bytes& b) {
                Bytes z = b;
                std::fill(z.begin() + 1000, z.begin() + 1512, 0);
                return z;
              }),
      Refuses("OneByteChanged", [](const Bytes& b) { return Changed(Rebuilt(b, 1), 100); }),
      Refuses("LongerThanAnyRebuild",
              [](const Bytes& b) {
                Bytes longer = Rebuilt(b, 2);
                longer.push_back(0);
                return longer;
              }),
      // Refusals: one line naming the file the user has, nothing changed.
      {"EmptyCompanion",
       Bytes(),
       FirstRun,
       1,
       PatchResult::kFailed,
       Bytes(),
       std::nullopt,
       {"VORLA.EXE: file is empty"},
       kEveryRuleSet,
       nullptr,
       {"VORLA.EXE"}},
      {"NoComAtAll",
       plain,
       FirstRun,
       1,
       PatchResult::kFailed,
       plain,
       std::nullopt,
       {"VORLA.EXE" + std::string(kNoCom)},
       kEveryRuleSet,
       nullptr,
       {"VORLA.EXE"}},
      {"FailedRerunNamesTheBackup",
       plain,
       Rerun([](const Bytes& b) { return b; }),
       2,
       PatchResult::kFailed,
       plain,
       plain,
       {"VORLA._BK" + std::string(kNoCom)}},
      // The REN fails with no VORLA.EXE: the backup is never renamed "back".
      {"BackupAloneWithoutCom",
       plain,
       [](Disk& d, const Bytes& b) { d.PutFile("VORLA._BK", b); },
       1,
       PatchResult::kFailed,
       std::nullopt,
       plain,
       {"VORLA._BK" + std::string(kNoCom)},
       kEveryRuleSet,
       nullptr,
       {"VORLA._BK"}},
      {"BackupAloneIsRebuilt",
       backup,
       [](Disk& d, const Bytes& b) { d.PutFile("VORLA._BK", b); },
       2,
       PatchResult::kDone,
       Rebuilt(backup, 2),
       backup,
       {}},
      {"BackupNameTakenByADirectory",
       backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutDirectory("VORLA._BK");
       },
       1,
       PatchResult::kFailed,
       backup,
       std::nullopt,
       {"VORLA.EXE: could not be renamed to VORLA._BK: VORLA._BK is a directory"}},
      {"CompanionIsADirectory",
       backup,
       [](Disk& d, const Bytes&) { d.PutDirectory("VORLA.EXE"); },
       1,
       PatchResult::kFailed,
       std::nullopt,
       std::nullopt,
       {"VORLA.EXE: not a regular file"},
       kEveryRuleSet,
       nullptr,
       {"VORLA.EXE"}},
      {"NeitherFile",
       backup,
       [](Disk&, const Bytes&) {},
       1,
       PatchResult::kFailed,
       std::nullopt,
       std::nullopt,
       {"VORLA.EXE: file not found; run VORLASET in the directory that holds VORLA.EXE"},
       kEveryRuleSet,
       nullptr,
       {}},
      {"OtherCase",
       backup,
       [](Disk& d, const Bytes& b) { d.PutFile("vorla.exe", b); },
       1,
       PatchResult::kFailed,
       std::nullopt,
       std::nullopt,
       {"vorla.exe: VORLASET needs the name in capitals; rename it to VORLA.EXE and run VORLASET "
        "again"},
       kPosixOnly,
       nullptr,
       {"vorla.exe"}},
      // Leftovers of a run cut short: the program's own go, others stay.
      {"OwnLeftoverGoes",
       backup,
       [](Disk& d, const Bytes& b) {
         Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
         d.PutFile(".VORLASET.9.0.tmp", ZeroBlockAt(FirstBytes(Rebuilt(b, 2), 3000), 600));
       },
       1,
       PatchResult::kDone,
       Rebuilt(backup, 1),
       backup,
       {}},
      {"ForeignLeftoverIsKept",
       backup,
       [](Disk& d, const Bytes& b) {
         Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
         d.PutFile(".VORLASET.9.0.tmp", Changed(b, 100));
       },
       2,
       PatchResult::kDone,
       Rebuilt(backup, 2),
       backup,
       {".VORLASET.9.0.tmp: not made by VORLASET; kept, as VORLA.EXE is there"},
       kEveryRuleSet,
       nullptr,
       {"VORLA.EXE", "VORLA._BK", ".VORLASET.9.0.tmp"}},
      {"ForeignLeftoverIsPutBack",
       backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA._BK", b);
         d.PutFile(".VORLASET.9.0.tmp", Changed(b, 100));
       },
       2,
       PatchResult::kFailed,
       Changed(backup, 100),
       backup,
       {".VORLASET.9.0.tmp: not made by VORLASET; put back as VORLA.EXE", std::string(kNotMade)}},
      // Links: a second name of the file keeps the original; a link to
      // VORLA.EXE would lose it. On Windows a link looks like its target.
      {"HardLinkedBackup",
       backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutHardLink("VORLA._BK", "VORLA.EXE");
       },
       2,
       PatchResult::kDone,
       Rebuilt(backup, 2),
       backup,
       {},
       kWithLinks},
      {"HardLinkedBackupWithoutCom",
       plain,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutHardLink("VORLA._BK", "VORLA.EXE");
       },
       2,
       PatchResult::kFailed,
       plain,
       plain,
       {"VORLA._BK" + std::string(kNoCom)},
       kWithLinks},
      {"BackupLinksToTheCompanion",
       backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutSymlink("VORLA._BK", "VORLA.EXE");
       },
       2,
       PatchResult::kFailed,
       backup,
       backup,
       {"VORLA._BK: a link to VORLA.EXE, not a copy of it; remove the link and run VORLASET "
        "again"},
       kWithLinks},
      {"BackupLinksElsewhere",
       backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("ORIGINAL", b);
         d.PutSymlink("VORLA._BK", "ORIGINAL");
         d.PutFile("VORLA.EXE", Rebuilt(b, 1));
       },
       2,
       PatchResult::kDone,
       Rebuilt(backup, 2),
       backup,
       {},
       kWithLinks,
       nullptr,
       {"VORLA.EXE", "VORLA._BK", "ORIGINAL"}},
      // Another program puts a VORLA.EXE in place right after the REN: it
      // stays, and the original stays in the backup, which a line names.
      // Where the REN's result is unknown, the backup's identity shows that
      // this run's REN made it.
      {"NewcomerAfterTheRen",
       backup,
       FirstRun,
       1,
       PatchResult::kFailed,
       plain,
       backup,
       {std::string(kNotMade),
        "VORLA._BK: holds the original VORLA.EXE; could not rename it back: file already exists"},
       kWithLinks,
       [plain](FakePlatform& f, FaultInjector&) {
         f.after_command = [plain](Disk& d) { d.PutFile("VORLA.EXE", plain); };
       }},
      // The looks after the REN fail (calls 3 and 4 of InspectName): where
      // the REN's result is unknown, the rename back is tried all the same.
      {"NoLookAfterTheRen",
       backup,
       FirstRun,
       1,
       PatchResult::kFailed,
       backup,
       std::nullopt,
       {"VORLA.EXE: read error"},
       kEveryRuleSet,
       [](FakePlatform&, FaultInjector& f) {
         f.Inject(Op::kInspectName, 3, Fault::kReadFailed, true);
       },
       {"VORLA.EXE"}},
      // Rights: the original's on a first run, the replaced file's on a
      // rerun; a DOS that ignores attributes is said, not refused.
      {"TheOriginalsRights",
       backup,
       [](Disk& d, const Bytes& b) { d.PutFile("VORLA.EXE", b, kOddRights); },
       1,
       PatchResult::kDone,
       Rebuilt(backup, 1),
       backup,
       {},
       kEveryRuleSet,
       nullptr,
       {"VORLA.EXE", "VORLA._BK"},
       kOddRights},
      {"TheReplacedFilesRights",
       backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA._BK", b, kOddRights);
         d.PutFile("VORLA.EXE", Rebuilt(b, 1), kLatestRights);
       },
       2,
       PatchResult::kDone,
       Rebuilt(backup, 2),
       backup,
       {},
       kEveryRuleSet,
       nullptr,
       {"VORLA.EXE", "VORLA._BK"},
       kLatestRights},
      {"AttributesThisDosIgnores",
       backup,
       [](Disk& d, const Bytes& b) { d.PutFile("VORLA.EXE", b, kOddRights); },
       1,
       PatchResult::kDone,
       Rebuilt(backup, 1),
       backup,
       {"VORLA.EXE: rebuilt, but this DOS did not give it the attributes read-only, system"},
       1u << static_cast<unsigned>(Rules::kDos),
       [](FakePlatform& f, FaultInjector&) {
         f.ignored_attributes = kAttributeReadOnly | kAttributeSystem;
       },
       {"VORLA.EXE", "VORLA._BK"},
       kOddRights & ~FakeRights{kAttributeReadOnly | kAttributeSystem}},
      {"RightsRefused",
       backup,
       FirstRun,
       1,
       PatchResult::kFailed,
       backup,
       std::nullopt,
       {"VORLA.EXE: the new file's access rights could not be set"},
       kEveryRuleSet,
       [](FakePlatform&, FaultInjector& f) { f.Inject(Op::kGiveRights, 1, Fault::kRightsNotSet); },
       {"VORLA.EXE"}},
      {"NoLookAtTheBackupAfterTheRen",
       backup,
       FirstRun,
       1,
       PatchResult::kFailed,
       backup,
       std::nullopt,
       {"VORLA._BK: read error"},
       kEveryRuleSet,
       [](FakePlatform&, FaultInjector& f) { f.Inject(Op::kInspectName, 4, Fault::kReadFailed); },
       {"VORLA.EXE"}},
  };
  return rows;
}

TEST(FakePlatformTableTest, EveryRowOnEveryRuleSet) {
  for (const TableRow& row : TableRows()) {
    for (const Rules rules : kAllRules) {
      if ((row.rules & (1u << static_cast<unsigned>(rules))) == 0) continue;
      SCOPED_TRACE(row.name + " on " + NameOf(rules));
      Disk disk;
      row.arrange(disk, row.original);
      const RunOutcome run = RunOn(rules, disk, row.port, row.platform);
      const FakePlatform& f = *run.platform;
      EXPECT_EQ(run.result, row.result);
      std::vector<std::string> lines;
      for (const ErrorLine& line : f.errors())
        lines.push_back(Text(line));
      EXPECT_EQ(lines, row.lines);
      EXPECT_TRUE(f.disk().Read("VORLA.EXE") == row.companion) << "VORLA.EXE";
      EXPECT_TRUE(f.disk().Read("VORLA._BK") == row.backup) << "VORLA._BK";
      std::set<std::string> names;
      for (const auto& [name, entry] : f.disk().names)
        names.insert(name);
      EXPECT_EQ(names, row.names);
      EXPECT_EQ(f.open_handles(), 0);
      EXPECT_EQ(f.misuses(), 0);
      EXPECT_EQ(f.screen().front(), kBackupMessage);
      if (row.rights) {
        EXPECT_EQ(RightsOf(f.disk(), "VORLA.EXE"), row.rights);
      }
    }
  }
}

// --- Every fault at every call ---------------------------------------------------

// A run's starting point: the directory, the original, the port.
struct Scenario {
  std::string name;
  std::function<void(Disk&)> arrange;
  Bytes original;  // the VORLA.EXE the user had before any run
  int port;
  PatchResult clean;   // what a run without a fault gives
  bool links = false;  // needs links: not on DOS
};

std::vector<Scenario> Scenarios() {
  const Bytes original = WithCom(5000, {4000});
  const Bytes plain = MakeCompanion(3000, 7);
  const auto file = [](std::string name, Bytes bytes) {
    return [name, bytes](Disk& d) { d.PutFile(name, bytes); };
  };
  const auto rerun = [original](Bytes companion) {
    return [original, companion](Disk& d) {
      d.PutFile("VORLA._BK", original);
      d.PutFile("VORLA.EXE", companion, kLatestRights);
    };
  };
  return {
      {"FirstRun", [original](Disk& d) { d.PutFile("VORLA.EXE", original, kOddRights); }, original,
       1, PatchResult::kDone},
      {"RerunForPort1", rerun(Rebuilt(original, 2)), original, 1, PatchResult::kDone},
      {"RerunForPort2", rerun(Rebuilt(original, 1)), original, 2, PatchResult::kDone},
      {"BackupAlone", file("VORLA._BK", original), original, 2, PatchResult::kDone},
      {"OwnLeftover",
       [original](Disk& d) {
         d.PutFile("VORLA._BK", original);
         d.PutFile("VORLA.EXE", Rebuilt(original, 1));
         d.PutFile(".VORLASET.9.0.tmp", FirstBytes(Rebuilt(original, 2), 4500));
       },
       original, 2, PatchResult::kDone},
      {"ForeignLeftover",
       [original](Disk& d) {
         d.PutFile("VORLA._BK", original);
         d.PutFile("VORLA.EXE", Rebuilt(original, 1));
         d.PutFile(".VORLASET.9.0.tmp", Changed(original, 100));
       },
       original, 2, PatchResult::kDone},
      {"HardLinkedBackup",
       [original](Disk& d) {
         d.PutFile("VORLA.EXE", original);
         d.PutHardLink("VORLA._BK", "VORLA.EXE");
       },
       original, 1, PatchResult::kDone, true},
      // Refusals.
      {"NoCom", file("VORLA.EXE", plain), plain, 1, PatchResult::kFailed},
      {"EmptyCompanion", file("VORLA.EXE", Bytes()), Bytes(), 1, PatchResult::kFailed},
      {"NotMadeFromBackup", rerun(Changed(original, 100)), original, 1, PatchResult::kFailed},
      {"BackupIsADirectory",
       [original](Disk& d) {
         d.PutFile("VORLA.EXE", original);
         d.PutDirectory("VORLA._BK");
       },
       original, 1, PatchResult::kFailed},
      {"BackupLinksToTheCompanion",
       [original](Disk& d) {
         d.PutFile("VORLA.EXE", original);
         d.PutSymlink("VORLA._BK", "VORLA.EXE");
       },
       original, 1, PatchResult::kFailed, true},
  };
}

bool IsLeftoverNotice(const ErrorLine& line) {
  return line.cause.starts_with("not made by VORLASET");
}
bool Said(const FakePlatform& f, std::string_view subject, std::string_view cause) {
  return std::any_of(f.errors().begin(), f.errors().end(), [&](const ErrorLine& line) {
    return line.subject == subject && line.cause.starts_with(cause);
  });
}
// How a name looks to the user: its kind and its bytes or target.
std::optional<std::pair<EntryKind, std::string>> Look(const Disk& disk, const std::string& name) {
  const auto entry = disk.names.find(name);
  if (entry == disk.names.end()) return std::nullopt;
  if (entry->second.kind == EntryKind::kFile) {
    const FakeFile& file = disk.files.at(entry->second.id);
    return std::pair{EntryKind::kFile, std::to_string(file.rights) + ':' +
                                           std::string(file.bytes.begin(), file.bytes.end())};
  }
  return std::pair{entry->second.kind, entry->second.target};
}

// What is wrong with a run that began on `before`; empty when nothing.
std::string Problems(const Scenario& s, const Disk& before, const FakePlatform& f,
                     PatchResult result) {
  std::ostringstream wrong;
  const Disk& after = f.disk();
  const std::optional<Bytes> companion = after.Read("VORLA.EXE");
  const std::optional<Bytes> backup = after.Read("VORLA._BK");
  const std::optional<Bytes> rebuilt = ModelRebuild(s.original, s.port);
  if (f.open_handles() != 0) wrong << " a file is left open;";
  if (f.misuses() != 0) wrong << " a call on a file not open;";
  if (companion != s.original && backup != s.original) wrong << " the original is lost;";
  const bool as_found = Look(after, "VORLA.EXE") == Look(before, "VORLA.EXE") &&
                        Look(after, "VORLA._BK") == Look(before, "VORLA._BK");
  if (result == PatchResult::kDone) {
    if (companion != rebuilt || backup != s.original) wrong << " done, but not the rebuild;";
    // The rights of the file the new one stands for: the VORLA.EXE the
    // user had (the original, or on a rerun the one replaced), else the
    // backup.
    const char* const model = before.names.contains("VORLA.EXE") ? "VORLA.EXE" : "VORLA._BK";
    if (RightsOf(after, "VORLA.EXE") != RightsOf(before, model)) {
      wrong << " done, but not with the rights it stands for;";
    }
  } else {
    const bool kept_and_said =
        backup == s.original &&
        Said(f, "VORLA._BK", "holds the original VORLA.EXE; could not rename it back: ");
    const bool rebuilt_and_said =
        companion == rebuilt && backup == s.original &&
        Said(f, "VORLA.EXE", "rebuilt, but the disk did not confirm it: ");
    if (!as_found && !kept_and_said && !rebuilt_and_said) {
      wrong << " failed, and the files are not as they were;";
    }
  }
  std::set<std::string> named;
  int lines = 0;
  for (const ErrorLine& line : f.errors()) {
    named.insert(line.subject);
    if (line.cause.empty() || line.cause == "no error") wrong << " no cause for " << line.subject;
    const bool put_back = line.cause.ends_with("put back as VORLA.EXE");
    // A name the run could not look at or make may be gone, as long as the
    // run changed nothing the user has; else it names what is there.
    const bool about_a_name = (line.subject == "VORLA.EXE" || line.subject == "VORLA._BK") &&
                              result != PatchResult::kDone && as_found;
    const bool about_the_processor =
        line.subject == f.processor() || line.subject == kInjectedProcessor;
    if (!after.names.contains(line.subject) && !about_the_processor && !put_back && !about_a_name) {
      wrong << " a line names " << line.subject << ", which is not there;";
    }
    if (!IsLeftoverNotice(line)) ++lines;
  }
  for (const auto& [name, entry] : after.names) {
    if (!before.names.contains(name) && name != "VORLA.EXE" && name != "VORLA._BK" &&
        !named.contains(name)) {
      wrong << " " << name << " left behind;";
    }
  }
  if ((result == PatchResult::kFailed) != (lines > 0)) {
    wrong << " result " << static_cast<int>(result) << " with " << lines << " error lines;";
  }
  if (!wrong.str().empty()) {
    for (const ErrorLine& line : f.errors())
      wrong << " [" << Text(line) << "]";
  }
  return wrong.str();
}

bool Applies(const Scenario& s, Rules rules) { return !s.links || rules != Rules::kDos; }

// The fault the sweep injects at each operation: what a disk says there
// most often.
Fault SweepFault(Op op) {
  switch (op) {
    case Op::kLockDirectory:
      return Fault::kInUse;
    case Op::kRemove:
    case Op::kRename:
    case Op::kOpenRead:
      return Fault::kAccessDenied;
    case Op::kRunCommand:
      return Fault::kNoMemory;
    case Op::kBeginSave:
    case Op::kWrite:
    case Op::kCopyRange:
      return Fault::kDiskFull;
    case Op::kGiveRights:
      return Fault::kRightsNotSet;
    case Op::kCommitSave:
    case Op::kSyncNames:
      return Fault::kWriteFailed;
    case Op::kInterrupt:
      return Fault::kInterrupted;
    default:
      return Fault::kReadFailed;
  }
}

// Reports the first few of a sweep's findings, and how many there were.
class Findings {
 public:
  explicit Findings(std::string sweep) : sweep_(std::move(sweep)) {}
  ~Findings() { EXPECT_EQ(count_, 0) << sweep_ << ": " << count_ << " runs broke an invariant"; }
  void Add(const std::string& what) {
    if (count_++ < 60) ADD_FAILURE() << what;
  }

 private:
  std::string sweep_;
  int count_ = 0;
};

TEST(FaultSweepTest, EveryFaultAtEveryCall) {
  const auto start = std::chrono::steady_clock::now();
  Findings findings("fault sweep");
  int runs = 0;
  for (const Scenario& s : Scenarios()) {
    for (const Rules rules : kAllRules) {
      if (!Applies(s, rules)) continue;
      Disk before;
      s.arrange(before);
      const RunOutcome clean = RunOn(rules, before, s.port);
      const std::string where = s.name + " on " + NameOf(rules);
      ASSERT_EQ(clean.result, s.clean) << where;
      ASSERT_EQ(Problems(s, before, *clean.platform, clean.result), "") << where;
      for (std::size_t kind = 0; kind < kOps; ++kind) {
        const auto op = static_cast<Op>(kind);
        if (!Faultable(op)) continue;
        for (int nth = 1; nth <= clean.faults->calls(op); ++nth) {
          for (const bool persistent : {false, true}) {
            if (op == Op::kInterrupt && !persistent) continue;  // it stays
            const RunOutcome run =
                RunOn(rules, before, s.port, [&](FakePlatform&, FaultInjector& f) {
                  f.Inject(op, nth, SweepFault(op), persistent);
                });
            ++runs;
            if (const std::string wrong = Problems(s, before, *run.platform, run.result);
                !wrong.empty()) {
              findings.Add(where + ", " + NameOf(op) + " #" + std::to_string(nth) +
                           (persistent ? " on" : " once") + ":" + wrong);
            }
          }
        }
      }
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << "fault sweep: " << runs << " runs in " << took.count() << " ms\n";
}

// --- A power cut after every call -------------------------------------------------

std::string KeyOf(const Disk& disk) {
  std::string key;
  for (const auto& [name, entry] : disk.names) {
    key += name + '\0' + std::to_string(static_cast<int>(entry.kind)) + entry.target + '\0';
    if (const std::optional<Bytes> bytes = disk.Read(name))
      key.append(bytes->begin(), bytes->end());
    key += '\n';
  }
  return key;
}

std::set<std::string> NamesOf(const Disk& disk) {
  std::set<std::string> names;
  for (const auto& [name, entry] : disk.names)
    names.insert(name);
  return names;
}

TEST(PowerCutSweepTest, EveryCallThenTheNextRunFinishes) {
  const auto start = std::chrono::steady_clock::now();
  Findings findings("power-cut sweep");
  int runs = 0;
  for (const Scenario& s : Scenarios()) {
    if (s.name == "ForeignLeftover") continue;  // not this program's work
    for (const Rules rules : kAllRules) {
      if (!Applies(s, rules)) continue;
      Disk before;
      s.arrange(before);
      const RunOutcome clean = RunOn(rules, before, s.port);
      const std::set<std::string> clean_names = NamesOf(clean.platform->disk());
      const std::optional<Bytes> rebuilt = ModelRebuild(s.original, s.port);
      const int total = clean.platform->total_calls();
      std::set<std::string> seen;
      for (int cut = 0; cut <= total; ++cut) {
        const RunOutcome first =
            RunOn(rules, before, s.port,
                  [cut](FakePlatform& f, FaultInjector&) { f.CutPowerAfter(cut); });
        const PowerCut& power_cut = *first.platform->power_cut();
        for (std::size_t kept = 0; kept <= power_cut.changes.size(); ++kept) {
          for (std::size_t lost = 0; lost < static_cast<std::size_t>(LostBytes::kCount); ++lost) {
            const Disk left = power_cut.After(kept, static_cast<LostBytes>(lost));
            const std::string where = s.name + " on " + NameOf(rules) + ", power cut after call " +
                                      std::to_string(cut) + " of " + std::to_string(total) +
                                      ", name changes kept " + std::to_string(kept) + " of " +
                                      std::to_string(power_cut.changes.size()) +
                                      ", unsynced bytes " + std::to_string(lost) + ":";
            if (left.Read("VORLA.EXE") != s.original && left.Read("VORLA._BK") != s.original) {
              findings.Add(where + " the original is lost");
            }
            if (cut == total && first.result == PatchResult::kDone &&
                (left.Read("VORLA.EXE") != rebuilt || left.Read("VORLA._BK") != s.original)) {
              findings.Add(where + " done, but the disk does not hold the rebuild");
            }
            if (!seen.insert(KeyOf(left)).second) continue;
            const RunOutcome next = RunOn(rules, left, s.port);
            ++runs;
            std::string wrong;
            const Disk& after = next.platform->disk();
            if (s.clean == PatchResult::kDone) {
              if (next.result != PatchResult::kDone) wrong += " the next run did not finish;";
              if (after.Read("VORLA.EXE") != rebuilt || after.Read("VORLA._BK") != s.original) {
                wrong += " the next run left no rebuild;";
              }
              if (NamesOf(after) != clean_names) wrong += " other names left;";
              for (const ErrorLine& line : next.platform->errors())
                wrong += " [" + Text(line) + "]";
            } else {
              if (next.result != PatchResult::kFailed) wrong += " the next run did not refuse;";
              wrong += Problems(s, left, *next.platform, next.result);
              for (const std::string& name : NamesOf(after)) {
                if (name.starts_with(".VORLASET.")) wrong += " " + name + " left behind;";
              }
            }
            if (!wrong.empty()) findings.Add(where + wrong);
          }
        }
      }
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << "power-cut sweep: " << runs << " distinct disks run again in " << took.count()
            << " ms\n";
}

}  // namespace
}  // namespace vorla::testing
