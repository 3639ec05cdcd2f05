// The platform over POSIX system calls: a terminal or pipe for the keyboard,
// file descriptors for the screen, and the files of one directory.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/posix/key_decoder.hpp"

namespace vorla::posix {

struct PosixOptions {
  int directory = AT_FDCWD;  // where the program's plain file names live
  int input = 0;             // the keyboard, or the bytes standing for it
  int output = 1;            // the screen
  int error = 2;             // where error lines go
  bool own_signals = false;  // whether HoldInterrupts may block the process's signals
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(const PosixOptions& options);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  void ClearScreen() override;
  void PrintLine(std::string_view text) override;
  void ReportError(std::string_view subject, std::string_view cause) override;
  KeyPoll PollKey(KeyText& key) override;
  void AwaitKey() override;
  void RunCommand(std::string_view command_line) override;
  void HoldInterrupts() override;
  bool Exists(std::string_view name) override;
  Fault OpenRead(std::string_view name, FileHandle& file) override;
  Fault Length(FileHandle file, FileSize& bytes) override;
  Fault ReadPiece(FileHandle file, std::span<std::uint8_t> buffer,
                  std::span<const std::uint8_t>& piece) override;
  void Close(FileHandle file) override;
  Fault Rename(std::string_view from, std::string_view to) override;
  Fault BeginSave(std::string_view name, FileHandle model, FileHandle& out) override;
  Fault Write(FileHandle out, std::span<const std::uint8_t> bytes) override;
  Fault Copy(FileHandle from, FileHandle out, FileSize bytes,
             std::span<std::uint8_t> buffer) override;
  Fault CommitSave(FileHandle out) override;
  void AbandonSave(FileHandle out) override;
  Fault Buffer(std::size_t bytes, std::span<std::uint8_t>& out) override;
  FileSize CountLimit() const override;

  // How long a partial key sequence may wait for the rest of its bytes.
  static constexpr int kSequenceWaitMs = 50;

 private:
  // A file being written under a temporary name until it is committed.
  struct PendingSave {
    int fd;
    std::string temporary;
    std::string target;
  };

  std::vector<PendingSave>::iterator FindSave(FileHandle out);
  Fault ReadAll(FileHandle file, std::span<std::uint8_t> into);
  void Unmap();

  PosixOptions options_;
  KeyDecoder keys_;
  bool input_ended_ = false;
  bool sequence_timed_out_ = false;
  std::vector<PendingSave> saves_;
  unsigned save_counter_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_ = 0;
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
};

}  // namespace vorla::posix
