// The one table of rebuild, rerun and failure cases. Each row is a
// directory, a run and what the run leaves, and says where it runs (its
// `where`, the one field that decides it): table_test.cpp runs it on the
// real POSIX platform in a scratch directory, the fake's table test
// (sweep_test.cpp) on the in-memory platform under each of its rule sets,
// the DOSBox and Wine runners (tests/dos, tests/windows) take theirs from
// the companion tool (`vorlaset_companion rows`), and the sweeps start from
// the rows marked for them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "companion_patch.hpp"
#include "companions.hpp"
#include "fake_platform.hpp"
#include "fault_injector.hpp"

namespace vorla::testing {

// A length or an offset: bytes, and so many reads of the run's memory
// more (the real platform's memory, or the fake's), so that a row can put
// a "COM" across the border between two reads wherever the border is.
// `bytes` may be less than 0: so many bytes before a border.
struct Length {
  Length(std::int64_t bytes_in = 0, std::size_t chunks_in = 0)  // NOLINT: a count reads best
      : bytes(bytes_in), chunks(chunks_in) {}
  std::int64_t bytes;
  std::size_t chunks;
  std::size_t In(std::size_t chunk) const {
    return static_cast<std::size_t>(bytes + static_cast<std::int64_t>(chunks * chunk));
  }
};

// The directory a row starts from and that others change meanwhile,
// whatever holds it: a scratch directory on the disk, or the fake's.
class Directory {
 public:
  virtual ~Directory() = default;
  // A file; `rights` are the fake's, which the real disk leaves as made.
  virtual void PutFile(const std::string& name, const Bytes& bytes, FakeRights rights) = 0;
  void PutFile(const std::string& name, const Bytes& bytes) { PutFile(name, bytes, kPlainRights); }
  virtual void PutHardLink(const std::string& name, const std::string& existing) = 0;
  virtual void PutSymlink(const std::string& name, const std::string& target) = 0;
  virtual void PutDirectory(const std::string& name) = 0;
  // A name that is neither a file, a directory nor a link: a FIFO.
  virtual void PutFifo(const std::string& name) = 0;
  // Another program's rename, over whatever `to` names.
  virtual void Move(const std::string& from, const std::string& to) = 0;
  // Another program cuts a file short.
  virtual void Truncate(const std::string& name, std::size_t size) = 0;
  virtual std::optional<Bytes> Read(const std::string& name) const = 0;
  // Every name, links as links: "file " and its bytes, "link to " and the
  // target, "directory", or "other".
  virtual std::map<std::string, std::string> Contents() const = 0;
};

// Where a row runs: the fake's rule sets, a bit each, and the real disk;
// a row's `where` alone decides it.
inline constexpr unsigned kFakePosix = 1u << static_cast<unsigned>(Rules::kPosix);
inline constexpr unsigned kFakeDos = 1u << static_cast<unsigned>(Rules::kDos);
inline constexpr unsigned kFakeWindows = 1u << static_cast<unsigned>(Rules::kWindows);
inline constexpr unsigned kEveryRuleSet = kFakePosix | kFakeDos | kFakeWindows;
inline constexpr unsigned kWithLinks = kFakePosix | kFakeWindows;
inline constexpr unsigned kRealDisk = 1u << 3;
inline constexpr unsigned kInProcess = kEveryRuleSet | kRealDisk;
// The built DOS and Windows programs, in DOSBox and under Wine: rows of
// plain files and keys alone, no faults and no rules of the fake's.
inline constexpr unsigned kDosBox = 1u << 4;
inline constexpr unsigned kWine = 1u << 5;
inline constexpr unsigned kEverywhere = kInProcess | kDosBox | kWine;

// What a name holds after the run, from the original and what the name
// held before it; nothing for no file there.
using Expected =
    std::function<std::optional<Bytes>(const Bytes& original, const std::optional<Bytes>& before)>;
Expected RebuiltFor(int port);  // the original with that port's text
Expected TheOriginal();
Expected AsBefore();
Expected Absent();
Expected Holding(Bytes bytes);

// How the directory looks before the run, from the original.
using Arrangement = std::function<void(Directory&, const Bytes& original)>;
// VORLA.EXE is the original: a first run.
void FirstRun(Directory& dir, const Bytes& original);
// VORLA._BK is the original and VORLA.EXE what `companion` makes of it.
Arrangement Rerun(std::function<Bytes(const Bytes&)> companion, FakeRights rights = kPlainRights);
// VORLA._BK alone.
void BackupAlone(Directory& dir, const Bytes& original);

struct Case {
  std::string name;
  unsigned where = kInProcess;
  // The original VORLA.EXE: `size` bytes of companion noise made from
  // `seed`, with `placed` texts put at their offsets.
  Length size = 5000;
  std::vector<std::pair<Length, std::string>> placed = {{4000, "COM"}};
  std::uint32_t seed = 0x2545F491u;
  Arrangement before = FirstRun;
  // Faults, and other programs' doings at a call, on whichever platform.
  std::function<void(FaultInjector&, Directory&)> faults = nullptr;
  // Rules of the fake's own for the run: another program after the REN, a
  // DOS that ignores attributes.
  std::function<void(FakePlatform&)> fake = nullptr;
  int port = 1;

