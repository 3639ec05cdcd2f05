#include "fake_platform.hpp"

#include <algorithm>
#include <cctype>

namespace vorla::testing {
namespace {

constexpr std::string_view kTemporaryPrefix = ".VORLASET.";
constexpr std::string_view kTemporarySuffix = ".tmp";
// Block size for LostBytes::kZeros: a power cut loses whole 512-byte blocks, not single bytes.
constexpr std::size_t kBlock = 512;

// The size test asks for at least one character between prefix and suffix, so ".VORLASET..tmp" is
// not a temporary.
bool IsTemporary(const std::string& name) {
  return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
         name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

bool SameButCase(std::string_view a, std::string_view b) {
  // The size check comes first because this form of std::equal reads as many bytes of b as a has;
  // the cast to unsigned char keeps toupper defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

const char* NameOf(Rules rules) {
  switch (rules) {
    case Rules::kPosix:
      return "POSIX";
    case Rules::kDos:
      return "DOS";
    case Rules::kWindows:
      return "Windows";
  }
  // Reached only for a value outside the enum's named cases.
  return "?";
}

// synced equals bytes, so a power cut never loses a file put there before the run; the third field
// is the modified time, which BeginSave fills from clock_.
void Disk::PutFile(const std::string& name, const Bytes& bytes, FakeRights rights) {
  const std::uint64_t id = next_id++;
  files[id] = FakeFile{bytes, bytes, 1, rights};
  names[name] = FakeEntry{EntryKind::kFile, id, {}};
}
// Both names get the same id, so they reach one FakeFile and LinksOf counts two; at() throws when
// `existing` is absent.
void Disk::PutHardLink(const std::string& name, const std::string& existing) {
  names[name] = names.at(existing);
}
// The target is not checked, so a dangling link can be made; the link takes an id of its own.
void Disk::PutSymlink(const std::string& name, const std::string& target) {
  names[name] = FakeEntry{EntryKind::kLink, next_id++, target};
}
void Disk::PutDirectory(const std::string& name) {
  names[name] = FakeEntry{EntryKind::kDirectory, next_id++, {}};
}

void Disk::PutOther(const std::string& name) {
  names[name] = FakeEntry{EntryKind::kOther, next_id++, {}};
}

// Follows at most 8 links; a longer chain or a loop such as A to B to A gives nullptr, just as a
// missing name does.
const FakeEntry* Disk::Follow(const std::string& name) const {
  std::string at = name;
  for (int hops = 0; hops < 8; ++hops) {
    const auto entry = names.find(at);
    if (entry == names.end()) return nullptr;
    if (entry->second.kind != EntryKind::kLink) return &entry->second;
    at = entry->second.target;
  }
  return nullptr;
}

// nullptr for a missing name, a dangling link, a directory or another kind.
const FakeFile* Disk::FileAt(const std::string& name) const {
  const FakeEntry* entry = Follow(name);
  return entry != nullptr && entry->kind == EntryKind::kFile ? &files.at(entry->id) : nullptr;
}

std::optional<Bytes> Disk::Read(const std::string& name) const {
  const FakeFile* file = FileAt(name);
  return file != nullptr ? std::optional<Bytes>(file->bytes) : std::nullopt;
}

// Builds the disk a power cut would leave: kept 0 gives the durable names, kept n the names after
// the n-th recorded change. Bytes are then cut per file by `lost`.
Disk PowerCut::After(std::size_t kept, LostBytes lost) const {
  Disk disk;
  disk.names = kept == 0 ? durable : changes.at(kept - 1);
  disk.files = files;
  disk.next_id = next_id;
  for (auto& [id, file] : disk.files) {
    Bytes& bytes = file.bytes;
    const Bytes& synced = file.synced;
    switch (lost) {
      case LostBytes::kKept:
      case LostBytes::kCount:
        break;
      case LostBytes::kZeros:
        // Example: 1000 bytes with 600 synced; block 0 to 512 is zeroed only if it differs from
        // synced, block 512 to 1000 always, as it ends past the synced size.
        for (std::size_t block = 0; block < bytes.size(); block += kBlock) {
          const std::size_t end = std::min(bytes.size(), block + kBlock);
          const bool same = end <= synced.size() &&
                            std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(block),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(end),
                                       synced.begin() + static_cast<std::ptrdiff_t>(block));
          if (!same) {
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(block),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end), 0);
          }
        }
        break;
      case LostBytes::kHalf:
        // Only a file that grew loses bytes: 100 synced and 300 current leaves 200.
        if (bytes.size() > synced.size()) bytes.resize((synced.size() + bytes.size()) / 2);
        break;
      case LostBytes::kSynced:
        bytes = synced;
        break;
    }
    // What survived counts as on disk, so a later cut of this disk loses nothing more.
    file.synced = bytes;
  }
  return disk;
}

// durable_ starts as the names given, so a cut before any SyncNames falls back to them; processor_
// is the name every RunCommand result reports.
FakePlatform::FakePlatform(Rules rules, Disk disk)
    : rules_(rules),
      disk_(std::move(disk)),
      durable_(disk_.names),
      processor_(rules == Rules::kDos       ? "C:\\COMMAND.COM"
                 : rules == Rules::kWindows ? "C:\\WINDOWS\\system32\\cmd.exe"
                                            : "vorlaset-ren") {}

void FakePlatform::Finish() {
  // Step calls this before counting, so cut_after_ 0 takes the snapshot before the first call and
  // n after the n-th.
  if (total_ == cut_after_) power_cut_ = PowerCut{durable_, changes_, disk_.files, disk_.next_id};
}

void FakePlatform::Step() {
  Finish();  // the power cut, when it comes after the calls so far
  ++total_;
}

int FakePlatform::open_handles() const {
  return static_cast<int>(
      std::count_if(reads_.begin(), reads_.end(),
                    [](const auto& file) { return file.has_value(); }) +
      std::count_if(saves_.begin(), saves_.end(), [](const Save& save) { return save.open; }));
}

// Each change stores a full copy of the names, so PowerCut::After can stop between any two.
// Callers erase the old name directly before calling this, so a move counts as one change.
void FakePlatform::SetName(const std::string& name, std::optional<FakeEntry> entry) {
  if (entry) {
    disk_.names[name] = *entry;
  } else {
    disk_.names.erase(name);
  }
  changes_.push_back(disk_.names);
}

// The first free ".VORLASET.1.N.tmp", N counting from 0.
std::string FakePlatform::TemporaryName() {
  for (int n = 0;; ++n) {
    std::string name =
        std::string(kTemporaryPrefix) + "1." + std::to_string(n) + std::string(kTemporarySuffix);
    if (!disk_.names.contains(name)) return name;
  }
}

// Only names of files count; a symbolic link to the file adds nothing.
std::uint32_t FakePlatform::LinksOf(std::uint64_t id) const {
  return static_cast<std::uint32_t>(
      std::count_if(disk_.names.begin(), disk_.names.end(), [id](const auto& named) {
        return named.second.kind == EntryKind::kFile && named.second.id == id;
      }));
}

// When identities() is false, volume, index and link count are all 0.
FileInfo FakePlatform::InfoOfFile(std::uint64_t id) const {
  const FakeFile& file = disk_.files.at(id);
  FileInfo info;
  info.kind = EntryKind::kFile;
  info.volume = identities() ? 1 : 0;
  info.index = identities() ? id : 0;
  info.size = file.bytes.size();
  info.links = identities() ? LinksOf(id) : 0;
  info.modified = file.modified;
  return info;
}

const FakeEntry* FakePlatform::Follow(const std::string& name) const { return disk_.Follow(name); }

KeyPoll FakePlatform::PollKey(KeyText& key) {
  // resumed_before holds key positions: a resume due at or before the next key is reported first.
  // With {1}, the order is key 0, kResumed, key 1. This call takes no Step.
  if (resumes_taken_ < resumed_before.size() && resumed_before[resumes_taken_] <= key_at_) {
    ++resumes_taken_;
    return KeyPoll::kResumed;
  }
  if (key_at_ >= keys.size()) return KeyPoll::kEnded;
  key = KeyText{};
  key.bytes[0] = keys[key_at_++];
  key.size = 1;
  return KeyPoll::kKey;
}

int FakePlatform::InterruptStatus() {
  // A step of its own, so a power cut can fall here.
  Step();
  // No interrupt comes but an injected one.
  return 0;
}

CommandResult FakePlatform::RunCommand(std::string_view command_line) {
  Step();
  // Only under POSIX rules does the command report success, failure and cause; otherwise the
  // outcome is kUnknown.
  const bool known = rules_ == Rules::kPosix;
  if (command_line != "REN VORLA.EXE VORLA._BK") {
    (void)PrintLine("Bad command or file name");  // as DOS's command processor says it
    return CommandResult{known ? CommandOutcome::kFailed : CommandOutcome::kUnknown, Fault::kFailed,
                         NameText::Of(processor_)};
  }
  // REN renames without replacing, whatever the entry is.
  Fault cause = Fault::kNone;
  if (!disk_.names.contains("VORLA.EXE")) cause = Fault::kNotFound;
  // When both hold, kExists is the cause reported.
  if (disk_.names.contains("VORLA._BK")) cause = Fault::kExists;
  if (cause != Fault::kNone) {
    (void)PrintLine("Duplicate file name or file not found");  // as above
    return CommandResult{known ? CommandOutcome::kFailed : CommandOutcome::kUnknown,
                         known ? cause : Fault::kNone, NameText::Of(processor_)};
  }
  // Copied before the erase, which ends the mapped value.
  const FakeEntry entry = disk_.names.at("VORLA.EXE");
  disk_.names.erase("VORLA.EXE");
  SetName("VORLA._BK", entry);
  return CommandResult{known ? CommandOutcome::kDone : CommandOutcome::kUnknown, Fault::kNone,
                       NameText::Of(processor_)};
}

DirectoryLock FakePlatform::LockDirectory() {
  Step();
  return DirectoryLock::kLocked;
}

Fault FakePlatform::NextTemporaryName(std::size_t& at, NameText& name) {
  Step();
  // At 0 the list of temporaries is taken anew; later calls resume at `at`, skipping names since
  // removed or no longer files. `at` is left on the found name, so the caller must step past it.
  if (at == 0) {
    temporaries_.clear();
    for (const auto& [each, entry] : disk_.names) {
      if (IsTemporary(each)) temporaries_.push_back(each);
    }
  }
  for (; at < temporaries_.size(); ++at) {
    const auto entry = disk_.names.find(temporaries_[at]);
    if (entry != disk_.names.end() && entry->second.kind == EntryKind::kFile) {
      name.Assign(temporaries_[at]);
      return Fault::kNone;
    }
  }
  return Fault::kNotFound;
}

Fault FakePlatform::Remove(std::string_view name) {
  Step();
  // Removes an entry of any kind, directories included.
  if (!disk_.names.contains(std::string(name))) return Fault::kNotFound;
  SetName(std::string(name), std::nullopt);
  return Fault::kNone;
}

Fault FakePlatform::InspectName(std::string_view name, FileInfo& info) {
  Step();
  const auto named = disk_.names.find(std::string(name));
  if (named == disk_.names.end()) return Fault::kNotFound;
  const FakeEntry* entry = &named->second;
  // Elsewhere a link is described as itself, not its target.
  if (entry->kind == EntryKind::kLink && rules_ == Rules::kWindows) {
    // A link looks like what it reaches.
    entry = Follow(named->first);
    if (entry == nullptr) return Fault::kNotFound;
  }
  if (entry->kind == EntryKind::kFile) {
    info = InfoOfFile(entry->id);
    return Fault::kNone;
  }
  info = FileInfo{};
  info.kind = entry->kind;
  info.volume = identities() ? 1 : 0;
  info.index = identities() ? entry->id : 0;
  // For a non-file, the size is the link target's length, 0 for a directory.
  info.size = entry->target.size();
  info.links = identities() ? 1 : 0;
  return Fault::kNone;
}

Fault FakePlatform::FindInOtherCase(std::string_view name, NameText& found) {
  Step();
  // Only POSIX names differ in case; the first match in the map's sorted order wins.
  if (rules_ != Rules::kPosix) return Fault::kNotFound;
  for (const auto& [other, entry] : disk_.names) {
    if (other != name && SameButCase(other, name) &&
        (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kLink)) {
      found.Assign(other);
      return Fault::kNone;
    }
  }
  return Fault::kNotFound;
}

Fault FakePlatform::Rename(std::string_view from, std::string_view to) {
  Step();
  const auto entry = disk_.names.find(std::string(from));
  if (entry == disk_.names.end()) return Fault::kNotFound;
  // Refuses any existing target, even the same entry under its own name.
  if (disk_.names.contains(std::string(to))) return Fault::kExists;
  const FakeEntry moved = entry->second;
  disk_.names.erase(entry);
  SetName(std::string(to), moved);
  return Fault::kNone;
}

Fault FakePlatform::OpenRead(std::string_view name, FileHandle& file) {
  Step();
  const FakeEntry* entry = Follow(std::string(name));
  if (entry == nullptr) return Fault::kNotFound;
  if (entry->kind != EntryKind::kFile) return Fault::kNotAFile;
  // Links are followed; a closed slot stays empty and is never reused, so handle numbers only
  // grow.
  reads_.emplace_back(entry->id);
  file.value = static_cast<int>(reads_.size() - 1);
  return Fault::kNone;
}

Fault FakePlatform::InspectOpen(FileHandle file, FileInfo& info) {
  Step();
  if (file.value < 0 || static_cast<std::size_t>(file.value) >= reads_.size() ||
      !reads_[static_cast<std::size_t>(file.value)]) {
    ++misuses_;
    return Fault::kFailed;
  }
  info = InfoOfFile(*reads_[static_cast<std::size_t>(file.value)]);
  return Fault::kNone;
}

Fault FakePlatform::ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) {
  Step();
  if (file.value < 0 || static_cast<std::size_t>(file.value) >= reads_.size() ||
      !reads_[static_cast<std::size_t>(file.value)]) {
    ++misuses_;
    return Fault::kFailed;
  }
  const Bytes& bytes = disk_.files.at(*reads_[static_cast<std::size_t>(file.value)]).bytes;
  // A read past the end fails rather than coming up short; the offset is tested first so the
  // subtraction cannot wrap.
  if (offset > bytes.size() || into.size() > bytes.size() - offset) return Fault::kReadFailed;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
  return Fault::kNone;
}

