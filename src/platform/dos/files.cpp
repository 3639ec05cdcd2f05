#include "platform/dos/files.hpp"

#include "platform/dos/dos_platform.hpp"

namespace vorla::dos {
namespace {

// The largest count one read or write carries: under the 32,767 bytes a
// DOS call takes by the usual signed count, and whole sectors.
constexpr std::uint16_t kLargestTransfer = 32256;

// find-first's transfer area: a buffer of our own, so the command tail in
// the PSP (the default transfer area) stays as it came. FindEntry hands out
// a pointer to it.
FoundEntry g_found;

// How much of what is left one read or write carries.
std::uint16_t Chunk(FileSize left) {
  return static_cast<std::uint16_t>(left < kLargestTransfer ? left : kLargestTransfer);
}

bool IsSectorSize(std::uint16_t bytes) {
  return bytes >= 128 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}

// How many entries the root directory of the current drive holds, from
// what describes the disk: DOS's drive parameter block, or where DOS gives
// none that makes sense (some emulators) and the drive is a floppy, the
// BIOS parameter block in its boot sector. 0 when neither tells.
std::uint16_t RootEntries() {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  if (DriveParameterBlock(segment, offset)) {
    const std::uint16_t bytes = PeekWord(segment, static_cast<std::uint16_t>(offset + 0x02));
    const std::uint16_t entries = PeekWord(segment, static_cast<std::uint16_t>(offset + 0x09));
    if (IsSectorSize(bytes) && entries != 0) return entries;
  }
  const std::uint8_t drive = Low(Dos(0x1900).ax);
  if (drive > 1) return 0;  // A: and B: are the BIOS's floppies 0 and 1
  // The boot sector, read where nothing else is kept: a save has only just
  // begun when this is asked.
  static std::uint8_t sector[512];
  for (int attempt = 0; attempt < 3; ++attempt) {  // a floppy's motor may need a moment
    Regs read;
    read.ax = 0x0201;  // read one sector
    read.bx = Offset(sector);
    read.cx = 0x0001;  // cylinder 0, sector 1
    read.dx = drive;   // head 0
    if (!Int13Carry(read)) {
      const std::uint16_t bytes = static_cast<std::uint16_t>(sector[0x0B] | sector[0x0C] << 8);
      const std::uint16_t entries = static_cast<std::uint16_t>(sector[0x11] | sector[0x12] << 8);
      return IsSectorSize(bytes) ? entries : 0;
    }
    Regs reset;
    reset.dx = drive;
    (void)Int13Carry(reset);  // reset the drive; the next read says how it went
  }
  return 0;
}

// Whether the current directory can take no new entry: a FAT root
// directory (the one kind whose size is fixed) with every entry in use.
// Counted, not guessed; where the count is not to be had, false. Entries
// DOS does not show (long names of later systems) are not counted, so a
// directory may be full and not be seen to be; never the other way round.
bool RootDirectoryFull(std::uint8_t dos_major) {
  char path[64];
  Regs where;
  where.ax = 0x4700;  // the current directory of the current drive
  where.si = Offset(path);
  Int21(where);
  if (where.carry || path[0] != '\0') return false;  // not the root
  const std::uint16_t capacity = RootEntries();
  if (capacity == 0) return false;
  // Every entry in use: files, directories, hidden and system ones, and the
  // volume label, which DOS 3 and later show only to a search for it alone
  // (DOS 2 shows files too to that search: there it goes uncounted).
  static constexpr char kEverything[] = "*.*";
  Dos(0x1A00, 0, 0, Offset(&g_found));
  std::uint16_t used = 0;
  for (Regs r = Dos(0x4E00, 0, kReadOnly | kHidden | kSystem | kDirectory | kArchive,
                    Offset(kEverything));
       !r.carry && used < capacity; r = Dos(0x4F00)) {
    if ((g_found.attribute & kVolumeLabel) == 0) ++used;
  }
  if (dos_major >= 3 && !Dos(0x4E00, 0, kVolumeLabel, Offset(kEverything)).carry &&
      (g_found.attribute & kVolumeLabel) != 0) {
    ++used;
  }
  return used >= capacity;
}

// Why DOS refused a free name in the current directory, to a create or a
// rename: DOS says "access denied", and some emulators "file not found",
// whatever the cause. The drive and the directory tell the true one.
Fault NewNameFault(std::uint16_t error) {
  const std::uint8_t major = MajorVersion();
  if (OnCdRom(major)) return Fault::kWriteProtected;
  const bool vague =
      error == kErrorAccessDenied || error == kErrorFileNotFound || error == kErrorPathNotFound;
  if (!vague) return FaultOf(error, Fault::kWriteFailed);
  return RootDirectoryFull(major) ? Fault::kDirectoryFull : Fault::kAccessDenied;
}

}  // namespace

std::uint8_t MajorVersion() {
  const std::uint8_t major = Low(Dos(0x3000).ax);
  return major == 0 ? 1 : major;  // DOS 1 answers 0
}

bool OnCdRom(std::uint8_t dos_major) {
  if (dos_major < 3) return false;                 // no int 2Fh to ask
  const std::uint8_t drive = Low(Dos(0x1900).ax);  // the current drive, 0 for A:
  Regs cd;
  cd.ax = 0x150B;
  cd.cx = drive;
  Int2F(cd);
  return cd.bx == 0xADAD && cd.ax != 0;
}

Fault FaultOf(std::uint16_t error, Fault otherwise) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case 0x12:  // no more files
      return Fault::kNotFound;
    case kErrorAccessDenied:
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
      return Fault::kAccessDenied;
    case kErrorNoMemory:
      return Fault::kNoMemory;
    case 0x13:  // the disk is write-protected
      return Fault::kWriteProtected;
    case 0x1D:  // write fault
      return Fault::kWriteFailed;
    case 0x1E:  // read fault
      return Fault::kReadFailed;
    case 0x27:  // not enough room on the disk (DOS 4 and later)
      return Fault::kDiskFull;
    case kErrorFileExists:
      return Fault::kExists;
    default:
      return otherwise;
  }
}

