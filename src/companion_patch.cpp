// Backup by rename, then a rebuild of the companion from its backup: the
// bytes before the port name copied as they are, the port text, the bytes
// after it.
#include "companion_patch.hpp"

#include "companion_scan.hpp"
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

// Why the work stopped. An empty cause means it did not. An empty file
// means the original: VORLA.EXE once the run's rename is undone, else the
// backup that holds it.
struct Failure {
  std::string_view file;
  Message cause;
  bool interrupted = false;

  bool stopped() const { return interrupted || !cause.empty(); }
};

Failure OfOriginal(Fault fault) { return {{}, Message(DescribeFault(fault))}; }
Failure OfOriginal(std::string_view cause) { return {{}, Message(cause)}; }
Failure Of(std::string_view file, Fault fault) { return {file, Message(DescribeFault(fault))}; }
Failure Of(std::string_view file, const Message& cause) { return {file, cause}; }
Failure Interrupted() { return {{}, Message(), true}; }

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
    if (open_) platform_.Close(file_);
    open_ = false;
  }
  Fault Open(std::string_view name) {
    const Fault fault = platform_.OpenRead(name, file_);
    open_ = fault == Fault::kNone;
    if (open_) return platform_.InspectOpen(file_, info_);
    return fault;
  }
  FileHandle handle() const { return file_; }
  const FileInfo& info() const { return info_; }
  bool is_open() const { return open_; }
  // Hands the open file over to a call that closes it.
  FileHandle Release() {
    open_ = false;
    return file_;
  }

 private:
  Platform& platform_;
  FileHandle file_;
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

// A directory entry as it was at one moment.
struct Entry {
  bool present = false;
  FileInfo info;
};

Fault Look(Platform& platform, std::string_view name, Entry& entry) {
  const Fault fault = platform.InspectName(name, entry.info);
  entry.present = fault == Fault::kNone;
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
  Failure failure;
};

// Whether the REN just run moved the companion to the backup's name. The
// command processor may not say; then the file's identity does. Where the
// system has no identities (DOS), the directory itself is proof: only one
// program runs at a time.
bool RenamedHere(const CommandResult& command, const Entry& companion_before,
                 const Entry& backup_before, const Backup& after) {
  if (command.outcome != CommandOutcome::kUnknown) return command.outcome == CommandOutcome::kDone;
  if (!companion_before.present || backup_before.present || !after.backup.present) return false;
  if (companion_before.info.index != 0) return SameFile(after.backup.info, companion_before.info);
  return !after.companion.present;
}

// Neither file is here under its own name. Copied from DOS media, either
// may be here in other letters' case: that file is named, and left as it is.
Failure NotHere(Platform& platform) {
  for (const std::string_view name : {kCompanionName, kBackupName}) {
    std::string_view found;
    if (platform.FindInOtherCase(name, found) == Fault::kNone) {
      return Of(found, Message(kNotInCapitals, name, kAndRunAgain));
    }
  }
  return Of(kCompanionName, Message(kNotHere));
}

// Why the command processor did not start, naming it.
Failure NotStarted(const CommandResult& command) {
  switch (command.cause) {
    case Fault::kNotFound:
      return Of(command.processor, Message("command processor not found"));
    case Fault::kNotAProgram:
      return Of(command.processor, Fault::kNotAProgram);
    default:
      return Of(command.processor, Message("could not be started: ", DescribeFault(command.cause)));
  }
}

// Why there is no backup to rebuild from, in the words of what the user has.
Failure NoBackup(Platform& platform, const CommandResult& command, const Backup& after) {
  if (command.outcome == CommandOutcome::kNotStarted && after.companion.present) {
    return NotStarted(command);
  }
  if (!after.companion.present) return NotHere(platform);
  if (after.backup.present && after.backup.info.kind == EntryKind::kDirectory) {
    return Of(kCompanionName, Message(kNotRenamed, ": VORLA._BK is a directory"));
  }
  if (after.backup.present) {
    return Of(kCompanionName, Message(kNotRenamed, ": VORLA._BK is not a regular file"));
  }
  if (command.cause == Fault::kNone) return Of(kCompanionName, Message(kNotRenamed));
  return Of(kCompanionName, Message(kNotRenamed, ": ", DescribeFault(command.cause)));
}

