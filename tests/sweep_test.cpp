// The logic on the in-memory platform, under the rules of POSIX, DOS and
// Windows: the main rows of the patch, rerun and failure tables; then every
// fault at every call, and a power cut after every call, with the
// invariants a user relies on checked after each run.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>

#include "VORLASET.hpp"
#include "cases.hpp"
#include "companion_patch.hpp"
#include "fake_platform.hpp"
#include "fault_injector.hpp"
#include "port_of.hpp"

namespace vorla::testing {
namespace {

// Small enough for many runs, large enough for several reads of each file.
constexpr std::size_t kMemory = 2048;

std::string Text(const ErrorLine& line) { return line.subject + ": " + line.cause; }

// The rights of the file a name reaches; nothing for none.
std::optional<FakeRights> RightsOf(const Disk& disk, const std::string& name) {
  const FakeFile* file = disk.FileAt(name);
  return file != nullptr ? std::optional<FakeRights>(file->rights) : std::nullopt;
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

// --- The one table, on every rule set it names -----------------------------------

std::vector<Case> FakeRows() {
  std::vector<Case> rows;
  for (const Case& row : Cases()) {
    if ((row.where & kEveryRuleSet) != 0) rows.push_back(row);
  }
  return rows;
}

class FakePlatformTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(FakePlatformTableTest, EveryRowOnEveryRuleSet) {
  const Case& row = GetParam();
  const Bytes original = OriginalOf(row, kMemory);
  for (const Rules rules : kAllRules) {
    if ((row.where & (1u << static_cast<unsigned>(rules))) == 0) continue;
    SCOPED_TRACE(row.name + " on " + NameOf(rules));
    Disk disk;
    FakeDirectory arranged(disk);
    row.before(arranged, original);
    const Before before = BeforeTheRun(arranged);
    // Kept for the whole run: a fault's action may change the directory.
    std::unique_ptr<FakeDirectory> others;
    const RunOutcome run = RunOn(rules, disk, row.port, [&](FakePlatform& f, FaultInjector& i) {
      if (row.fake) row.fake(f);
      others = std::make_unique<FakeDirectory>(f.others_view());
      if (row.faults) row.faults(i, *others);
    });
    const FakePlatform& f = *run.platform;
    RunResult result{run.result,
                     {},
                     {},
                     f.disk().Read("VORLA.EXE"),
                     f.disk().Read("VORLA._BK"),
                     f.screen(),
                     FakeDirectory(run.platform->others_view()).Contents()};
    for (const ErrorLine& line : f.errors())
      result.lines.push_back(Text(line));
    for (const auto& [name, entry] : f.disk().names)
      result.names.insert(name);
    ExpectAsTheRowSays(row, original, kMemory, before, result);
    EXPECT_EQ(f.open_handles(), 0);
    EXPECT_EQ(f.misuses(), 0);
    if (row.rights) {
      EXPECT_EQ(RightsOf(f.disk(), "VORLA.EXE"), row.rights);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FakePlatformTableTest, ::testing::ValuesIn(FakeRows()), RowName);

// --- Every fault at every call ---------------------------------------------------

// A run's starting point: the directory, the original, the port; the
// rows of the one table marked for the sweeps.
struct Scenario {
  std::string name;
  std::function<void(Disk&)> arrange;
  Bytes original;  // the VORLA.EXE the user had before any run
  int port;
  PatchResult clean;  // what a run without a fault gives
  unsigned where;     // the fake's rule sets it runs on
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> scenarios;
  for (const Case& row : Cases()) {
    if (!row.sweep) continue;
    const Bytes original = OriginalOf(row, kMemory);
    const Arrangement before = row.before;
    scenarios.push_back({row.name,
                         [before, original](Disk& d) {
                           FakeDirectory dir(d);
                           before(dir, original);
                         },
                         original, row.port, row.result, row.where});
  }
  return scenarios;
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

bool Applies(const Scenario& s, Rules rules) {
  return (s.where & (1u << static_cast<unsigned>(rules))) != 0;
}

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
    case Op::kPrintLine:
      return Fault::kPipeClosed;
    case Op::kOpenSerial:
      return Fault::kInUse;
    case Op::kSendSerial:
      return Fault::kWriteFailed;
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

// The whole run from the question on, each call of the console, the
// keyboard and the process failed at each N: the answer is the rebuild,
// or the files as they were and a status that says why.
TEST(FaultSweepTest, EveryConsoleKeyboardAndProcessFault) {
  const Bytes original = CompanionWithComAt(3000, 2000);
  Disk before;
  before.PutFile("VORLA.EXE", original);
  const std::optional<Bytes> rebuilt = ModelRebuild(original, 2);
  const auto run = [&](Rules rules, const std::function<void(FaultInjector&)>& arrange) {
    auto fake = std::make_unique<FakePlatform>(rules, before);
    fake->keys = "2";
    auto counted = std::make_unique<FaultInjector>(*fake);
    if (arrange) arrange(*counted);
    std::array<std::uint8_t, kMemory> memory{};
    const int status = RunSetup(*counted, CommandLine{}, memory);
    return std::tuple{status, std::move(fake), std::move(counted)};
  };
  Findings findings("console, keyboard and process sweep");
  for (const Rules rules : kAllRules) {
    const auto [clean_status, clean_fake, clean] = run(rules, nullptr);
    ASSERT_EQ(clean_status, kExitSuccess);
    for (std::size_t kind = 0; kind < kOps; ++kind) {
      const auto op = static_cast<Op>(kind);
      if (!Faultable(op) || TouchesFiles(op)) continue;
      for (int nth = 1; nth <= clean->calls(op); ++nth) {
        for (const bool persistent : {false, true}) {
          if (op == Op::kInterrupt && !persistent) continue;  // it stays
          const auto [status, fake, counted] =
              run(rules, [&](FaultInjector& f) { f.Inject(op, nth, SweepFault(op), persistent); });
          const Disk& after = fake->disk();
          std::string wrong;
          if (fake->open_handles() != 0 || fake->misuses() != 0) wrong += " a file misused;";
          if (status == kExitSuccess) {
            if (after.Read("VORLA.EXE") != rebuilt || after.Read("VORLA._BK") != original) {
              wrong += " done, but not the rebuild;";
            }
            if (!fake->errors().empty()) wrong += " done, with an error line;";
          } else {
            if (after.names != before.names || after.Read("VORLA.EXE") != original) {
              wrong += " failed, and the files are not as they were;";
            }
            // An interrupt is said by the status alone, and so is output
            // whose reader has gone; anything else by one line.
            const bool quiet = status == kInjectedInterrupt || SweepFault(op) == Fault::kPipeClosed;
            if (quiet != fake->errors().empty()) {
              wrong += " status " + std::to_string(status) + " with " +
                       std::to_string(fake->errors().size()) + " error lines;";
            }
          }
          if (!wrong.empty()) {
            findings.Add(std::string(NameOf(rules)) + ", " + NameOf(op) + " #" +
                         std::to_string(nth) + (persistent ? " on" : " once") + ":" + wrong);
          }
        }
      }
    }
  }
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
    if (s.name == "ForeignLeftoverIsKept") continue;  // not this program's work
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