bool DosName::Set(std::string_view name) {
  ok_ = false;
  if (name.empty() || name.size() > kNameCapacity) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\0') return false;
    text_[i] = name[i];
  }
  text_[name.size()] = '\0';
  ok_ = true;
  return true;
}

void CopyName(const DosName& name, char (&to)[kNameCapacity + 1]) {
  for (std::size_t i = 0; i <= kNameCapacity; ++i)
    to[i] = name.c_str()[i];
}

const FoundEntry* FindEntry(const DosName& name) {
  if (!name.ok()) return nullptr;
  for (const char c : name.view()) {
    if (c == '?' || c == '*') return nullptr;
  }
  Dos(0x1A00, 0, 0, Offset(&g_found));  // EXEC sets the transfer area anew: set it every time
  const bool found =
      !Dos(0x4E00, 0, kReadOnly | kHidden | kSystem | kDirectory, name.offset()).carry;
  return found ? &g_found : nullptr;
}

bool IsDirectory(const DosName& name) {
  const FoundEntry* const entry = FindEntry(name);
  return entry != nullptr && (entry->attribute & kDirectory) != 0;
}

bool IsFile(const DosName& name) {
  const FoundEntry* const entry = FindEntry(name);
  return entry != nullptr && (entry->attribute & kDirectory) == 0;
}

Fault Delete(const DosName& name) {
  // Attributes cleared first, so that a read-only file goes too.
  Dos(0x4301, 0, 0, name.offset());
  const Regs r = Dos(0x4100, 0, 0, name.offset());
  return r.carry ? FaultOf(r.ax, Fault::kFailed) : Fault::kNone;
}

DosName TemporaryName(int index) {
  char text[] = "VORLA.$$0";
  text[sizeof text - 2] = static_cast<char>('0' + index);
  return DosName(text);
}

DosName FreeTemporaryName() {
  for (int index = 0; index < kTemporaryNames; ++index) {
    const DosName name = TemporaryName(index);
    if (FindEntry(name) == nullptr) return name;
  }
  return DosName();
}

int FreeTemporaryNames() {
  int free = 0;
  for (int index = 0; index < kTemporaryNames; ++index) {
    if (FindEntry(TemporaryName(index)) == nullptr) ++free;
  }
  return free;
}

Fault RenameNames(const DosName& from, const DosName& to) {
  const Regs r = Dos(0x5600, 0, 0, from.offset(), to.offset());
  if (!r.carry) return Fault::kNone;
  // A file that is there and a name that is free: DOS's "not found" or
  // "access denied" then stand for the directory's refusal of the name.
  if (FindEntry(from) != nullptr && FindEntry(to) == nullptr) return NewNameFault(r.ax);
  return FaultOf(r.ax, Fault::kFailed);
}