void FakePlatform::Close(FileHandle file) {
  Step();
  if (file.value < 0 || static_cast<std::size_t>(file.value) >= reads_.size() ||
      !reads_[static_cast<std::size_t>(file.value)]) {
    ++misuses_;
    return;
  }
  // Closing twice counts as a misuse on the second call.
  reads_[static_cast<std::size_t>(file.value)].reset();
}

Fault FakePlatform::BeginSave(std::string_view name, FileHandle model, SaveHandle& out) {
  (void)model;  // the fake's rights are one number, given by GiveRights
  Step();
  // Any other name counts as a misuse.
  if (name != "VORLA.EXE") {
    ++misuses_;
    return Fault::kFailed;
  }
  const std::uint64_t id = disk_.next_id++;
  // The new file is empty, with kNewFileRights until GiveRights, and is named at once under a
  // temporary, as a recorded change.
  disk_.files[id] = FakeFile{{}, {}, ++clock_, kNewFileRights};
  const std::string temporary = TemporaryName();
  SetName(temporary, FakeEntry{EntryKind::kFile, id, {}});
  saves_.push_back(Save{temporary, id, true});
  out.value = static_cast<int>(saves_.size() - 1);
  return Fault::kNone;
}

Fault FakePlatform::Write(SaveHandle out, std::span<const std::uint8_t> bytes) {
  Step();
  if (out.value < 0 || static_cast<std::size_t>(out.value) >= saves_.size() ||
      !saves_[static_cast<std::size_t>(out.value)].open) {
    ++misuses_;
    return Fault::kFailed;
  }
  FakeFile& file = disk_.files.at(saves_[static_cast<std::size_t>(out.value)].file);
  // Appends only: there is no offset to write at.
  file.bytes.insert(file.bytes.end(), bytes.begin(), bytes.end());
  file.modified = ++clock_;
  return Fault::kNone;
}

