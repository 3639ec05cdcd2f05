// The platform over DOS: handles 0, 1 and 2 for the keyboard, screen and
// errors, the video BIOS for clearing the screen, EXEC for the command
// processor, and DOS file handles for the files of the current directory.
#pragma once

#include "platform/platform.hpp"

namespace vorla::dos {

class DosPlatform final : public Platform {
 public:
  // The one buffer: under the 32,767 bytes a DOS read or write carries by
  // the usual signed count, and 63 sectors, so that each of its halves (the
  // rerun check reads two files side by side) is whole sectors too.
  static constexpr std::size_t kBufferSize = 32256;
  // Longest file name kept (a full DOS path is at most 64 characters).
  static constexpr std::size_t kNameCapacity = 80;

  constexpr DosPlatform() = default;

  void ClearScreen() override;
  void PrintLine(std::string_view text) override;
  void ReportError(std::string_view subject, std::string_view cause) override;
  KeyPoll PollKey(KeyText& key) override;
  void AwaitKey() override;
  Request CommandLineRequest() override;
  std::string_view CommandName() override;
  void BeginWork() override;
  int InterruptStatus() override;
  CommandResult RunCommand(std::string_view command_line) override;
  DirectoryLock LockDirectory() override;
  void RemoveLeftovers() override;
  Fault InspectName(std::string_view name, FileInfo& info) override;
  Fault FindInOtherCase(std::string_view name, std::string_view& found) override;
  Fault Rename(std::string_view from, std::string_view to) override;
  Fault OpenRead(std::string_view name, FileHandle& file) override;
  Fault InspectOpen(FileHandle file, FileInfo& info) override;
  Fault ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) override;
  void Close(FileHandle file) override;
  Fault BeginSave(std::string_view name, FileHandle model, SaveHandle& out) override;
  Fault Write(SaveHandle out, std::span<const std::uint8_t> bytes) override;
  Fault CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) override;
  Fault CommitSave(SaveHandle out, const FileInfo* replaces) override;
  void AbandonSave(SaveHandle out) override;
  std::span<std::uint8_t> Buffer() override;

 private:
  // What standard input turned out to be, found out on the first poll.
  enum class Input : std::uint8_t { kUnknown, kDevice, kNulDevice, kFile };

  bool InputEnded();
  std::uint8_t DosMajor();
  bool IsOurSave(SaveHandle out) const;

  Input input_ = Input::kUnknown;
  bool input_ended_ = false;
  std::uint8_t dos_major_ = 0;  // 0 until asked

  // The command processor last tried: the name RunCommand hands back.
  char processor_[kNameCapacity + 1] = {};

  // The one file being saved: its handle, its temporary name and the name
  // it is to take.
  int save_handle_ = -1;
  char save_temporary_[kNameCapacity + 1] = {};
  char save_target_[kNameCapacity + 1] = {};
};

}  // namespace vorla::dos
