// Backup to new companion: the bytes before the port name copied as they
// are, the port text, the bytes after it; then the rights of the file it
// stands for, and the commit.
#include "companion_rebuild.hpp"

#include "companion_scan.hpp"
#include "message.hpp"
#include "open_file.hpp"
#include "user_texts.hpp"

namespace vorla {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The new companion until it takes its name; thrown away unless committed.
class PendingCompanion {
 public:
  PendingCompanion(const Workbench& bench, SaveHandle file)
      : files_(bench.files), process_(bench.process), file_(file), buffer_(bench.buffer) {}
  PendingCompanion(const PendingCompanion&) = delete;
  PendingCompanion& operator=(const PendingCompanion&) = delete;
  ~PendingCompanion() {
    if (!settled_) files_.AbandonSave(file_);
  }
  Fault Write(std::string_view text) { return files_.Write(file_, BytesOf(text)); }
  // `bytes` bytes of `from`, from `offset` on: through the platform's fast
  // path where it has one, else through the buffer. A failed read is
  // kReadFailed, whatever the system said: the backup cannot be read.
  Fault Copy(FileHandle from, FileSize offset, FileSize bytes) {
    if (bytes == 0) return Fault::kNone;
    const Fault fast = files_.CopyRange(from, offset, bytes, file_);
    if (fast != Fault::kUnsupported) return fast;
    while (bytes > 0) {
      if (process_.InterruptStatus() != 0) return Fault::kInterrupted;
      const std::span<std::uint8_t> part =
          buffer_.first(static_cast<std::size_t>(bytes < buffer_.size() ? bytes : buffer_.size()));
      if (files_.ReadAt(from, offset, part) != Fault::kNone) return Fault::kReadFailed;
      if (const Fault fault = files_.Write(file_, part); fault != Fault::kNone) return fault;
      offset += part.size();
      bytes -= part.size();
    }
    return Fault::kNone;
  }
  RightsOutcome GiveRights(FileHandle model) { return files_.GiveRights(file_, model); }
  CommitOutcome Commit(const CheckedFile* replaces) {
    settled_ = true;  // CommitSave cleans up after itself when it fails.
    return files_.CommitSave(file_, replaces);
  }

 private:
  Files& files_;
  Process& process_;
  SaveHandle file_;
  std::span<std::uint8_t> buffer_;
  bool settled_ = false;
};

// The backup open for the rebuild, and where its port name is.
struct RebuildSource {
  explicit RebuildSource(Files& files) : backup_file(files) {}

  OpenFile backup_file;
  PortName port_name;
};

// The VORLA.EXE a rerun replaces, as the check left it: still open, so
// that no new file can be given its identity meanwhile, and its name's
// entry as it was before its bytes were read. The commit takes it over as
// a CheckedFile; on every other way out it is closed. Nothing is held on a
// first run.
class CheckedCompanion {
 public:
  explicit CheckedCompanion(Files& files) : file_(files) {}
  bool held() const { return file_.is_open(); }
  OpenFile& file() { return file_; }
  FileInfo& entry() { return entry_; }
  CheckedFile Release() { return CheckedFile{entry_, file_.Release()}; }

 private:
  OpenFile file_;
  FileInfo entry_;
};

// On a rerun: VORLA.EXE is replaced only when the backup can give it again.
// What was checked is left in `checked`, for the commit.
Failure CheckCompanion(const Workbench& bench, const AfterRename& after_rename,
                       const RebuildSource& source, CheckedCompanion& checked) {
  if (!after_rename.companion.has_value()) return Failure::None();
  OpenFile& companion_file = checked.file();
  FileInfo& entry = checked.entry();
  const OpenFile& backup_file = source.backup_file;
  if (const Fault fault = companion_file.Open(kCompanionName); fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault == Fault::kNotFound &&
                                                  after_rename.companion->kind == EntryKind::kLink
                                              ? Message(kLinkToNothing)
                                              : Message(DescribeFault(fault)));
  }
  if (const Fault fault = bench.directory.InspectName(kCompanionName, entry);
      fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault == Fault::kNotFound
                                              ? Message(kChangedMeanwhile)
                                              : Message(DescribeFault(fault)));
  }
  // Another file under the name than the one just opened: it changed.
  if (entry.kind != EntryKind::kLink && entry.index != 0 &&
      !SameFile(entry, companion_file.info())) {
    return Failure::About(kCompanionName, Message(kChangedMeanwhile));
  }
  // A backup that reaches the companion's file through the companion's
  // name would be read as the backup and then replaced: the original's only
  // copy would be gone. A second hard link to the file is harmless: that
  // name keeps the original. Where links do not show as such (some
  // emulations), a file of one name reached by both is the same danger.
  if (SameFile(backup_file.info(), companion_file.info()) &&
      (after_rename.backup->kind == EntryKind::kLink ||
       (companion_file.info().links == 1 && after_rename.companion->kind != EntryKind::kLink))) {
    return Failure::About(kBackupName, Message(kBackupIsLink));
  }
  bool could = false;
  if (const Fault fault = CouldHaveMade(Reader{bench.files, bench.buffer}, backup_file.extent(),
                                        source.port_name, companion_file.extent(), could);
      fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  return could ? Failure::None() : Failure::About(kCompanionName, Message(kNotMadeFromBackup));
}

