// An in-memory platform with the rules of one of the three systems, as
// ninja keeps an in-memory file system beside its real DiskInterface:
//   POSIX:   file identities, symbolic and hard links, the REN's result known;
//   DOS:     no identities, no links, the REN's result unknown, one program
//            at a time;
//   Windows: identities and hard links, the REN's result unknown, symbolic
//            links that look like their targets.
// Faults come from the one injector that wraps any platform
// (fault_injector.hpp). Beside the directory the fake keeps what a disk
// would hold after a power cut at any moment, by the weakest rules ext4,
// xfs and btrfs keep.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "companions.hpp"
#include "platform/platform.hpp"

namespace vorla::testing {

enum class Rules : std::uint8_t { kPosix, kDos, kWindows };
const char* NameOf(Rules rules);
inline constexpr std::array<Rules, 3> kAllRules = {Rules::kPosix, Rules::kDos, Rules::kWindows};

// A directory entry: a file (by its number in Disk::files), a symbolic
// link (to a name in the same directory), a directory or a device.
struct FakeEntry {
  EntryKind kind = EntryKind::kFile;
  std::uint64_t id = 0;  // the file's number; for the others, their own
  std::string target;    // a link's

  bool operator==(const FakeEntry&) const = default;
};
using Names = std::map<std::string, FakeEntry>;

// A file's rights and attributes, whatever the system: one number, which
// a new file has to be given whole. Its low bits are DOS's attributes.
using FakeRights = std::uint32_t;
inline constexpr FakeRights kPlainRights = 0644 << 3;
// What a new file has until it is given rights.
inline constexpr FakeRights kNewFileRights = 0600 << 3;

struct FakeFile {
  Bytes bytes;
  Bytes synced;  // what the disk surely holds: as at the last sync
  std::int64_t modified = 0;
  FakeRights rights = kPlainRights;
};

// What a directory holds: its names, and the files they reach.
struct Disk {
  Names names;
  std::map<std::uint64_t, FakeFile> files;
  std::uint64_t next_id = 1;

  // A file, its bytes on the disk already.
  void PutFile(const std::string& name, const Bytes& bytes, FakeRights rights = kPlainRights);
  void PutHardLink(const std::string& name, const std::string& existing);
  void PutSymlink(const std::string& name, const std::string& target);
  void PutDirectory(const std::string& name);
  void PutOther(const std::string& name);  // neither file, directory nor link
  // The entry a name reaches, following links; nothing for none, or a
  // link that leads nowhere.
  const FakeEntry* Follow(const std::string& name) const;
  // The file a name reaches, following links; nothing for none or no file.
  const FakeFile* FileAt(const std::string& name) const;
  // The bytes under a name, following a link; nothing for none or no file.
  std::optional<Bytes> Read(const std::string& name) const;
};

// How the bytes written since a file's last sync come out of a power cut.
enum class LostBytes : std::uint8_t {
  kKept,    // all of them reached the disk
  kZeros,   // every 512-byte block they touched reads as zeros
  kHalf,    // the file ends halfway between its synced and its last length
  kSynced,  // the file is as at its last sync
  kCount
};

// What the disk held when the power went out: the names as last synced,
// the name changes since in order, and every file.
struct PowerCut {
  Names durable;
  std::vector<Names> changes;  // the names after each change since
  std::map<std::uint64_t, FakeFile> files;
  std::uint64_t next_id = 1;

  // The disk as it comes back: the first `kept` name changes survive, the
  // files' unsynced bytes as `lost` says.
  Disk After(std::size_t kept, LostBytes lost) const;
};

struct ErrorLine {
  std::string subject;
  std::string cause;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform(Rules rules, Disk disk);

  // --- Power cuts and others' doings -------------------------------------------
  // Records what the disk holds once `count` operations have been made
  // (0: before the first).
  void CutPowerAfter(int count) { cut_after_ = count; }
  // DOS attributes this system takes and does not give, as DOSBox does.
  std::uint8_t ignored_attributes = 0;
  // Records the last state, when the cut is after the last operation.
  void Finish();
  const std::optional<PowerCut>& power_cut() const { return power_cut_; }

  // --- What the run did -------------------------------------------------------
  // The calls of the directory and the files made so far, and the
  // interrupt checks: the moments a power cut may come between.
  int total_calls() const { return total_; }
  const Disk& disk() const { return disk_; }
  // The directory as another program changes it while the run works.
  Disk& others_view() { return disk_; }
  const std::vector<ErrorLine>& errors() const { return errors_; }
  // The lines since the last clear, and every line the run printed.
  const std::vector<std::string>& screen() const { return screen_; }
  const std::vector<std::string>& printed() const { return printed_; }
  int clears() const { return clears_; }
  // Files still open and calls on handles not open: both must stay none.
  int open_handles() const;
  int misuses() const { return misuses_; }
  const std::string& processor() const { return processor_; }