Fault FakePlatform::CopyRange(FileHandle, FileSize, FileSize, SaveHandle) {
  Step();
  // Always unsupported, so copying has to go through Write.
  return Fault::kUnsupported;
}

RightsOutcome FakePlatform::GiveRights(SaveHandle out, FileHandle model) {
  Step();
  if (out.value < 0 || static_cast<std::size_t>(out.value) >= saves_.size() ||
      !saves_[static_cast<std::size_t>(out.value)].open || model.value < 0 ||
      static_cast<std::size_t>(model.value) >= reads_.size() ||
      !reads_[static_cast<std::size_t>(model.value)]) {
    ++misuses_;
    return RightsOutcome::Refused(Fault::kFailed);
  }
  const FakeRights wanted = disk_.files.at(*reads_[static_cast<std::size_t>(model.value)]).rights;
  RightsOutcome outcome;
  // DOS keeps no bits in ignored_attributes; they are left off the file and reported in not_given.
  if (rules_ == Rules::kDos)
    outcome.not_given = static_cast<std::uint8_t>(wanted & ignored_attributes);
  disk_.files.at(saves_[static_cast<std::size_t>(out.value)].file).rights =
      wanted & ~FakeRights{outcome.not_given};
  return outcome;
}

CommitOutcome FakePlatform::CommitSave(SaveHandle out, const CheckedFile* replaces) {
  Step();
  CommitOutcome outcome;
  if (out.value < 0 || static_cast<std::size_t>(out.value) >= saves_.size() ||
      !saves_[static_cast<std::size_t>(out.value)].open) {
    ++misuses_;
    outcome.fault = Fault::kFailed;
    return outcome;
  }
  Save& save = saves_[static_cast<std::size_t>(out.value)];
  save.open = false;
  // The replaced file's read handle is closed even when the commit then fails.
  if (replaces != nullptr) Close(replaces->held);
  // Every failure removes the temporary name; the bytes stay in files with no name.
  const auto give_up = [&](Fault fault) {
    SetName(save.temporary, std::nullopt);
    outcome.fault = fault;
    return outcome;
  };
  // The bytes reach the disk before the file takes its name.
  FakeFile& file = disk_.files.at(save.file);
  // Synced before the name changes, so a cut after the commit never finds VORLA.EXE with lost
  // bytes.
  file.synced = file.bytes;
  const FakeEntry made = disk_.names.at(save.temporary);
  const auto old = disk_.names.find("VORLA.EXE");
  if (replaces == nullptr) {
    // With nothing to replace, an existing VORLA.EXE of any kind stops the commit.
    if (old != disk_.names.end()) return give_up(Fault::kExists);
    disk_.names.erase(save.temporary);
    SetName("VORLA.EXE", made);
    return outcome;
  }
  FileInfo now;
  if (old == disk_.names.end() || old->second.kind != EntryKind::kFile) {
    return give_up(Fault::kExists);
  }
  now = InfoOfFile(old->second.id);
  // The file must still match what was checked, else the commit fails with kExists.
  if (!Unchanged(replaces->entry, now)) return give_up(Fault::kExists);
  if (rules_ != Rules::kDos) {
    // One rename over the checked file.
    disk_.names.erase(save.temporary);
    SetName("VORLA.EXE", made);
    return outcome;
  }
  // DOS renames over nothing: the old file aside, the new one in, the old
  // one deleted.
  const FakeEntry checked = old->second;
  const std::string aside = TemporaryName();
  disk_.names.erase(old);
  SetName(aside, checked);
  disk_.names.erase(save.temporary);
  SetName("VORLA.EXE", made);
  SetName(aside, std::nullopt);
  return outcome;
}