Backup MakeBackup(Platform& platform) {
  Backup result;
  Entry companion_before;
  Entry backup_before;
  if (const Fault fault = Look(platform, kCompanionName, companion_before); fault != Fault::kNone) {
    result.failure = Of(kCompanionName, fault);
    return result;
  }
  if (const Fault fault = Look(platform, kBackupName, backup_before); fault != Fault::kNone) {
    result.failure = Of(kBackupName, fault);
    return result;
  }
  const CommandResult command = platform.RunCommand(kBackupCommand);
  const Fault companion_fault = Look(platform, kCompanionName, result.companion);
  const Fault backup_fault = Look(platform, kBackupName, result.backup);
  result.renamed_here = RenamedHere(command, companion_before, backup_before, result);
  result.maybe_renamed = !result.renamed_here && command.outcome == CommandOutcome::kUnknown &&
                         companion_before.present && !backup_before.present &&
                         (companion_fault != Fault::kNone || backup_fault != Fault::kNone);
  // What cannot be looked at cannot be checked before it is replaced.
  if (companion_fault != Fault::kNone) {
    result.failure = Of(kCompanionName, companion_fault);
    return result;
  }
  if (backup_fault != Fault::kNone) {
    result.failure = Of(kBackupName, backup_fault);
    return result;
  }
  const bool usable = result.backup.present && (result.backup.info.kind == EntryKind::kFile ||
                                                result.backup.info.kind == EntryKind::kLink);
  if (usable) return result;
  // A directory or device of that name was renamed like a file; once the
  // rename is undone, that is what the user has.
  result.failure =
      result.renamed_here ? OfOriginal(Fault::kNotAFile) : NoBackup(platform, command, result);
  return result;
}

// On a rerun: VORLA.EXE is replaced only when the backup can give it again.
// The file checked stays open in `companion`, and `entry` records its name's
// entry as it was before its bytes were read, for the commit to compare.
Failure CheckCompanion(Platform& platform, const Backup& state, const OpenFile& backup,
                       const PortName& name, std::span<std::uint8_t> buffer, OpenFile& companion,
                       FileInfo& entry) {
  if (!state.companion.present) return {};
  if (const Fault fault = companion.Open(kCompanionName); fault != Fault::kNone) {
    return Of(kCompanionName,
              fault == Fault::kNotFound && state.companion.info.kind == EntryKind::kLink
                  ? Message(kLinkToNothing)
                  : Message(DescribeFault(fault)));
  }
  if (const Fault fault = platform.InspectName(kCompanionName, entry); fault != Fault::kNone) {
    return Of(kCompanionName, fault == Fault::kNotFound ? Message(kChangedMeanwhile)
                                                        : Message(DescribeFault(fault)));
  }
  // Another file under the name than the one just opened: it changed.
  if (entry.kind != EntryKind::kLink && entry.index != 0 && !SameFile(entry, companion.info())) {
    return Of(kCompanionName, Message(kChangedMeanwhile));
  }
  // A backup that reaches the companion's file through the companion's
  // name would be read as the backup and then replaced: the original's only
  // copy would be gone. A second hard link to the file is harmless: that
  // name keeps the original. Where links do not show as such (some
  // emulations), a file of one name reached by both is the same danger.
  if (SameFile(backup.info(), companion.info()) &&
      (state.backup.info.kind == EntryKind::kLink ||
       (companion.info().links == 1 && state.companion.info.kind != EntryKind::kLink))) {
    return Of(kBackupName, Message(kBackupIsLink));
  }
  bool could = false;
  if (const Fault fault = CouldHaveMade(platform, backup.handle(), backup.info().size, name,
                                        companion.handle(), companion.info().size, buffer, could);
      fault != Fault::kNone) {
    return Of(kCompanionName, fault);
  }
  return could ? Failure{} : Of(kCompanionName, Message(kNotMadeFromBackup));
}

Failure CopyFailed(Fault fault) {
  if (fault == Fault::kInterrupted) return Interrupted();
  return fault == Fault::kReadFailed ? OfOriginal(fault) : Of(kCompanionName, fault);
}

// The backup's bytes up to the port name, the port text, the backup's bytes
// after the five it replaces (none when the name is in the last four bytes).
Failure WriteCompanion(Platform& platform, OpenFile& backup, OpenFile& checked,
                       const FileInfo& checked_entry, FileSize at, std::string_view port_text,
                       std::span<std::uint8_t> buffer) {
  SaveHandle file;
  if (const Fault fault = platform.BeginSave(kCompanionName, backup.handle(), file);
      fault != Fault::kNone) {
    return Of(kCompanionName, fault);
  }
  PendingCompanion companion(platform, file, buffer);
  const FileSize length = backup.info().size;
  const FileSize rest = at + kPortTextSize;
  if (const Fault fault = companion.Copy(backup.handle(), 0, at); fault != Fault::kNone) {
    return CopyFailed(fault);
  }
  if (const Fault fault = companion.Write(port_text); fault != Fault::kNone) {
    return Of(kCompanionName, fault);
  }
  if (rest < length) {
    if (const Fault fault = companion.Copy(backup.handle(), rest, length - rest);
        fault != Fault::kNone) {
      return CopyFailed(fault);
    }
  }
  // Read to the end: closed before the new file takes VORLA.EXE's name,
  // which some systems refuse while another name of that file is open.
  backup.Close();
  if (platform.InterruptStatus() != 0) return Interrupted();
  // Only what was checked is replaced, unchanged since: should another
  // program have changed VORLA.EXE or put one in place meanwhile, it stays.
  const bool replacing = checked.is_open();
  CheckedFile replaced;
  if (replacing) replaced = CheckedFile{checked_entry, checked.Release()};
  const CommitOutcome committed = companion.Commit(replacing ? &replaced : nullptr);
  if (!committed.stranded.empty()) {
    // Said first: the line about VORLA.EXE follows, and this is where the
    // file that stood under that name went.
    platform.ReportError(committed.stranded,
                         Message(committed.put_back
                                     ? "holds the old VORLA.EXE; could not rename it back: "
                                     : "holds the old VORLA.EXE; could not remove it: ",
                                 DescribeFault(committed.stranded_cause))
                             .view());
  }
  if (committed.fault != Fault::kNone) {
    return Of(kCompanionName, committed.fault == Fault::kExists
                                  ? Message(kChangedMeanwhile)
                                  : Message(DescribeFault(committed.fault)));
  }
  return {};
}