Fault Seek(std::uint16_t handle, FileSize offset, Fault otherwise) {
  if (offset > 0xFFFFFFFFu) return otherwise;
  const Regs r = Dos(0x4200, handle, static_cast<std::uint16_t>(offset >> 16),
                     static_cast<std::uint16_t>(offset & 0xFFFF));
  return r.carry ? FaultOf(r.ax, otherwise) : Fault::kNone;
}

Fault WriteAll(std::uint16_t handle, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {  // never a write of 0 bytes: that truncates the file
    const std::uint16_t chunk = Chunk(size);
    const Regs r = Dos(0x4000, handle, chunk, Offset(at));
    if (r.carry) return FaultOf(r.ax, Fault::kWriteFailed);
    if (r.ax < chunk) return Fault::kDiskFull;
    at += chunk;
    size -= chunk;
  }
  return Fault::kNone;
}

Fault ReadAll(std::uint16_t handle, std::span<std::uint8_t> into) {
  std::uint8_t* at = into.data();
  std::size_t left = into.size();
  while (left > 0) {
    const Regs r = Dos(0x3F00, handle, Chunk(left), Offset(at));
    if (r.carry) return FaultOf(r.ax, Fault::kReadFailed);
    if (r.ax == 0) return Fault::kReadFailed;  // the file ended early
    at += r.ax;
    left -= r.ax;
  }
  return Fault::kNone;
}

// --- The platform's directory and file calls --------------------------------

// DOS runs one program at a time: the directory is this run's alone, and
// whatever temporary file of ours is here, a run that was cut short (a
// reset, a power cut) left it.
DirectoryLock DosPlatform::LockDirectory() { return DirectoryLock::kLocked; }

// The temporary names are VORLA.$$0 to VORLA.$$9: `at` is the digit.
Fault DosPlatform::NextTemporaryName(std::size_t& at, NameText& name) {
  char text[] = "VORLA.$$0";
  for (; at < static_cast<std::size_t>(kTemporaryNames); ++at) {
    text[sizeof text - 2] = static_cast<char>('0' + at);
    const std::string_view each(text, sizeof text - 1);
    if (IsFile(DosName(each))) {
      name.Assign(each);
      return Fault::kNone;
    }
  }
  return Fault::kNotFound;
}

Fault DosPlatform::Remove(std::string_view name) { return Delete(DosName(name)); }

Fault DosPlatform::InspectName(std::string_view name, FileInfo& info) {
  const FoundEntry* const entry = FindEntry(DosName(name));
  if (entry == nullptr) return Fault::kNotFound;
  // DOS has no file identities: volume and index stay 0.
  info = FileInfo{};
  info.kind = (entry->attribute & kDirectory) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
  info.size = entry->size;
  return Fault::kNone;
}

// DOS names have one case: InspectName finds every spelling.
Fault DosPlatform::FindInOtherCase(std::string_view /*name*/, NameText& /*found*/) {
  return Fault::kNotFound;
}

Fault DosPlatform::Rename(std::string_view from, std::string_view to) {
  const DosName old_name(from);
  const DosName new_name(to);
  if (!old_name.ok()) return Fault::kNotFound;
  if (!new_name.ok()) return Fault::kFailed;
  // DOS never renames over a file, but says "access denied" when it refuses.
  if (FindEntry(new_name) != nullptr) return Fault::kExists;
  return RenameNames(old_name, new_name);
}

Fault DosPlatform::OpenRead(std::string_view name, FileHandle& file) {
  const DosName dos_name(name);
  if (!dos_name.ok()) return Fault::kNotFound;
  const Regs r = Dos(0x3D00, 0, 0, dos_name.offset());  // open, read only
  if (r.carry) {
    // DOS refuses to open a directory as "access denied".
    if (r.ax == kErrorAccessDenied && IsDirectory(dos_name)) return Fault::kNotAFile;
    return FaultOf(r.ax, Fault::kFailed);
  }
  const Regs info = Dos(0x4400, r.ax);
  if (!info.carry && (info.dx & kIsDevice) != 0) {  // a device name (CON, AUX...)
    Dos(0x3E00, r.ax);
    return Fault::kNotAFile;
  }
  for (OpenName& open : open_names_) {
    if (open.handle >= 0) continue;
    open.handle = r.ax;
    CopyName(dos_name, open.name);
    break;
  }
  file = FileHandle{r.ax};
  return Fault::kNone;
}

