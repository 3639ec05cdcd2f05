// Wraps a real platform and makes chosen operations fail, for the faults a
// real disk will not produce on demand: a failing read or write, a full
// disk, a refused rename, a small count limit.
#pragma once

#include "platform/platform.hpp"

namespace vorla::testing {

class FaultyPlatform final : public Platform {
 public:
  explicit FaultyPlatform(Platform& real) : real_(real) {}

  // Which call of each kind fails (1 for the first), and how; 0 never fails.
  int fail_read = 0;
  int fail_write = 0;
  Fault write_fault = Fault::kDiskFull;
  bool fail_begin_save = false;
  bool fail_commit = false;
  FileSize count_limit = 0;  // 0: the real platform's

  void ClearScreen() override { real_.ClearScreen(); }
  void PrintLine(std::string_view text) override { real_.PrintLine(text); }
  void ReportError(std::string_view subject, std::string_view cause) override {
    real_.ReportError(subject, cause);
  }
  KeyPoll PollKey(KeyText& key) override { return real_.PollKey(key); }
  void AwaitKey() override { real_.AwaitKey(); }
  void RunCommand(std::string_view command_line) override { real_.RunCommand(command_line); }
  void HoldInterrupts() override { real_.HoldInterrupts(); }
  bool Exists(std::string_view name) override { return real_.Exists(name); }
  Fault OpenRead(std::string_view name, FileHandle& file) override { return real_.OpenRead(name, file); }
  Fault Length(FileHandle file, FileSize& bytes) override { return real_.Length(file, bytes); }
  Fault ReadPiece(FileHandle file, std::span<std::uint8_t> buffer,
                  std::span<const std::uint8_t>& piece) override {
    if (++reads_ == fail_read) return Fault::kReadFailed;
    return real_.ReadPiece(file, buffer, piece);
  }
  void Close(FileHandle file) override { real_.Close(file); }
  Fault Rename(std::string_view from, std::string_view to) override { return real_.Rename(from, to); }
  Fault BeginSave(std::string_view name, FileHandle model, FileHandle& out) override {
    if (fail_begin_save) return Fault::kAccessDenied;
    return real_.BeginSave(name, model, out);
  }
  Fault Write(FileHandle out, std::span<const std::uint8_t> bytes) override {
    if (++writes_ == fail_write) return write_fault;
    return real_.Write(out, bytes);
  }
  // A copy reads, then writes: each counts as one call of its kind.
  Fault Copy(FileHandle from, FileHandle out, FileSize bytes, std::span<std::uint8_t> buffer) override {
    if (++reads_ == fail_read) return Fault::kReadFailed;
    if (++writes_ == fail_write) return write_fault;
    return real_.Copy(from, out, bytes, buffer);
  }
  Fault CommitSave(FileHandle out) override {
    if (fail_commit) {
      real_.AbandonSave(out);
      return Fault::kWriteFailed;
    }
    return real_.CommitSave(out);
  }
  void AbandonSave(FileHandle out) override { real_.AbandonSave(out); }
  Fault Buffer(std::size_t bytes, std::span<std::uint8_t>& out) override {
    if (count_limit != 0 && bytes > count_limit) return Fault::kTooLarge;
    return real_.Buffer(bytes, out);
  }
  FileSize CountLimit() const override { return count_limit != 0 ? count_limit : real_.CountLimit(); }

  int writes() const { return writes_; }

 private:
  Platform& real_;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace vorla::testing
