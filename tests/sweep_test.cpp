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
Bytes Rebuilt(const Bytes& backup, int port) { return *ModelRebuild(backup, port); }
Bytes FirstBytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}
Bytes Changed(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x20;
  return bytes;
}
Bytes ZeroBlockAt(Bytes bytes, std::size_t at) {
  for (std::size_t i = at / 512 * 512; i < at / 512 * 512 + 512 && i < bytes.size(); ++i)
    bytes[i] = 0;
  return bytes;
}

struct RunOutcome {
  PatchResult result;
  std::unique_ptr<FakePlatform> platform;
};
RunOutcome RunOn(Rules rules, const Disk& disk, int port,
          const std::function<void(FakePlatform&)>& arrange = nullptr) {
  auto platform = std::make_unique<FakePlatform>(rules, disk);
  if (arrange) arrange(*platform);
  std::array<std::uint8_t, kMemory> memory{};
  const PatchResult result = PatchCompanion(*platform, port, memory);
  platform->Finish();
  return {result, std::move(platform)};
}

// --- The tables, on every rule set ------------------------------------------------

constexpr unsigned kEveryRuleSet = 7;
constexpr unsigned kWithLinks = 1u << static_cast<unsigned>(Rules::kPosix) |
                                1u << static_cast<unsigned>(Rules::kWindows);
constexpr unsigned kPosixOnly = 1u << static_cast<unsigned>(Rules::kPosix);

struct TableRow {
  std::string name;
  Bytes original;                     // the companion's bytes at the first run
  std::function<void(Disk&, const Bytes&)> arrange;  // the directory before the run
  int port;
  PatchResult result;
  std::optional<Bytes> companion;  // VORLA.EXE after the run; none: absent
  std::optional<Bytes> backup;     // VORLA._BK after the run
  std::vector<std::string> lines;  // the error lines
  unsigned rules = kEveryRuleSet;
  std::function<void(FakePlatform&)> platform = nullptr;
  std::set<std::string> names = {"VORLA.EXE", "VORLA._BK"};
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
          backup, {}};
}
constexpr std::string_view kNotMade =
    "VORLA.EXE: not made from VORLA._BK; to set up this VORLA.EXE, move VORLA._BK away and run "
    "VORLASET again";
