// Backup by rename, then a rebuild of the companion from its backup: the
// bytes before the port name copied as they are, the port text, the bytes
// after it.
#include "companion_patch.hpp"

#include <optional>

#include "companion_scan.hpp"
#include "fault_words.hpp"
#include "message.hpp"

namespace vorla {
namespace {

constexpr std::string_view kNotHere =
    "file not found; run VORLASET in the directory that holds VORLA.EXE";
constexpr std::string_view kNotRenamed = "could not be renamed to VORLA._BK";
constexpr std::string_view kNotMadeFromBackup =
    "not made from VORLA._BK; to set up this VORLA.EXE, move VORLA._BK away and run VORLASET "
    "again";
constexpr std::string_view kBackupIsLink =
    "a link to VORLA.EXE, not a copy of it; remove the link and run VORLASET again";
constexpr std::string_view kBusy = "another VORLASET is at work on it";
constexpr std::string_view kChangedMeanwhile =
    "changed by another program while VORLASET was at work; left as it is";
constexpr std::string_view kNoPortName = "no \"COM\" in the last part of the file";
constexpr std::string_view kNotInCapitals = "VORLASET needs the name in capitals; rename it to ";
constexpr std::string_view kAndRunAgain = " and run VORLASET again";
constexpr std::string_view kLinkToNothing = "a link to a file that is not there";

// Why the work stopped, made only by the named constructors: nothing
// stopped it; a file and a cause; the original and a cause (named once the
// run's rename is undone or not: VORLA.EXE, else the backup that holds
// it); or an interrupt, which is said by the exit status alone.
class Failure {
 public:
  static Failure None() { return Failure(Kind::kNone, {}, Message()); }
  static Failure About(std::string_view file, const Message& cause) {
    return Failure(Kind::kFile, file, cause);
  }
  static Failure About(std::string_view file, Fault fault) {
    return About(file, Message(DescribeFault(fault)));
  }
  static Failure AboutOriginal(const Message& cause) { return Failure(Kind::kOriginal, {}, cause); }
  static Failure AboutOriginal(Fault fault) { return AboutOriginal(Message(DescribeFault(fault))); }
  static Failure AboutOriginal(std::string_view cause) { return AboutOriginal(Message(cause)); }
  static Failure Interrupted() { return Failure(Kind::kInterrupted, {}, Message()); }

  bool stopped() const { return kind_ != Kind::kNone; }
  bool interrupted() const { return kind_ == Kind::kInterrupted; }
  // The file the error line names, given where the original is now.
  std::string_view Subject(std::string_view original) const {
    return kind_ == Kind::kOriginal ? original : file_;
  }
  std::string_view cause() const { return cause_.view(); }

 private:
  enum class Kind : std::uint8_t { kNone, kFile, kOriginal, kInterrupted };
  Failure(Kind kind, std::string_view file, const Message& cause)
      : kind_(kind), file_(file), cause_(cause) {}

  Kind kind_;
  std::string_view file_;
  Message cause_;
};

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file open for reading, closed on every way out.
class OpenFile {
 public:
  explicit OpenFile(Platform& platform) : platform_(platform) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }
  void Close() {
    if (open_) platform_.Close(extent_.file);
    open_ = false;
  }
  Fault Open(std::string_view name) {
    const Fault fault = platform_.OpenRead(name, extent_.file);
    open_ = fault == Fault::kNone;
    if (!open_) return fault;
    const Fault inspected = platform_.InspectOpen(extent_.file, info_);
    extent_.length = info_.size;
    return inspected;
  }
  FileHandle handle() const { return extent_.file; }
  const FileInfo& info() const { return info_; }
  const Extent& extent() const { return extent_; }
  bool is_open() const { return open_; }
  // Hands the open file over to a call that closes it.
  FileHandle Release() {
    open_ = false;
    return extent_.file;
  }