Failure CopyFailed(Fault fault) {
  if (fault == Fault::kInterrupted) return Failure::Interrupted();
  return fault == Fault::kReadFailed ? Failure::AboutOriginal(fault)
                                     : Failure::About(kCompanionName, fault);
}

// The backup's bytes up to the port name, the port text, the backup's bytes
// after the five it replaces (none when the name is in the last four bytes).
Failure WriteCompanion(const Workbench& bench, RebuildSource& source, CheckedCompanion& checked,
                       std::string_view port_text) {
  OpenFile& backup_file = source.backup_file;
  // The file the new one stands for, whose rights it is given: the original
  // on a first run; on a rerun the VORLA.EXE it replaces, which holds the
  // user's latest word on them.
  const bool replacing = checked.held();
  const FileHandle model = replacing ? checked.file().handle() : backup_file.handle();
  SaveHandle file;
  if (const Fault fault = bench.files.BeginSave(kCompanionName, model, file);
      fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  PendingCompanion companion(bench, file);
  const FileSize at = source.port_name.at;
  const FileSize length = backup_file.info().size;
  const FileSize rest = at + kPortTextSize;
  if (const Fault fault = companion.Copy(backup_file.handle(), 0, at); fault != Fault::kNone) {
    return CopyFailed(fault);
  }
  if (const Fault fault = companion.Write(port_text); fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  if (rest < length) {
    if (const Fault fault = companion.Copy(backup_file.handle(), rest, length - rest);
        fault != Fault::kNone) {
      return CopyFailed(fault);
    }
  }
  // The rights come last, once the bytes are all there: a write takes
  // set-ID bits and capabilities away.
  const RightsOutcome rights = companion.GiveRights(model);
  if (rights.fault != Fault::kNone) {
    return Failure::About(kCompanionName, RightsNotGiven(rights));
  }
  // Read to the end: closed before the new file takes VORLA.EXE's name,
  // which some systems refuse while another name of that file is open.
  backup_file.Close();
  if (bench.process.InterruptStatus() != 0) return Failure::Interrupted();
  // Only what was checked is replaced, unchanged since: should another
  // program have changed VORLA.EXE or put one in place meanwhile, it stays.
  CheckedFile replaced;
  if (replacing) replaced = checked.Release();
  const CommitOutcome committed = companion.Commit(replacing ? &replaced : nullptr);
  if (!committed.stranded.empty()) {
    // Said first: the line about VORLA.EXE follows, and this is where the
    // file that stood under that name went.
    bench.console.ReportError(
        committed.stranded.view(),
        Message(committed.stranding == Stranding::kNotRemoved ? kOldNotRemoved : kOldNotPutBack,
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
    bench.console.ReportError(kCompanionName, AttributesNotGiven(rights.not_given).view());
  }
  return Failure::None();
}

}  // namespace

Failure Rebuild(const Workbench& bench, const AfterRename& after_rename,
                std::string_view port_text) {
  RebuildSource source(bench.files);
  OpenFile& backup_file = source.backup_file;
  if (const Fault fault = backup_file.Open(kBackupName); fault != Fault::kNone) {
    // A link whose file is gone: ls shows the name all the same.
    if (fault == Fault::kNotFound && after_rename.backup->kind == EntryKind::kLink) {
      return Failure::AboutOriginal(kLinkToNothing);
    }
    return Failure::AboutOriginal(fault);
  }
  if (backup_file.info().size == 0) return Failure::AboutOriginal(kEmptyFile);

  if (const Fault fault =
          FindPortName(Reader{bench.files, bench.buffer}, backup_file.extent(), source.port_name);
      fault != Fault::kNone) {
    return Failure::AboutOriginal(fault);
  }
  CheckedCompanion checked(bench.files);
  if (const Failure failure = CheckCompanion(bench, after_rename, source, checked);
      failure.stopped()) {
    return failure;
  }
  if (!source.port_name.found) return Failure::AboutOriginal(kNoPortName);
  if (bench.process.InterruptStatus() != 0) return Failure::Interrupted();
  return WriteCompanion(bench, source, checked, port_text);
}

}  // namespace vorla