Failure Rebuild(Platform& platform, const Backup& state, std::string_view port_text,
                std::span<std::uint8_t> buffer) {
  OpenFile backup(platform);
  if (const Fault fault = backup.Open(kBackupName); fault != Fault::kNone) {
    // A link whose file is gone: ls shows the name all the same.
    if (fault == Fault::kNotFound && state.backup.info.kind == EntryKind::kLink) {
      return OfOriginal(kLinkToNothing);
    }
    return OfOriginal(fault);
  }
  if (backup.info().size == 0) return OfOriginal("file is empty");

  PortName name;
  if (const Fault fault = FindPortName(platform, backup.handle(), backup.info().size, buffer, name);
      fault != Fault::kNone) {
    return OfOriginal(fault);
  }
  OpenFile checked(platform);
  FileInfo checked_entry;
  if (const Failure failure =
          CheckCompanion(platform, state, backup, name, buffer, checked, checked_entry);
      failure.stopped()) {
    return failure;
  }
  if (!name.found) return OfOriginal(kNoPortName);
  if (platform.InterruptStatus() != 0) return Interrupted();
  return WriteCompanion(platform, backup, checked, checked_entry, name.at, port_text, buffer);
}

// What a run cut short left under the program's temporary names: its own
// work (a copy of the backup, a rebuild, the first bytes of one, with or
// without blocks of zeros a power cut left) goes; anything else is put
// back as VORLA.EXE where that name is free, else kept, and a line names it.
class LeftoverCheck final : public LeftoverJudge {
 public:
  LeftoverCheck(Platform& platform, std::span<std::uint8_t> buffer)
      : platform_(platform), buffer_(buffer) {}

  bool OwnWork(std::string_view name) override {
    if (MadeFromBackup(name)) return true;
    FileInfo companion;
    const Fault seen = platform_.InspectName(kCompanionName, companion);
    if (seen != Fault::kNotFound) {
      platform_.ReportError(name, "not made by VORLASET; kept, as VORLA.EXE is there");
      return false;
    }
    const Fault put_back = platform_.Rename(name, kCompanionName);
    const Message line =
        put_back == Fault::kNone
            ? Message("not made by VORLASET; put back as VORLA.EXE")
            : Message("not made by VORLASET; kept, as it could not be renamed to VORLA.EXE: ",
                      DescribeFault(put_back));
    platform_.ReportError(name, line.view());
    return false;
  }

 private:
  // Whether the backup could have given the leftover; false whenever that
  // cannot be known (no backup, a read error).
  bool MadeFromBackup(std::string_view name) {
    OpenFile backup(platform_);
    OpenFile leftover(platform_);
    PortName port_name;
    bool could = false;
    return backup.Open(kBackupName) == Fault::kNone && leftover.Open(name) == Fault::kNone &&
           FindPortName(platform_, backup.handle(), backup.info().size, buffer_, port_name) ==
               Fault::kNone &&
           CouldHaveMade(platform_, backup.handle(), backup.info().size, port_name,
                         leftover.handle(), leftover.info().size, buffer_, could) == Fault::kNone &&
           could;
  }

  Platform& platform_;
  std::span<std::uint8_t> buffer_;
};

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

PatchResult PatchCompanion(Platform& platform, int port, std::span<std::uint8_t> buffer) {
  platform.BeginWork();
  LeftoverCheck leftovers(platform, buffer);
  if (platform.LockDirectory(leftovers) == DirectoryLock::kBusy) {
    platform.ReportError(kCompanionName, kBusy);
    return PatchResult::kFailed;
  }

  platform.PrintLine(kBackupMessage);
  const Backup backup = MakeBackup(platform);
  Failure failure = backup.failure;
  if (!failure.stopped()) {
    failure = platform.InterruptStatus() != 0
                  ? Interrupted()
                  : Rebuild(platform, backup, port == 1 ? kPort1Text : kPort2Text, buffer);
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
  if (!failure.interrupted) {
    platform.ReportError(failure.file.empty() ? original : failure.file, failure.cause.view());
  }
  if (undo_fault != Fault::kNone) {
    platform.ReportError(kBackupName,
                         Message("holds the original VORLA.EXE; could not rename it back: ",
                                 DescribeFault(undo_fault))
                             .view());
  }
  return failure.interrupted ? PatchResult::kInterrupted : PatchResult::kFailed;
}

}  // namespace vorla