const char* DosPlatform::NameOfOpen(FileHandle file) const {
  for (const OpenName& open : open_names_) {
    if (open.handle >= 0 && open.handle == file.value) return open.name;
  }
  return nullptr;
}

Fault DosPlatform::InspectOpen(FileHandle file, FileInfo& info) {
  const Regs end = Dos(0x4202, static_cast<std::uint16_t>(file.value));  // DX:AX = the length
  if (end.carry) return FaultOf(end.ax, Fault::kReadFailed);
  info = FileInfo{};
  info.kind = EntryKind::kFile;
  info.size = static_cast<FileSize>(end.dx) << 16 | end.ax;
  return Fault::kNone;
}

Fault DosPlatform::ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) {
  const auto handle = static_cast<std::uint16_t>(file.value);
  if (const Fault fault = Seek(handle, offset, Fault::kReadFailed); fault != Fault::kNone) {
    return fault;
  }
  return ReadAll(handle, into);
}

void DosPlatform::Close(FileHandle file) {
  Dos(0x3E00, static_cast<std::uint16_t>(file.value));  // only read from: nothing to lose
  for (OpenName& open : open_names_) {
    if (open.handle == file.value) open.handle = -1;
  }
}

bool DosPlatform::IsOurSave(SaveHandle out) const {
  return save_handle_ >= 0 && out.value == save_handle_;
}

// DOS keeps nothing a file can only be given while it is empty: `model`
// serves GiveRights alone.
Fault DosPlatform::BeginSave(std::string_view name, FileHandle model, SaveHandle& out) {
  (void)model;
  if (save_handle_ >= 0) return Fault::kFailed;  // one save at a time
  const DosName target(name);
  if (!target.ok()) return Fault::kFailed;
  // A taken name, a file or a directory, is passed over. A rerun needs a
  // second free name, for the old file while the new one takes its name.
  const int needed = FindEntry(target) != nullptr ? 2 : 1;
  const DosName temporary = FreeTemporaryName();
  if (!temporary.ok()) return Fault::kNoTemporaryName;
  if (FreeTemporaryNames() < needed) return Fault::kTooFewFreeNames;
  Regs r = Dos(0x5B00, 0, 0, temporary.offset());  // create new file: fails if it exists
  if (r.carry && r.ax == kErrorInvalidFunction) {
    r = Dos(0x3C00, 0, 0, temporary.offset());  // DOS 2 has only "create"
  }
  // The name was free: whatever DOS says, the directory or the drive
  // refused the new file.
  if (r.carry) return NewNameFault(r.ax);
  CopyName(temporary, save_temporary_);
  CopyName(target, save_target_);
  save_handle_ = r.ax;
  save_open_ = true;
  out = SaveHandle{save_handle_};
  return Fault::kNone;
}

Fault DosPlatform::Write(SaveHandle out, std::span<const std::uint8_t> bytes) {
  if (!IsOurSave(out) || !save_open_) return Fault::kFailed;
  return WriteAll(static_cast<std::uint16_t>(out.value), bytes.data(), bytes.size());
}

// The bytes and the file's length reach the disk before the file takes
// its name: commit (AH=68h, DOS 3.3 on), or, where DOS has no commit,
// close and flush every buffer (AH=0Dh). A failed commit is a failed
// write. Closing writes the directory entry; a full disk may show here.
Fault DosPlatform::CloseCommitted(std::uint16_t handle) {
  const Regs committed = Dos(0x6800, handle);
  if (committed.carry && committed.ax != kErrorInvalidFunction) {
    Dos(0x3E00, handle);
    return FaultOf(committed.ax, Fault::kWriteFailed);
  }
  const Regs closed = Dos(0x3E00, handle);
  if (closed.carry) return FaultOf(closed.ax, Fault::kWriteFailed);
  if (committed.carry) Dos(0x0D00);
  return Fault::kNone;
}