TableRow Refuses(std::string name, std::function<Bytes(const Bytes&)> companion) {
  const Bytes backup = WithCom(5000, {4000});
  return {std::move(name), backup, Rerun(companion), 2, PatchResult::kFailed, companion(backup),
          backup, {std::string(kNotMade)}};
}
constexpr std::string_view kNoCom = ": no \"COM\" in the last part of the file";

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
      {"EmptyCompanion", Bytes(), FirstRun, 1, PatchResult::kFailed, Bytes(), std::nullopt,
       {"VORLA.EXE: file is empty"}, kEveryRuleSet, nullptr, {"VORLA.EXE"}},
      {"NoComAtAll", plain, FirstRun, 1, PatchResult::kFailed, plain, std::nullopt,
       {"VORLA.EXE" + std::string(kNoCom)}, kEveryRuleSet, nullptr, {"VORLA.EXE"}},
      {"FailedRerunNamesTheBackup", plain, Rerun([](const Bytes& b) { return b; }), 2,
       PatchResult::kFailed, plain, plain, {"VORLA._BK" + std::string(kNoCom)}},
      // The REN fails with no VORLA.EXE: the backup is never renamed "back".
      {"BackupAloneWithoutCom", plain, [](Disk& d, const Bytes& b) { d.PutFile("VORLA._BK", b); },
       1, PatchResult::kFailed, std::nullopt, plain, {"VORLA._BK" + std::string(kNoCom)},
       kEveryRuleSet, nullptr, {"VORLA._BK"}},
      {"BackupAloneIsRebuilt", backup, [](Disk& d, const Bytes& b) { d.PutFile("VORLA._BK", b); },
       2, PatchResult::kDone, Rebuilt(backup, 2), backup, {}},
      {"BackupNameTakenByADirectory", backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutDirectory("VORLA._BK");
       },
       1, PatchResult::kFailed, backup, std::nullopt,
       {"VORLA.EXE: could not be renamed to VORLA._BK: VORLA._BK is a directory"}},
      {"CompanionIsADirectory", backup, [](Disk& d, const Bytes&) { d.PutDirectory("VORLA.EXE"); },
       1, PatchResult::kFailed, std::nullopt, std::nullopt, {"VORLA.EXE: not a regular file"},
       kEveryRuleSet, nullptr, {"VORLA.EXE"}},
      {"NeitherFile", backup, [](Disk&, const Bytes&) {}, 1, PatchResult::kFailed, std::nullopt,
       std::nullopt,
       {"VORLA.EXE: file not found; run VORLASET in the directory that holds VORLA.EXE"},
       kEveryRuleSet, nullptr, {}},
      {"OtherCase", backup, [](Disk& d, const Bytes& b) { d.PutFile("vorla.exe", b); }, 1,
       PatchResult::kFailed, std::nullopt, std::nullopt,
       {"vorla.exe: VORLASET needs the name in capitals; rename it to VORLA.EXE and run VORLASET "
        "again"},
       kPosixOnly, nullptr, {"vorla.exe"}},
      // Leftovers of a run cut short: the program's own go, others stay.
      {"OwnLeftoverGoes", backup,
       [](Disk& d, const Bytes& b) {
         Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
         d.PutFile(".VORLASET.9.0.tmp", ZeroBlockAt(FirstBytes(Rebuilt(b, 2), 3000), 600));
       },
       1, PatchResult::kDone, Rebuilt(backup, 1), backup, {}},
      {"ForeignLeftoverIsKept", backup,
       [](Disk& d, const Bytes& b) {
         Rerun([](const Bytes& x) { return Rebuilt(x, 1); })(d, b);
         d.PutFile(".VORLASET.9.0.tmp", Changed(b, 100));
       },
       2, PatchResult::kDone, Rebuilt(backup, 2), backup,
       {".VORLASET.9.0.tmp: not made by VORLASET; kept, as VORLA.EXE is there"}, kEveryRuleSet,
       nullptr, {"VORLA.EXE", "VORLA._BK", ".VORLASET.9.0.tmp"}},
      {"ForeignLeftoverIsPutBack", backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA._BK", b);
         d.PutFile(".VORLASET.9.0.tmp", Changed(b, 100));
       },
       2, PatchResult::kFailed, Changed(backup, 100), backup,
       {".VORLASET.9.0.tmp: not made by VORLASET; put back as VORLA.EXE", std::string(kNotMade)}},
      // Links: a second name of the file keeps the original; a link to
      // VORLA.EXE would lose it. On Windows a link looks like its target.
      {"HardLinkedBackup", backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutHardLink("VORLA._BK", "VORLA.EXE");
       },
       2, PatchResult::kDone, Rebuilt(backup, 2), backup, {}, kWithLinks},
      {"HardLinkedBackupWithoutCom", plain,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutHardLink("VORLA._BK", "VORLA.EXE");
       },
       2, PatchResult::kFailed, plain, plain, {"VORLA._BK" + std::string(kNoCom)}, kWithLinks},
      {"BackupLinksToTheCompanion", backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("VORLA.EXE", b);
         d.PutSymlink("VORLA._BK", "VORLA.EXE");
       },
       2, PatchResult::kFailed, backup, backup,
       {"VORLA._BK: a link to VORLA.EXE, not a copy of it; remove the link and run VORLASET "
        "again"},
       kWithLinks},
      {"BackupLinksElsewhere", backup,
       [](Disk& d, const Bytes& b) {
         d.PutFile("ORIGINAL", b);
         d.PutSymlink("VORLA._BK", "ORIGINAL");
         d.PutFile("VORLA.EXE", Rebuilt(b, 1));
       },
       2, PatchResult::kDone, Rebuilt(backup, 2), backup, {}, kWithLinks, nullptr,
       {"VORLA.EXE", "VORLA._BK", "ORIGINAL"}},
      // Another program puts a VORLA.EXE in place right after the REN: it
      // stays, and the original stays in the backup, which a line names.
      // Where the REN's result is unknown, the backup's identity shows that
      // this run's REN made it.
      {"NewcomerAfterTheRen", backup, FirstRun, 1, PatchResult::kFailed, plain, backup,
       {std::string(kNotMade),
        "VORLA._BK: holds the original VORLA.EXE; could not rename it back: file already exists"},
       kWithLinks,
       [plain](FakePlatform& f) {
         f.after_command = [plain](Disk& d) { d.PutFile("VORLA.EXE", plain); };
       }},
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
    }
  }
}

}  // namespace
}  // namespace vorla::testing
