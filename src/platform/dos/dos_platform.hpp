// The platform over DOS: handles 0, 1 and 2 for the keyboard, screen and
// errors, the video BIOS for clearing the screen, EXEC for the command
// processor, and DOS file handles for the files of the current directory.
#pragma once

#include "platform/platform.hpp"

namespace vorla::dos {

class DosPlatform final : public Platform {
 public:
  // The largest piece one read or write carries, and the size of the one
  // buffer: a signed 16-bit count, as DOS's own tools use.
  static constexpr std::size_t kPieceLimit = 32767;
  // Longest file name kept (a full DOS path is at most 64 characters).
  static constexpr std::size_t kNameCapacity = 80;

  constexpr DosPlatform() = default;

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

 private:
  // What standard input turned out to be, found out on the first poll.
  enum class Input : std::uint8_t { kUnknown, kDevice, kNulDevice, kFile };

  bool InputEnded();

  Input input_ = Input::kUnknown;
  bool input_ended_ = false;
  std::uint8_t dos_major_ = 0;  // 0 until asked

  // The one file being saved: its handle, its temporary name and the name
  // it is to take.
  FileHandle save_handle_ = -1;
  char save_temporary_[kNameCapacity + 1] = {};
  char save_target_[kNameCapacity + 1] = {};
};

}  // namespace vorla::dos