 private:
  Platform& platform_;
  Extent extent_;
  FileInfo info_;
  bool open_ = false;
};

// The new companion until it takes its name; thrown away unless committed.
class PendingCompanion {
 public:
  PendingCompanion(Platform& platform, SaveHandle file, std::span<std::uint8_t> buffer)
      : platform_(platform), file_(file), buffer_(buffer) {}
  PendingCompanion(const PendingCompanion&) = delete;
  PendingCompanion& operator=(const PendingCompanion&) = delete;
  ~PendingCompanion() {
    if (!settled_) platform_.AbandonSave(file_);
  }
  Fault Write(std::string_view text) { return platform_.Write(file_, BytesOf(text)); }
  // `bytes` bytes of `from`, from `offset` on: through the platform's fast
  // path where it has one, else through the buffer. A failed read is
  // kReadFailed, whatever the system said: the backup cannot be read.
  Fault Copy(FileHandle from, FileSize offset, FileSize bytes) {
    if (bytes == 0) return Fault::kNone;
    const Fault fast = platform_.CopyRange(from, offset, bytes, file_);
    if (fast != Fault::kUnsupported) return fast;
    while (bytes > 0) {
      if (platform_.InterruptStatus() != 0) return Fault::kInterrupted;
      const std::span<std::uint8_t> part =
          buffer_.first(static_cast<std::size_t>(bytes < buffer_.size() ? bytes : buffer_.size()));
      if (platform_.ReadAt(from, offset, part) != Fault::kNone) return Fault::kReadFailed;
      if (const Fault fault = platform_.Write(file_, part); fault != Fault::kNone) return fault;
      offset += part.size();
      bytes -= part.size();
    }
    return Fault::kNone;
  }
  RightsOutcome GiveRights(FileHandle model) { return platform_.GiveRights(file_, model); }
  CommitOutcome Commit(const CheckedFile* replaces) {
    settled_ = true;  // CommitSave cleans up after itself when it fails.
    return platform_.CommitSave(file_, replaces);
  }

 private:
  Platform& platform_;
  SaveHandle file_;
  std::span<std::uint8_t> buffer_;
  bool settled_ = false;
};

// A directory entry as it was at one moment; nothing when there was none.
using Entry = std::optional<FileInfo>;

// Looks at a name: the entry, or nothing when there is none. Any other
// failure to look is the fault, and the entry is then nothing too.
Fault Look(Platform& platform, std::string_view name, Entry& entry) {
  FileInfo info;
  const Fault fault = platform.InspectName(name, info);
  entry = fault == Fault::kNone ? Entry(info) : std::nullopt;
  return fault == Fault::kNotFound ? Fault::kNone : fault;
}

// The directory after the REN, and whether this run's REN made the backup.
struct Backup {
  bool renamed_here = false;
  // The REN's result is unknown and a look after it failed: it may have
  // moved the companion. Undone by trying the rename back.
  bool maybe_renamed = false;
  Entry companion;
  Entry backup;
};

// The backup open for the rebuild, and where its port name is.
struct Source {
  explicit Source(Platform& platform) : file(platform) {}

  OpenFile file;
  PortName name;
};

// The VORLA.EXE a rerun replaces, as the check left it: still open, so
// that no new file can be given its identity meanwhile, and its name's
// entry as it was before its bytes were read. The commit takes it over as
// a CheckedFile; on every other way out it is closed. Nothing is held on a
// first run.
class CheckedCompanion {
 public:
  explicit CheckedCompanion(Platform& platform) : file_(platform) {}
  bool held() const { return file_.is_open(); }
  OpenFile& file() { return file_; }
  FileInfo& entry() { return entry_; }
  CheckedFile Release() { return CheckedFile{entry_, file_.Release()}; }