  // --- Platform ---------------------------------------------------------------
  // A clear empties the screen; every line ever shown stays in printed().
  void ClearScreen() override {
    screen_.clear();
    ++clears_;
  }
  Fault PrintLine(std::string_view text) override {
    printed_.emplace_back(text);
    screen_.emplace_back(text);
    return Fault::kNone;
  }
  void ReportError(std::string_view subject, std::string_view cause) override {
    errors_.push_back({std::string(subject), std::string(cause)});
  }
  KeyPoll PollKey(KeyText& key) override;
  void AwaitKey() override {}
  void BeginWork() override {}
  int InterruptStatus() override;
  CommandResult RunCommand(std::string_view command_line) override;
  DirectoryLock LockDirectory() override;
  Fault NextTemporaryName(std::size_t& at, NameText& name) override;
  Fault Remove(std::string_view name) override;
  Fault InspectName(std::string_view name, FileInfo& info) override;
  Fault FindInOtherCase(std::string_view name, NameText& found) override;
  Fault Rename(std::string_view from, std::string_view to) override;
  Fault OpenRead(std::string_view name, FileHandle& file) override;
  Fault InspectOpen(FileHandle file, FileInfo& info) override;
  Fault ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) override;
  void Close(FileHandle file) override;
  Fault BeginSave(std::string_view name, FileHandle model, SaveHandle& out) override;
  Fault Write(SaveHandle out, std::span<const std::uint8_t> bytes) override;
  Fault CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) override;
  RightsOutcome GiveRights(SaveHandle out, FileHandle model) override;
  CommitOutcome CommitSave(SaveHandle out, const CheckedFile* replaces) override;
  void AbandonSave(SaveHandle out) override;
  Fault SyncNames() override;

  // --- Serial ports: the modem probe ------------------------------------------
  // One of the two ports, as the probe finds it, and what the probe did to it.
  struct SerialPortModel {
    PortOpening opening = PortOpening::kNoSuchPort;
    std::string device;  // the system's own name for it; empty on DOS and Windows
    // What the port sends back once a command has come, `piece` bytes a
    // receive; nothing: the port is silent. `endless`: the answer comes
    // again and again, and the port never stops sending (a UART with
    // nothing behind it); the fake has no clock, so only the probe's own
    // bound ends the wait.
    std::string answer;
    std::size_t piece = 64;
    bool endless = false;
    // What the probe did: every byte it sent, whether it is open now, the
    // times it was opened and closed, the wait each receive was given.
    std::string sent;
    bool open = false;
    int opens = 0;
    int closes = 0;
    std::vector<std::uint16_t> waits;
  };
  std::array<SerialPortModel, 2> serial{};
  SerialOpening OpenSerial(ComPort port, SerialHandle& handle) override;
  Fault SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) override;
  Fault ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into, std::uint16_t within_ms,
                      std::size_t& got) override;
  void CloseSerial(SerialHandle handle) override;

  // Keys PollKey hands out, then the input ends.
  std::string keys;
  // Before handing out the key of each index (keys.size(): before the
  // input ends), PollKey says once that the program went on after a stop.
  std::vector<std::size_t> resumed_before;

 private:
  struct Save {
    std::string temporary;
    std::uint64_t file = 0;
    bool open = false;
  };

  // Counts a call: a moment a power cut may come after.
  void Step();
  bool identities() const { return rules_ != Rules::kDos; }
  FileInfo InfoOfFile(std::uint64_t id) const;
  std::uint32_t LinksOf(std::uint64_t id) const;
  // The entry a name reaches through links; nothing when none.
  const FakeEntry* Follow(const std::string& name) const;
  // A change of names: made, and kept in order for a power cut.
  void SetName(const std::string& name, std::optional<FakeEntry> entry);
  std::string TemporaryName();

  Rules rules_;
  Disk disk_;
  Names durable_;
  std::vector<Names> changes_;
  int total_ = 0;
  int cut_after_ = -1;
  std::optional<PowerCut> power_cut_;
  std::int64_t clock_ = 1000;
  std::vector<std::optional<std::uint64_t>> reads_;  // by handle: the file open
  std::vector<Save> saves_;
  int misuses_ = 0;
  std::string processor_;
  std::vector<std::string> temporaries_;  // the names NextTemporaryName lists
  std::size_t key_at_ = 0;
  std::vector<ErrorLine> errors_;
  std::vector<std::string> screen_;
  std::vector<std::string> printed_;
  int clears_ = 0;
  std::size_t resumes_taken_ = 0;
  // The serial port a handle names, when open; a misuse otherwise.
  SerialPortModel* OpenPort(SerialHandle handle);
  std::array<std::size_t, 2> answered_up_to_{};  // by port: how much of `answer` was taken
};

}  // namespace vorla::testing
