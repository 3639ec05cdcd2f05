// Backup by rename, then a rebuild of the companion from its backup in at
// most three pieces, with the port text written over the first "COM" of the
// last piece.
#include "companion_patch.hpp"

namespace vorla {
namespace {

constexpr std::string_view kSearchText = "COM";
constexpr std::string_view kPort1Text = "COM1:";
constexpr std::string_view kPort2Text = "COM2:";
constexpr FileSize kPortTextSize = 5;

// Why the rebuild stopped: the file concerned and the cause. An empty cause
// means it did not stop.
struct Failure {
  std::string_view file;
  std::string_view cause;
};

Failure BackupFailed(Fault fault) { return {kBackupName, DescribeFault(fault)}; }
Failure CompanionFailed(Fault fault) { return {kCompanionName, DescribeFault(fault)}; }

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Closes the backup on every way out of the rebuild.
class OpenBackup {
 public:
  OpenBackup(Platform& platform, FileHandle file) : platform_(platform), file_(file) {}
  OpenBackup(const OpenBackup&) = delete;
  OpenBackup& operator=(const OpenBackup&) = delete;
  ~OpenBackup() { Close(); }
  void Close() {
    if (open_) platform_.Close(file_);
    open_ = false;
  }

 private:
  Platform& platform_;
  FileHandle file_;
  bool open_ = true;
};

// Throws the half-written companion away unless it was committed.
class PendingCompanion {
 public:
  PendingCompanion(Platform& platform, FileHandle file) : platform_(platform), file_(file) {}
  PendingCompanion(const PendingCompanion&) = delete;
  PendingCompanion& operator=(const PendingCompanion&) = delete;
  ~PendingCompanion() {
    if (!settled_) platform_.AbandonSave(file_);
  }
  Fault Write(std::span<const std::uint8_t> bytes) {
    // A write of nothing is skipped: on some systems it truncates the file.
    return bytes.empty() ? Fault::kNone : platform_.Write(file_, bytes);
  }
  Fault Copy(FileHandle from, FileSize bytes, std::span<std::uint8_t> buffer) {
    return platform_.Copy(from, file_, bytes, buffer);
  }
  Fault Commit() {
    settled_ = true;  // CommitSave cleans up after itself when it fails.
    return platform_.CommitSave(file_);
  }

 private:
  Platform& platform_;
  FileHandle file_;
  bool settled_ = false;
};

Failure Rebuild(Platform& platform, std::string_view port_text) {
  FileHandle backup_file = 0;
  if (const Fault fault = platform.OpenRead(kBackupName, backup_file); fault != Fault::kNone) {
    return BackupFailed(fault);
  }
  OpenBackup backup(platform, backup_file);

  FileSize length = 0;
  if (const Fault fault = platform.Length(backup_file, length); fault != Fault::kNone) {
    return BackupFailed(fault);
  }
  if (length == 0) return {kBackupName, "file is empty"};

  // A long file goes in three pieces: two copied as they are, and the last
  // third with the remainder of the division, the only one searched.
  const FileSize piece = length > kSplitThreshold ? length / 3 : 0;
  const FileSize last_piece = length - 2 * piece;
  const FileSize limit = platform.CountLimit();
  if (last_piece > limit) return BackupFailed(Fault::kTooLarge);

  std::span<std::uint8_t> buffer;
  if (const Fault fault = platform.Buffer(static_cast<std::size_t>(last_piece), buffer);
      fault != Fault::kNone) {
    return BackupFailed(fault);
  }

  FileHandle companion_file = 0;
  if (const Fault fault = platform.BeginSave(kCompanionName, backup_file, companion_file);
      fault != Fault::kNone) {
    return CompanionFailed(fault);
  }
  PendingCompanion companion(platform, companion_file);

  // The first two pieces go across unchanged, never searched.
  for (int copied = 0; piece > 0 && copied < 2; ++copied) {
    if (const Fault fault = companion.Copy(backup_file, piece, buffer); fault != Fault::kNone) {
      return fault == Fault::kReadFailed ? BackupFailed(fault) : CompanionFailed(fault);
    }
  }
  std::span<const std::uint8_t> last;
  if (const Fault fault = platform.ReadPiece(backup_file, buffer, last); fault != Fault::kNone) {
    return BackupFailed(fault);
  }
  backup.Close();

  const std::string_view text(reinterpret_cast<const char*>(last.data()), last.size());
  const std::size_t match = text.find(kSearchText);
  if (match == std::string_view::npos) return {kBackupName, "no \"COM\" in the last part of the file"};
  // The 1-based position of the byte after the port text must be a count
  // this platform can carry.
  if (match + 1 + kPortTextSize > limit) return BackupFailed(Fault::kTooLarge);

  if (const Fault fault = companion.Write(last.first(match)); fault != Fault::kNone) {
    return CompanionFailed(fault);
  }
  if (const Fault fault = companion.Write(BytesOf(port_text)); fault != Fault::kNone) {
    return CompanionFailed(fault);
  }
  // Fewer than five bytes from the match to the end: the port text is
  // written whole and nothing follows it.
  if (match + kPortTextSize < last.size()) {
    if (const Fault fault = companion.Write(last.subspan(match + kPortTextSize));
        fault != Fault::kNone) {
      return CompanionFailed(fault);
    }
  }
  if (const Fault fault = companion.Commit(); fault != Fault::kNone) return CompanionFailed(fault);
  return {};
}

}  // namespace

bool PatchCompanion(Platform& platform, int port) {
  // The work below must not stop halfway; it takes well under a second.
  platform.HoldInterrupts();
  platform.PrintLine(kBackupMessage);

  // The command processor's outcome is not reported back, so whether this
  // run moved the companion away is read off the directory.
  const bool backup_existed = platform.Exists(kBackupName);
  platform.RunCommand(kBackupCommand);
  const bool renamed_here =
      !backup_existed && platform.Exists(kBackupName) && !platform.Exists(kCompanionName);

  const std::string_view port_text = port == 1 ? kPort1Text : kPort2Text;
  const Failure failure = Rebuild(platform, port_text);
  if (failure.cause.empty()) return true;

  // Leave the directory as the run found it; the backup still holds every
  // byte should this rename fail too.
  if (renamed_here) platform.Rename(kBackupName, kCompanionName);
  platform.ReportError(failure.file, failure.cause);
  return false;
}

}  // namespace vorla