 private:
  OpenFile file_;
  FileInfo entry_;
};

// Whether the REN just run moved the companion to the backup's name. The
// command processor may not say; then the file's identity does. Where the
// system has no identities (DOS), the directory itself is proof: only one
// program runs at a time.
bool RenamedHere(const CommandResult& command, const Entry& companion_before,
                 const Entry& backup_before, const Backup& after) {
  if (command.outcome != CommandOutcome::kUnknown) return command.outcome == CommandOutcome::kDone;
  if (!companion_before.has_value() || backup_before.has_value() || !after.backup.has_value())
    return false;
  if (companion_before->index != 0) return SameFile(*after.backup, *companion_before);
  return !after.companion.has_value();
}

// Neither file is here under its own name. Copied from DOS media, either
// may be here in other letters' case: that file is named, and left as it is.
Failure NotHere(Platform& platform) {
  for (const std::string_view name : {kCompanionName, kBackupName}) {
    std::string_view found;
    if (platform.FindInOtherCase(name, found) == Fault::kNone) {
      return Failure::About(found, Message(kNotInCapitals, name, kAndRunAgain));
    }
  }
  return Failure::About(kCompanionName, Message(kNotHere));
}

// Why the command processor did not start, naming it.
Failure NotStarted(const CommandResult& command) {
  switch (command.cause) {
    case Fault::kNotFound:
      return Failure::About(command.processor, Message("command processor not found"));
    case Fault::kNotAProgram:
      return Failure::About(command.processor, Fault::kNotAProgram);
    case Fault::kNameTooLong:
      return Failure::About(command.processor, Message("too long to name the command processor"));
    default:
      return Failure::About(command.processor,
                            Message("could not be started: ", DescribeFault(command.cause)));
  }
}

// Why there is no backup to rebuild from, in the words of what the user has.
Failure NoBackup(Platform& platform, const CommandResult& command, const Backup& after) {
  if (command.outcome == CommandOutcome::kNotStarted && after.companion.has_value()) {
    return NotStarted(command);
  }
  if (!after.companion.has_value()) return NotHere(platform);
  if (after.backup.has_value() && after.backup->kind == EntryKind::kDirectory) {
    return Failure::About(kCompanionName, Message(kNotRenamed, ": VORLA._BK is a directory"));
  }
  if (after.backup.has_value()) {
    return Failure::About(kCompanionName,
                          Message(kNotRenamed, ": VORLA._BK is not a regular file"));
  }
  if (command.cause == Fault::kNone) return Failure::About(kCompanionName, Message(kNotRenamed));
  return Failure::About(kCompanionName, Message(kNotRenamed, ": ", DescribeFault(command.cause)));
}

// Has the command processor rename VORLA.EXE to VORLA._BK; `result` is
// the directory after it, as far as it was seen.
Failure MakeBackup(Platform& platform, Backup& result) {
  Entry companion_before;
  Entry backup_before;
  if (const Fault fault = Look(platform, kCompanionName, companion_before); fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  if (const Fault fault = Look(platform, kBackupName, backup_before); fault != Fault::kNone) {
    return Failure::About(kBackupName, fault);
  }
  const CommandResult command = platform.RunCommand(kBackupCommand);
  const Fault companion_fault = Look(platform, kCompanionName, result.companion);
  const Fault backup_fault = Look(platform, kBackupName, result.backup);
  result.renamed_here = RenamedHere(command, companion_before, backup_before, result);
  result.maybe_renamed = !result.renamed_here && command.outcome == CommandOutcome::kUnknown &&
                         companion_before.has_value() && !backup_before.has_value() &&
                         (companion_fault != Fault::kNone || backup_fault != Fault::kNone);
  // What cannot be looked at cannot be checked before it is replaced.
  if (companion_fault != Fault::kNone) return Failure::About(kCompanionName, companion_fault);
  if (backup_fault != Fault::kNone) return Failure::About(kBackupName, backup_fault);
  const bool usable = result.backup.has_value() && (result.backup->kind == EntryKind::kFile ||
                                                    result.backup->kind == EntryKind::kLink);
  if (usable) return Failure::None();
  // A directory or device of that name was renamed like a file; once the
  // rename is undone, that is what the user has.
  return result.renamed_here ? Failure::AboutOriginal(Fault::kNotAFile)
                             : NoBackup(platform, command, result);
}

// On a rerun: VORLA.EXE is replaced only when the backup can give it again.
// What was checked is left in `checked`, for the commit.
Failure CheckCompanion(Platform& platform, const Backup& state, const Source& source,
                       std::span<std::uint8_t> buffer, CheckedCompanion& checked) {
  if (!state.companion.has_value()) return Failure::None();
  OpenFile& companion = checked.file();
  FileInfo& entry = checked.entry();
  const OpenFile& backup = source.file;
  if (const Fault fault = companion.Open(kCompanionName); fault != Fault::kNone) {
    return Failure::About(kCompanionName,
                          fault == Fault::kNotFound && state.companion->kind == EntryKind::kLink
                              ? Message(kLinkToNothing)
                              : Message(DescribeFault(fault)));
  }
  if (const Fault fault = platform.InspectName(kCompanionName, entry); fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault == Fault::kNotFound
                                              ? Message(kChangedMeanwhile)
                                              : Message(DescribeFault(fault)));
  }
  // Another file under the name than the one just opened: it changed.
  if (entry.kind != EntryKind::kLink && entry.index != 0 && !SameFile(entry, companion.info())) {
    return Failure::About(kCompanionName, Message(kChangedMeanwhile));
  }
  // A backup that reaches the companion's file through the companion's
  // name would be read as the backup and then replaced: the original's only
  // copy would be gone. A second hard link to the file is harmless: that
  // name keeps the original. Where links do not show as such (some
  // emulations), a file of one name reached by both is the same danger.
  if (SameFile(backup.info(), companion.info()) &&
      (state.backup->kind == EntryKind::kLink ||
       (companion.info().links == 1 && state.companion->kind != EntryKind::kLink))) {
    return Failure::About(kBackupName, Message(kBackupIsLink));
  }
  bool could = false;
  if (const Fault fault = CouldHaveMade(Reader{platform, buffer}, backup.extent(), source.name,
                                        companion.extent(), could);
      fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  return could ? Failure::None() : Failure::About(kCompanionName, Message(kNotMadeFromBackup));
}

// The DOS and Windows attributes among `bits`, for a line: "attributes
// read-only, hidden".
Message AttributeNames(std::uint8_t bits) {
  static constexpr std::string_view kNames[] = {"read-only", "hidden", "system"};
  Message names((bits & (bits - 1)) == 0 ? "attribute " : "attributes ");
  std::string_view separator;
  for (unsigned at = 0; at < 3; ++at) {
    if ((bits & (1u << at)) == 0) continue;
    names.Append(separator);
    names.Append(kNames[at]);
    separator = ", ";
  }
  return names;
}

// Why the new file could not have the rights of the file it stands for.
Failure RightsNotGiven(const RightsOutcome& rights) {
  if (rights.fault == Fault::kOwnerNotKept) {
    const Decimal owner(rights.owner);
    const Decimal group(rights.group);
    return Failure::About(kCompanionName,
                          Message("owned by user ", owner, ", group ", group,
                                  ", which this user cannot give a new file; run VORLASET as "
                                  "user ",
                                  owner, " in group ", group, ", or as root"));
  }
  if (!rights.attribute.empty()) {
    return Failure::About(kCompanionName,
                          Message("the new file could not be given its ", rights.attribute, ": ",
                                  DescribeFault(rights.fault)));
  }
  if (rights.not_given != 0) {
    return Failure::About(kCompanionName, Message("the new file could not be given the ",
                                                  AttributeNames(rights.not_given).view(), ": ",
                                                  DescribeFault(rights.fault)));
  }
  return Failure::About(kCompanionName, rights.fault);
}

Failure CopyFailed(Fault fault) {
  if (fault == Fault::kInterrupted) return Failure::Interrupted();
  return fault == Fault::kReadFailed ? Failure::AboutOriginal(fault)
                                     : Failure::About(kCompanionName, fault);
}

// The backup's bytes up to the port name, the port text, the backup's bytes
// after the five it replaces (none when the name is in the last four bytes).
Failure WriteCompanion(Platform& platform, Source& source, CheckedCompanion& checked,
                       std::string_view port_text, std::span<std::uint8_t> buffer) {
  OpenFile& backup = source.file;
  // The file the new one stands for, whose rights it is given: the original
  // on a first run; on a rerun the VORLA.EXE it replaces, which holds the
  // user's latest word on them.
  const bool replacing = checked.held();
  const FileHandle model = replacing ? checked.file().handle() : backup.handle();
  SaveHandle file;
  if (const Fault fault = platform.BeginSave(kCompanionName, model, file); fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  PendingCompanion companion(platform, file, buffer);
  const FileSize at = source.name.at;
  const FileSize length = backup.info().size;
  const FileSize rest = at + kPortTextSize;
  if (const Fault fault = companion.Copy(backup.handle(), 0, at); fault != Fault::kNone) {
    return CopyFailed(fault);
  }
  if (const Fault fault = companion.Write(port_text); fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  if (rest < length) {
    if (const Fault fault = companion.Copy(backup.handle(), rest, length - rest);
        fault != Fault::kNone) {
      return CopyFailed(fault);
    }
  }
  // The rights come last, once the bytes are all there: a write takes
  // set-ID bits and capabilities away.
  const RightsOutcome rights = companion.GiveRights(model);
  if (rights.fault != Fault::kNone) return RightsNotGiven(rights);
  // Read to the end: closed before the new file takes VORLA.EXE's name,
  // which some systems refuse while another name of that file is open.
  backup.Close();
  if (platform.InterruptStatus() != 0) return Failure::Interrupted();
  // Only what was checked is replaced, unchanged since: should another
  // program have changed VORLA.EXE or put one in place meanwhile, it stays.
  CheckedFile replaced;
  if (replacing) replaced = checked.Release();
  const CommitOutcome committed = companion.Commit(replacing ? &replaced : nullptr);
  if (!committed.stranded.empty()) {
    // Said first: the line about VORLA.EXE follows, and this is where the
    // file that stood under that name went.
    platform.ReportError(
        committed.stranded,
        Message(committed.put_back ? "holds the old VORLA.EXE; could not rename it back: "
                                   : "holds the old VORLA.EXE; could not remove it: ",
                DescribeFault(committed.stranded_cause))
            .view());
  }
  if (committed.fault != Fault::kNone) {
    return Failure::About(kCompanionName, committed.fault == Fault::kExists
                                              ? Message(kChangedMeanwhile)
                                              : Message(DescribeFault(committed.fault)));
  }
  // A system that took the attributes and did not give them: the run
  // stands, and the user hears what the file lacks.
  if (rights.not_given != 0) {
    platform.ReportError(kCompanionName, Message("rebuilt, but this DOS did not give it the ",
                                                 AttributeNames(rights.not_given).view())
                                             .view());
  }
  return Failure::None();
}

Failure Rebuild(Platform& platform, const Backup& state, std::string_view port_text,
                std::span<std::uint8_t> buffer) {
  Source source(platform);
  OpenFile& backup = source.file;
  if (const Fault fault = backup.Open(kBackupName); fault != Fault::kNone) {
    // A link whose file is gone: ls shows the name all the same.
    if (fault == Fault::kNotFound && state.backup->kind == EntryKind::kLink) {
      return Failure::AboutOriginal(kLinkToNothing);
    }
    return Failure::AboutOriginal(fault);
  }
  if (backup.info().size == 0) return Failure::AboutOriginal("file is empty");

  if (const Fault fault = FindPortName(Reader{platform, buffer}, backup.extent(), source.name);
      fault != Fault::kNone) {
    return Failure::AboutOriginal(fault);
  }
  CheckedCompanion checked(platform);
  if (const Failure failure = CheckCompanion(platform, state, source, buffer, checked);
      failure.stopped()) {
    return failure;
  }
  if (!source.name.found) return Failure::AboutOriginal(kNoPortName);
  if (platform.InterruptStatus() != 0) return Failure::Interrupted();
  return WriteCompanion(platform, source, checked, port_text, buffer);
}

// Whether the backup could have given the leftover `name`; false whenever
// that cannot be known (no backup, a read error).
bool MadeFromBackup(Platform& platform, std::string_view name, std::span<std::uint8_t> buffer) {
  const Reader reader{platform, buffer};
  OpenFile backup(platform);
  OpenFile leftover(platform);
  PortName port_name;
  bool could = false;
  return backup.Open(kBackupName) == Fault::kNone && leftover.Open(name) == Fault::kNone &&
         FindPortName(reader, backup.extent(), port_name) == Fault::kNone &&
         CouldHaveMade(reader, backup.extent(), port_name, leftover.extent(), could) ==
             Fault::kNone &&
         could;
}

// A leftover that is not this program's work: put back as VORLA.EXE where
// that name is free, else kept; a line names it either way.
void KeepForeign(Platform& platform, std::string_view name) {
  FileInfo companion;
  const Fault seen = platform.InspectName(kCompanionName, companion);
  if (seen != Fault::kNotFound) {
    platform.ReportError(name, "not made by VORLASET; kept, as VORLA.EXE is there");
    return;
  }
  const Fault put_back = platform.Rename(name, kCompanionName);
  const Message line =
      put_back == Fault::kNone
          ? Message("not made by VORLASET; put back as VORLA.EXE")
          : Message("not made by VORLASET; kept, as it could not be renamed to VORLA.EXE: ",
                    DescribeFault(put_back));
  platform.ReportError(name, line.view());
}

// What a run cut short left under the program's temporary names, once the
// lock says no other run is at work here: its own work (a copy of the
// backup, a rebuild, the first bytes of one, with or without blocks of
// zeros a power cut left) goes; anything else is kept or put back.
void ClearLeftovers(Platform& platform, std::span<std::uint8_t> buffer) {
  std::string_view name;
  for (std::size_t at = 0; platform.NextTemporaryName(at, name) == Fault::kNone; ++at) {
    if (!MadeFromBackup(platform, name, buffer)) {
      KeepForeign(platform, name);
      continue;
    }
    // One that cannot go stays for the next run; it harms nothing.
    (void)platform.Remove(name);
  }
}

// Puts the original back under its own name, and says so where that fails.
// Returns the name the original has now.
std::string_view UndoRename(Platform& platform, const Backup& state, Fault& undo_fault) {
  undo_fault = Fault::kNone;
  if (!state.renamed_here && !state.maybe_renamed) return kBackupName;
  undo_fault = platform.Rename(kBackupName, kCompanionName);
  // No backup to rename back: the REN whose result was unknown never
  // moved the companion.
  if (state.maybe_renamed && undo_fault == Fault::kNotFound) undo_fault = Fault::kNone;
  return undo_fault == Fault::kNone ? kCompanionName : kBackupName;
}

}  // namespace

PatchResult PatchCompanion(Platform& platform, Port port, std::span<std::uint8_t> buffer) {
  platform.BeginWork();
  const DirectoryLock lock = platform.LockDirectory();
  if (lock == DirectoryLock::kBusy) {
    platform.ReportError(kCompanionName, kBusy);
    return PatchResult::kFailed;
  }
  // Without a lock, a leftover may be another run's work in progress.
  if (lock == DirectoryLock::kLocked) ClearLeftovers(platform, buffer);

  // Once the key is chosen the work is done whatever becomes of the
  // screen: the question was seen, and every failure is said on standard
  // error.
  (void)platform.PrintLine(kBackupMessage);
  Backup backup;
  Failure failure = MakeBackup(platform, backup);
  if (!failure.stopped()) {
    failure =
        platform.InterruptStatus() != 0
            ? Failure::Interrupted()
            : Rebuild(platform, backup, port == Port::kCom1 ? kPort1Text : kPort2Text, buffer);
  }
  if (!failure.stopped()) {
    // Done means on the disk: the REN and the commit too, not only the
    // new file's bytes.
    const Fault fault = platform.SyncNames();
    if (fault == Fault::kNone) return PatchResult::kDone;
    platform.ReportError(
        kCompanionName,
        Message("rebuilt, but the disk did not confirm it: ", DescribeFault(fault)).view());
    return PatchResult::kFailed;
  }

  // Leave the directory as the run found it.
  Fault undo_fault = Fault::kNone;
  const std::string_view original = UndoRename(platform, backup, undo_fault);
  // Should the rename back not reach the disk, a power cut leaves the
  // original in the backup, where the next run finds it: the run's answer
  // stays the failure already found.
  if (backup.renamed_here || backup.maybe_renamed) (void)platform.SyncNames();
  if (!failure.interrupted()) {
    platform.ReportError(failure.Subject(original), failure.cause());
  }
  if (undo_fault != Fault::kNone) {
    platform.ReportError(kBackupName,
                         Message("holds the original VORLA.EXE; could not rename it back: ",
                                 DescribeFault(undo_fault))
                             .view());
  }
  return failure.interrupted() ? PatchResult::kInterrupted : PatchResult::kFailed;
}

}  // namespace vorla