void FakePlatform::AbandonSave(SaveHandle out) {
  Step();
  if (out.value < 0 || static_cast<std::size_t>(out.value) >= saves_.size() ||
      !saves_[static_cast<std::size_t>(out.value)].open) {
    ++misuses_;
    return;
  }
  Save& save = saves_[static_cast<std::size_t>(out.value)];
  save.open = false;
  // The file's bytes stay in files, reachable by no name.
  SetName(save.temporary, std::nullopt);
}

Fault FakePlatform::SyncNames() {
  Step();
  // Everything named so far survives any later cut; the list of changes starts again.
  durable_ = disk_.names;
  changes_.clear();
  return Fault::kNone;
}

// --- Serial ports: the modem probe --------------------------------------------

FakePlatform::SerialPortModel* FakePlatform::OpenPort(SerialHandle handle) {
  // Serial calls take no Step, so a power cut never falls inside them.
  if (handle.value < 0 || handle.value >= static_cast<int>(serial.size()) ||
      !serial[static_cast<std::size_t>(handle.value)].open) {
    ++misuses_;
    return nullptr;
  }
  return &serial[static_cast<std::size_t>(handle.value)];
}

SerialOpening FakePlatform::OpenSerial(ComPort port, SerialHandle& handle) {
  const auto index = static_cast<std::size_t>(port);
  SerialPortModel& model = serial[index];
  // Opening an open port counts as a misuse but goes on.
  if (model.open) ++misuses_;
  if (model.opening == PortOpening::kOpened) {
    model.open = true;
    ++model.opens;
    // Each opening replays the answer from its start.
    answered_up_to_[index] = 0;
    // The handle is the port's index, set only when the model opens.
    handle = SerialHandle{static_cast<int>(index)};
  }
  return SerialOpening{model.opening, NameText::Of(model.device)};
}