  // What the run gives.
  PatchResult result = PatchResult::kDone;
  std::vector<std::string> lines = {};  // the error lines, "file: cause"
  Expected companion = RebuiltFor(1);   // VORLA.EXE after the run
  Expected backup = TheOriginal();      // VORLA._BK after the run
  std::set<std::string> names = {"VORLA.EXE", "VORLA._BK"};
  // Where the port text lands in the new VORLA.EXE, stated apart from the
  // model of the piece rule; none where the row does not say.
  std::optional<Length> patched_at = std::nullopt;
  std::optional<FakeRights> rights = std::nullopt;  // VORLA.EXE's on the fake
  // Every line the run shows, where the row says; else the first is the
  // backup message, or none for a run another holds the directory against.
  std::optional<std::vector<std::string>> screen = std::nullopt;
  // Every name holds what it held before the run, links as links.
  bool untouched = false;
  // A starting point of the sweeps: every fault at every call, a power
  // cut after every call.
  bool sweep = false;
};

// The directory of the fake as a row arranges it.
class FakeDirectory final : public Directory {
 public:
  explicit FakeDirectory(Disk& disk) : disk_(disk) {}
  void PutFile(const std::string& name, const Bytes& bytes, FakeRights rights) override {
    disk_.PutFile(name, bytes, rights);
  }
  void PutHardLink(const std::string& name, const std::string& existing) override {
    disk_.PutHardLink(name, existing);
  }
  void PutSymlink(const std::string& name, const std::string& target) override {
    disk_.PutSymlink(name, target);
  }
  void PutDirectory(const std::string& name) override { disk_.PutDirectory(name); }
  void PutFifo(const std::string& name) override { disk_.PutOther(name); }
  void Move(const std::string& from, const std::string& to) override {
    disk_.names[to] = disk_.names.at(from);
    disk_.names.erase(from);
  }
  void Truncate(const std::string& name, std::size_t size) override {
    disk_.files.at(disk_.names.at(name).id).bytes.resize(size);
  }
  std::optional<Bytes> Read(const std::string& name) const override { return disk_.Read(name); }
  std::map<std::string, std::string> Contents() const override;

 private:
  Disk& disk_;
};

// Every row.
const std::vector<Case>& Cases();
// The rows whose `where` holds any of `places`.
std::vector<Case> RowsFor(unsigned places);
// The original of a row, for a run whose memory reads `chunk` bytes.
Bytes OriginalOf(const Case& row, std::size_t chunk);

// What a run left, as the runners on the real disk and on the fake see it.
struct RunResult {
  PatchResult result = PatchResult::kFailed;
  std::vector<std::string> lines;  // "file: cause"
  std::set<std::string> names;
  std::optional<Bytes> companion;               // VORLA.EXE, following a link
  std::optional<Bytes> backup;                  // VORLA._BK, following a link
  std::vector<std::string> screen;              // every line shown
  std::map<std::string, std::string> contents;  // as Directory::Contents gives it
};
// What the directory held before the run.
struct Before {
  std::optional<Bytes> companion;
  std::optional<Bytes> backup;
  std::map<std::string, std::string> contents;
};
Before BeforeTheRun(const Directory& dir);
// What the row says of a run that started from `before`, each a failure
// of the test where not.
void ExpectAsTheRowSays(const Case& row, const Bytes& original, std::size_t chunk,
                        const Before& before, const RunResult& run);

void PrintTo(const Case& row, std::ostream* out);
std::string RowName(const ::testing::TestParamInfo<Case>& info);

}  // namespace vorla::testing