// The attributes of a file are DOS's only rights. They are given by name,
// once the file is closed: closing a file writes its directory entry anew.
// A DOS that answers the call and changes nothing (DOSBox) is no refusal:
// the caller says which it did not give.
RightsOutcome DosPlatform::GiveRights(SaveHandle out, FileHandle model) {
  constexpr std::uint8_t kKept = kReadOnly | kHidden | kSystem;
  static_assert(kReadOnly == kAttributeReadOnly && kHidden == kAttributeHidden &&
                kSystem == kAttributeSystem);
  RightsOutcome outcome;
  const char* const model_name = NameOfOpen(model);
  if (!IsOurSave(out) || !save_open_ || model_name == nullptr) {
    outcome.fault = Fault::kFailed;
    return outcome;
  }
  const Regs model_attributes = Dos(0x4300, 0, 0, Offset(model_name));
  if (model_attributes.carry) {
    outcome.fault = FaultOf(model_attributes.ax, Fault::kReadFailed);
    return outcome;
  }
  save_open_ = false;
  outcome.fault = CloseCommitted(static_cast<std::uint16_t>(out.value));
  if (outcome.fault != Fault::kNone) return outcome;
  const std::uint8_t wanted = Low(model_attributes.cx) & kKept;
  const DosName temporary(save_temporary_);
  const Regs set = Dos(0x4301, 0, wanted | kArchive, temporary.offset());
  const Regs shown = Dos(0x4300, 0, 0, temporary.offset());
  if (shown.carry) {
    outcome.fault = FaultOf(shown.ax, Fault::kReadFailed);
    return outcome;
  }
  const std::uint8_t has = Low(shown.cx) & kKept;
  outcome.not_given = static_cast<std::uint8_t>(wanted & ~has);
  if (set.carry && outcome.not_given != 0) outcome.fault = FaultOf(set.ax, Fault::kWriteFailed);
  if ((has & ~wanted) != 0) outcome.fault = Fault::kRightsNotSet;
  return outcome;
}

// What DOS keeps of the commit: the new file's bytes committed (AH=68h;
// where DOS has no such call, the file closed and the disk reset). DOS
// renames over no file: a replacement moves the old file aside, renames
// the new one in and deletes the old one; a power cut between those steps
// leaves the old file under a temporary name, for the next run. DOS has
// no file identities and runs one program at a time: nothing else can
// change the checked file meanwhile, so it is not compared again.
CommitOutcome DosPlatform::CommitSave(SaveHandle out, const CheckedFile* replaces) {
  CommitOutcome outcome;
  // One program at a time: nothing can change the checked file meanwhile,
  // and DOS renames no file that is open.
  if (replaces != nullptr) Close(replaces->held);
  if (!IsOurSave(out)) {
    outcome.fault = Fault::kFailed;
    return outcome;
  }
  save_handle_ = -1;
  const DosName temporary(save_temporary_);
  const DosName target(save_target_);
  if (save_open_) outcome.fault = CloseCommitted(static_cast<std::uint16_t>(out.value));
  save_open_ = false;
  if (outcome.fault != Fault::kNone) {
    (void)Delete(temporary);
    return outcome;
  }

  // DOS cannot rename over a file: the old one is first moved aside, so
  // that it can come back if the new one cannot take its name.
  DosName aside;
  if (FindEntry(target) != nullptr) {
    // DOS has no file identities: a name that should be free and is not is
    // all it can tell.
    outcome.fault = Fault::kExists;
    if (replaces != nullptr) {
      aside = FreeTemporaryName();
      outcome.fault = aside.ok() ? RenameNames(target, aside) : Fault::kNoTemporaryName;
    }
    if (outcome.fault != Fault::kNone) {
      (void)Delete(temporary);
      return outcome;
    }
  }
  outcome.fault = RenameNames(temporary, target);
  if (outcome.fault != Fault::kNone) {
    (void)Delete(temporary);
    // The old file goes back; where it cannot, the caller says where it is.
    if (aside.ok()) {
      outcome.stranded_cause = RenameNames(aside, target);
      if (outcome.stranded_cause != Fault::kNone) {
        outcome.stranded.Assign(aside.view());
      }
    }
    return outcome;
  }
  // The old file is the one the caller chose to replace; should it stay,
  // the next run removes it as a leftover.
  if (aside.ok()) (void)Delete(aside);
  return outcome;
}

void DosPlatform::AbandonSave(SaveHandle out) {
  if (!IsOurSave(out)) return;
  save_handle_ = -1;
  if (save_open_) Dos(0x3E00, static_cast<std::uint16_t>(out.value));
  save_open_ = false;
  (void)Delete(DosName(save_temporary_));
}

// DOS keeps directory sectors in its buffers until they are needed for
// something else; a disk reset writes them all out. It cannot fail.
Fault DosPlatform::SyncNames() {
  Dos(0x0D00);
  return Fault::kNone;
}

}  // namespace vorla::dos