Fault FakePlatform::SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) {
  SerialPortModel* const model = OpenPort(handle);
  if (model == nullptr) return Fault::kFailed;
  model->sent.append(bytes.begin(), bytes.end());
  return Fault::kNone;
}

Fault FakePlatform::ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into,
                                  std::uint16_t within_ms, std::size_t& got) {
  SerialPortModel* const model = OpenPort(handle);
  if (model == nullptr) return Fault::kFailed;
  model->waits.push_back(within_ms);
  std::size_t& at = answered_up_to_[static_cast<std::size_t>(handle.value)];
  // An endless port starts its answer again once all of it is read.
  if (model->endless && at == model->answer.size()) at = 0;
  // A port answers only what was asked of it.
  const std::size_t ready = model->sent.empty() ? 0 : model->answer.size() - at;
  // Bounded by piece and buffer: answer "OK\r\n" with piece 2 gives "OK", then "\r\n", then
  // nothing.
  got = std::min({ready, model->piece, into.size()});
  std::copy_n(model->answer.begin() + static_cast<std::ptrdiff_t>(at), got, into.begin());
  at += got;
  return Fault::kNone;
}

void FakePlatform::CloseSerial(SerialHandle handle) {
  SerialPortModel* const model = OpenPort(handle);
  if (model == nullptr) return;
  model->open = false;
  // closes and opens let a test check that every opening was closed.
  ++model->closes;
}

}  // namespace vorla::testing
