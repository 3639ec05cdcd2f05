// The whole patch, step by step: the lock and the leftovers, the backup by
// rename, the rebuild, and the undoing of a run that did not finish.
#include "companion_patch.hpp"

#include "companion_backup.hpp"
#include "companion_rebuild.hpp"
#include "failure.hpp"
#include "leftovers.hpp"
#include "message.hpp"
#include "user_texts.hpp"

namespace vorla {

PatchResult PatchCompanion(Platform& platform, Port port, std::span<std::uint8_t> buffer) {
  platform.BeginWork();
  const DirectoryLock lock = platform.LockDirectory();
  if (lock == DirectoryLock::kBusy) {
    platform.ReportError(kCompanionName, kBusy);
    return PatchResult::kFailed;
  }
  // Without a lock, a leftover may be another run's work in progress.
  if (lock == DirectoryLock::kLocked) ClearLeftovers({platform, platform, platform}, buffer);

  // Once the key is chosen the work is done whatever becomes of the
  // screen: the question was seen, and every failure is said on standard
  // error.
  (void)platform.PrintLine(kBackupMessage);
  AfterRename after_rename;
  Failure failure = MakeBackup(platform, platform, after_rename);
  if (!failure.stopped()) {
    failure = platform.InterruptStatus() != 0
                  ? Failure::Interrupted()
                  : Rebuild({platform, platform, platform, platform, buffer}, after_rename,
                            port == Port::kCom1 ? kPort1Text : kPort2Text);
  }
  if (!failure.stopped()) {
    // Done means on the disk: the REN and the commit too, not only the
    // new file's bytes.
    const Fault fault = platform.SyncNames();
    if (fault == Fault::kNone) return PatchResult::kDone;
    platform.ReportError(kCompanionName, Message(kNotConfirmed, DescribeFault(fault)).view());
    return PatchResult::kFailed;
  }

  // Leave the directory as the run found it.
  Fault undo_fault = Fault::kNone;
  const std::string_view original = UndoRename(platform, after_rename, undo_fault);
  // Should the rename back not reach the disk, a power cut leaves the
  // original in the backup, where the next run finds it: the run's answer
  // stays the failure already found.
  if (after_rename.renamed_here || after_rename.maybe_renamed) (void)platform.SyncNames();
  if (!failure.interrupted()) {
    platform.ReportError(failure.Subject(original), failure.cause());
  }
  if (undo_fault != Fault::kNone) {
    platform.ReportError(kBackupName,
                         Message(kOriginalNotPutBack, DescribeFault(undo_fault)).view());
  }
  return failure.interrupted() ? PatchResult::kInterrupted : PatchResult::kFailed;
}

}  // namespace vorla
