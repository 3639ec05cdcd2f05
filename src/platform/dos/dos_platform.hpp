// The platform over DOS: handles 0, 1 and 2 for the keyboard, screen and
// errors, the video BIOS for clearing the screen, EXEC for the command
// processor, and DOS file handles for the files of the current directory.
// One file a concern, named as in posix/ and windows/ (the table in
// doc/architecture.md, "Where each concern lives"); start.cpp and
// runtime.cpp are DOS's own.
#pragma once

#include "platform/dos/files.hpp"
#include "platform/dos/serial.hpp"
#include "platform/platform.hpp"

namespace vorla::dos {

class DosPlatform final : public Platform {
 public:
  // The program's working memory for file bytes (host.cpp): 50 sectors,
  // under the 32,767 bytes a DOS read or write carries by the usual signed
  // count, so that each of its halves (the rerun check reads two files side
  // by side) is whole sectors too, 25 each; small enough that the program,
  // its memory and its stack fit in one 64 KiB segment.
  static constexpr std::size_t kBufferSize = 25600;

  constexpr DosPlatform() = default;

  // Called before anything is shown. Until BeginWork, Ctrl+C and
  // Ctrl+Break end the run, nothing touched, with errorlevel 130: pressed at
  // the keyboard, even before the question appeared, or acted on by DOS,
  // through this program's own break handler.
  void TakeBreaks();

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
  RightsOutcome GiveRights(SaveHandle out, FileHandle model) override;
  CommitOutcome CommitSave(SaveHandle out, const CheckedFile* replaces) override;
  void AbandonSave(SaveHandle out) override;
  Fault SyncNames() override;
  SerialOpening OpenSerial(ComPort port, SerialHandle& handle) override;
  Fault SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) override;
  Fault ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into, std::uint16_t within_ms,
                      std::size_t& got) override;
  void CloseSerial(SerialHandle handle) override;

 private:
  // What standard input turned out to be, found out on the first poll: the
  // keyboard (the console), another device, NUL, or a file.
  enum class Input : std::uint8_t { kUnknown, kConsole, kDevice, kNulDevice, kFile };

  bool InputEnded();
  bool IsOurSave(SaveHandle out) const;
  Fault CloseCommitted(std::uint16_t handle);
  const char* NameOfOpen(FileHandle file) const;

  Input input_ = Input::kUnknown;
  bool input_ended_ = false;
  // Ctrl+C or Ctrl+Break was waiting when the program started.
  bool break_typed_ahead_ = false;

  // The names of the files open for reading, by handle: DOS gives a file's
  // attributes by name only. The program has two open at a time.
  struct OpenName {
    int handle = -1;
    char name[kNameCapacity + 1] = {};
  };
  OpenName open_names_[2];

  // The one file being saved: its handle, whether that is still open (it
  // is closed once given its attributes), its temporary name and the name
  // it is to take.
  int save_handle_ = -1;
  bool save_open_ = false;
  char save_temporary_[kNameCapacity + 1] = {};
  char save_target_[kNameCapacity + 1] = {};

  Uart uart_;  // the port the modem probe has open
};

}  // namespace vorla::dos
