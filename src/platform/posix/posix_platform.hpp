// The platform over POSIX system calls: a terminal or pipe for the keyboard,
// file descriptors for the screen, and the files of one directory. One file
// a concern, named as in dos/ and windows/ (the table in
// doc/architecture.md, "Where each concern lives"); key_decoder, new_file
// and rights are POSIX's own.
#pragma once

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/posix/key_decoder.hpp"
#include "platform/posix/new_file.hpp"
#include "platform/posix/serial.hpp"

namespace vorla::posix {

struct PosixOptions {
  int directory = AT_FDCWD;   // where the program's plain file names live
  int input = 0;              // the keyboard, or the bytes standing for it
  int output = 1;             // the screen
  int error = 2;              // where error lines go
  bool own_signals = false;   // whether the process's signals are the platform's to handle
  bool screen_clears = true;  // whether the screen, when a terminal, understands the ANSI clear
  Charset charset = Charset::kUtf8;  // how the keyboard writes characters
  SerialPaths serial{};              // where COM1, COM2 and their locks are
};

// Whether a file system that refused a new file for want of space has
// run out of inodes rather than of room for bytes. File systems with no
// fixed number of inodes (btrfs, tmpfs without a limit) show none at all.
constexpr bool OutOfInodes(const struct statvfs& fs) { return fs.f_files > 0 && fs.f_ffree == 0; }

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(const PosixOptions& options);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  void ClearScreen() override;
  Fault PrintLine(std::string_view text) override;
  void ReportError(std::string_view subject, std::string_view cause) override;
  KeyPoll PollKey(KeyText& key) override;
  void AwaitKey() override;
  void BeginWork() override;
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
  SerialOpening OpenSerial(ComPort port, SerialHandle& handle) override;
  Fault SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) override;
  Fault ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into, std::uint16_t within_ms,
                      std::size_t& got) override;
  void CloseSerial(SerialHandle handle) override;

  // How long a partial key sequence may wait for the rest of its bytes.
  static constexpr int kSequenceWaitMs = 200;
  // The program's working memory for file bytes (host.cpp): large enough
  // that a search or a comparison makes few calls, small beside the 2 MiB
  // the whole program may take.
  static constexpr std::size_t kBufferSize = std::size_t{256} << 10;

 private:
  NewFile* FindSave(SaveHandle out);

  PosixOptions options_;
  KeyDecoder keys_;
  bool input_ended_ = false;
  bool sequence_timed_out_ = false;
  int lock_fd_ = -1;
  std::vector<std::string> temporaries_;  // the names NextTemporaryName lists
  std::vector<std::unique_ptr<NewFile>> saves_;
  SerialPort serial_;  // the port the modem probe has open
};

}  // namespace vorla::posix
