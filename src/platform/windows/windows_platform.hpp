// The platform over the Win32 API: the console (or redirected standard
// handles) for the screen and keyboard, cmd.exe for REN, and the files of
// the current directory by handle. One file a concern, named as in posix/
// and dos/ (the table in doc/architecture.md, "Where each concern lives");
// key_events is Windows' own.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/command_processor.hpp"
#include "platform/windows/keyboard.hpp"
#include "platform/windows/serial.hpp"

namespace vorla::windows {

class WindowsPlatform final : public Platform {
 public:
  // The program's working memory for file bytes (host.cpp): large enough
  // that a big companion goes through in few reads and writes, small
  // enough to be nothing beside it.
  static constexpr std::size_t kBufferSize = std::size_t{256} << 10;

  explicit WindowsPlatform(const StandardHandles& handles);
  ~WindowsPlatform();
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  // Ctrl+C made a signal rather than a key, until BeginWork or the end.
  void TakeKeyboard() { keyboard_.TakeOver(); }
  // Called before the program ends at the question: the console's input
  // mode as it was.
  void RestoreKeyboard() { keyboard_.GiveBack(); }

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
  // A new file written under a temporary name until it takes its target's.
  struct PendingSave {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temporary;
    std::wstring target;
  };
  // A file open for reading; a slot stays in use until Close.
  struct OpenedFile {
    bool used = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
  };
  static constexpr std::size_t kOpenFiles = 8;
  static constexpr std::size_t kSaves = 2;

  HANDLE OpenFile(FileHandle file) const;
  PendingSave* FindSave(SaveHandle out);
  void DropSave(PendingSave& save);
  Fault ReplaceTarget(const PendingSave& save, const FileInfo* replaces);

  StandardHandles handles_;
  windows::Keyboard keyboard_;
  std::array<OpenedFile, kOpenFiles> open_;
  std::array<PendingSave, kSaves> saves_;
  DWORD save_counter_ = 0;
  HANDLE lock_ = nullptr;
  std::vector<std::string> temporaries_;  // the names NextTemporaryName lists
  SerialPort serial_;                     // the port the modem probe has open
};

}  // namespace vorla::windows
