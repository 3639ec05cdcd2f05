// What the REN did, found out from the command processor's word where it
// gives one and from the directory before and after it where it does not.
#include "companion_backup.hpp"

#include "user_texts.hpp"

namespace vorla {
namespace {

// Looks at a name: the entry, or nothing when there is none. Any other
// failure to look is the fault, and the entry is then nothing too.
Fault Look(Directory& directory, std::string_view name, Entry& entry) {
  FileInfo info;
  const Fault fault = directory.InspectName(name, info);
  entry = fault == Fault::kNone ? Entry(info) : std::nullopt;
  return fault == Fault::kNotFound ? Fault::kNone : fault;
}

// Whether the REN just run moved the companion to the backup's name. The
// command processor may not say; then the file's identity does. Where the
// system has no identities (DOS), the directory itself is proof: only one
// program runs at a time.
bool RenamedHere(const CommandResult& command, const Entry& companion_before,
                 const Entry& backup_before, const AfterRename& after_rename) {
  if (command.outcome != CommandOutcome::kUnknown) return command.outcome == CommandOutcome::kDone;
  if (!companion_before.has_value() || backup_before.has_value() ||
      !after_rename.backup.has_value()) {
    return false;
  }
  if (companion_before->index != 0) return SameFile(*after_rename.backup, *companion_before);
  return !after_rename.companion.has_value();
}

// Neither file is here under its own name. Copied from DOS media, either
// may be here in other letters' case: that file is named, and left as it is.
// `found` holds its name.
Failure NotHere(Directory& directory, NameText& found) {
  for (const std::string_view name : {kCompanionName, kBackupName}) {
    if (directory.FindInOtherCase(name, found) == Fault::kNone) {
      return Failure::About(found.view(), Message(kNotInCapitals, name, kAndRunAgain));
    }
  }
  return Failure::About(kCompanionName, Message(kNotHere));
}

// Why the command processor did not start, naming it; `named` holds its
// name.
Failure NotStarted(const CommandResult& command, NameText& named) {
  named = command.processor;
  const std::string_view processor = named.view();
  switch (command.cause) {
    case Fault::kNotFound:
      return Failure::About(processor, Message(kProcessorNotFound));
    case Fault::kNotAProgram:
      return Failure::About(processor, Fault::kNotAProgram);
    case Fault::kNameTooLong:
      return Failure::About(processor, Message(kProcessorNameTooLong));
    default:
      return Failure::About(processor, Message(kProcessorNotStarted, DescribeFault(command.cause)));
  }
}

// Why there is no backup to rebuild from, in the words of what the user has.
Failure NoBackup(Directory& directory, const CommandResult& command, AfterRename& after_rename) {
  if (command.outcome == CommandOutcome::kNotStarted && after_rename.companion.has_value()) {
    return NotStarted(command, after_rename.named);
  }
  if (!after_rename.companion.has_value()) return NotHere(directory, after_rename.named);
  if (after_rename.backup.has_value() && after_rename.backup->kind == EntryKind::kDirectory) {
    return Failure::About(kCompanionName, Message(kNotRenamed, kBackupIsDirectory));
  }
  if (after_rename.backup.has_value()) {
    return Failure::About(kCompanionName, Message(kNotRenamed, kBackupNotRegular));
  }
  if (command.cause == Fault::kNone) return Failure::About(kCompanionName, Message(kNotRenamed));
  return Failure::About(kCompanionName, Message(kNotRenamed, kColon, DescribeFault(command.cause)));
}

}  // namespace

Failure MakeBackup(Directory& directory, Process& process, AfterRename& after_rename) {
  Entry companion_before;
  Entry backup_before;
  if (const Fault fault = Look(directory, kCompanionName, companion_before);
      fault != Fault::kNone) {
    return Failure::About(kCompanionName, fault);
  }
  if (const Fault fault = Look(directory, kBackupName, backup_before); fault != Fault::kNone) {
    return Failure::About(kBackupName, fault);
  }
  const CommandResult command = process.RunCommand(kBackupCommand);
  const Fault companion_fault = Look(directory, kCompanionName, after_rename.companion);
  const Fault backup_fault = Look(directory, kBackupName, after_rename.backup);
  after_rename.renamed_here = RenamedHere(command, companion_before, backup_before, after_rename);
  after_rename.maybe_renamed = !after_rename.renamed_here &&
                               command.outcome == CommandOutcome::kUnknown &&
                               companion_before.has_value() && !backup_before.has_value() &&
                               (companion_fault != Fault::kNone || backup_fault != Fault::kNone);
  // What cannot be looked at cannot be checked before it is replaced.
  if (companion_fault != Fault::kNone) return Failure::About(kCompanionName, companion_fault);
  if (backup_fault != Fault::kNone) return Failure::About(kBackupName, backup_fault);
  const bool usable =
      after_rename.backup.has_value() && (after_rename.backup->kind == EntryKind::kFile ||
                                          after_rename.backup->kind == EntryKind::kLink);
  if (usable) return Failure::None();
  // A directory or device of that name was renamed like a file; once the
  // rename is undone, that is what the user has.
  return after_rename.renamed_here ? Failure::AboutOriginal(Fault::kNotAFile)
                                   : NoBackup(directory, command, after_rename);
}

std::string_view UndoRename(Directory& directory, const AfterRename& after_rename,
                            Fault& undo_fault) {
  undo_fault = Fault::kNone;
  if (!after_rename.renamed_here && !after_rename.maybe_renamed) return kBackupName;
  undo_fault = directory.Rename(kBackupName, kCompanionName);
  // No backup to rename back: the REN whose result was unknown never
  // moved the companion.
  if (after_rename.maybe_renamed && undo_fault == Fault::kNotFound) undo_fault = Fault::kNone;
  return undo_fault == Fault::kNone ? kCompanionName : kBackupName;
}

}  // namespace vorla
