// Wraps a real platform and makes chosen operations fail, for the faults a
// real disk will not produce on demand: a failing read or write, a full
// disk, a refused rename, an interrupt at a given step. Each operation has
// a countdown: the N-th call fails, once (transient) or from then on
// (persistent).
#pragma once

#include <array>
#include <functional>

#include "platform/platform.hpp"

namespace vorla::testing {

enum class Op : std::uint8_t {
  kOpenRead,
  kInspectName,
  kInspectOpen,
  kReadAt,
  kBeginSave,
  kWrite,
  kCopyRange,
  kGiveRights,
  kCommitSave,
  kRename,
  kSyncNames,
  kCount
};

class FaultyPlatform final : public Platform {
 public:
  explicit FaultyPlatform(Platform& real) : real_(real) {}

  // The `nth` call of `op` (1 for the first) fails with `fault`; with
  // `persistent`, every later one too.
  void Inject(Op op, int nth, Fault fault, bool persistent = false) {
    injections_[Index(op)] = Injection{nth, fault, persistent};
  }
  // From the `nth` call of CopyRange on, an interrupt has come.
  int interrupt_at_copy = 0;
  // Stands in for the command processor's own answer, when set.
  std::function<CommandResult(std::string_view)> command;
  DirectoryLock lock = DirectoryLock::kLocked;
  // Runs before the `nth` call of `op` reaches the real platform.
  void Before(Op op, int nth, std::function<void()> action) {
    hooks_[Index(op)] = Hook{nth, std::move(action)};
  }

  int calls(Op op) const { return calls_[Index(op)]; }

  void ClearScreen() override { real_.ClearScreen(); }
  Fault PrintLine(std::string_view text) override { return real_.PrintLine(text); }
  void ReportError(std::string_view subject, std::string_view cause) override {
    real_.ReportError(subject, cause);
  }
  KeyPoll PollKey(KeyText& key) override { return real_.PollKey(key); }
  void AwaitKey() override { real_.AwaitKey(); }
  void BeginWork() override { real_.BeginWork(); }
  int InterruptStatus() override {
    return interrupt_at_copy != 0 && calls(Op::kCopyRange) >= interrupt_at_copy ? 130 : 0;
  }
  CommandResult RunCommand(std::string_view command_line) override {
    return command ? command(command_line) : real_.RunCommand(command_line);
  }
  DirectoryLock LockDirectory() override {
    return lock == DirectoryLock::kLocked ? real_.LockDirectory() : lock;
  }
  Fault NextTemporaryName(std::size_t& at, std::string_view& name) override {
    return real_.NextTemporaryName(at, name);
  }
  Fault Remove(std::string_view name) override { return real_.Remove(name); }
  Fault InspectName(std::string_view name, FileInfo& info) override {
    if (const Fault fault = Call(Op::kInspectName); fault != Fault::kNone) return fault;
    return real_.InspectName(name, info);
  }
  Fault FindInOtherCase(std::string_view name, std::string_view& found) override {
    return real_.FindInOtherCase(name, found);
  }
  Fault Rename(std::string_view from, std::string_view to) override {
    if (const Fault fault = Call(Op::kRename); fault != Fault::kNone) return fault;
    return real_.Rename(from, to);
  }
  Fault OpenRead(std::string_view name, FileHandle& file) override {
    if (const Fault fault = Call(Op::kOpenRead); fault != Fault::kNone) return fault;
    return real_.OpenRead(name, file);
  }
  Fault InspectOpen(FileHandle file, FileInfo& info) override {
    if (const Fault fault = Call(Op::kInspectOpen); fault != Fault::kNone) return fault;
    return real_.InspectOpen(file, info);
  }
  Fault ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) override {
    if (const Fault fault = Call(Op::kReadAt); fault != Fault::kNone) return fault;
    return real_.ReadAt(file, offset, into);
  }
  void Close(FileHandle file) override { real_.Close(file); }
  Fault BeginSave(std::string_view name, SaveHandle& out) override {
    if (const Fault fault = Call(Op::kBeginSave); fault != Fault::kNone) return fault;
    return real_.BeginSave(name, out);
  }
  Fault Write(SaveHandle out, std::span<const std::uint8_t> bytes) override {
    if (const Fault fault = Call(Op::kWrite); fault != Fault::kNone) return fault;
    return real_.Write(out, bytes);
  }
  Fault CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) override {
    if (const Fault fault = Call(Op::kCopyRange); fault != Fault::kNone) return fault;
    if (InterruptStatus() != 0) return Fault::kInterrupted;
    return real_.CopyRange(from, offset, bytes, out);
  }
  // A rights outcome of the test's own, for what a real disk will not
  // refuse on demand; else the real platform's.
  std::function<RightsOutcome()> rights;
  RightsOutcome GiveRights(SaveHandle out, FileHandle model) override {
    if (const Fault fault = Call(Op::kGiveRights); fault != Fault::kNone) {
      return RightsOutcome::Refused(fault);
    }
    if (rights) {
      const RightsOutcome real = real_.GiveRights(out, model);
      return real.fault == Fault::kNone ? rights() : real;
    }
    return real_.GiveRights(out, model);
  }
  CommitOutcome CommitSave(SaveHandle out, const CheckedFile* replaces) override {
    if (const Fault fault = Call(Op::kCommitSave); fault != Fault::kNone) {
      real_.AbandonSave(out);  // a failed commit leaves nothing behind
      if (replaces != nullptr) real_.Close(replaces->held);
      CommitOutcome outcome;
      outcome.fault = fault;
      return outcome;
    }
    return real_.CommitSave(out, replaces);
  }
  void AbandonSave(SaveHandle out) override { real_.AbandonSave(out); }
  Fault SyncNames() override {
    if (const Fault fault = Call(Op::kSyncNames); fault != Fault::kNone) return fault;
    return real_.SyncNames();
  }

 private:
  struct Injection {
    int countdown = 0;  // 0: never
    Fault fault = Fault::kNone;
    bool persistent = false;
  };
  struct Hook {
    int nth = 0;
    std::function<void()> action;
  };

  static constexpr std::size_t Index(Op op) { return static_cast<std::size_t>(op); }

  Fault Call(Op op) {
    const int call = ++calls_[Index(op)];
    Hook& hook = hooks_[Index(op)];
    if (hook.action && call == hook.nth) hook.action();
    const Injection& injection = injections_[Index(op)];
    if (injection.countdown == 0) return Fault::kNone;
    const bool fails =
        call == injection.countdown || (injection.persistent && call > injection.countdown);
    return fails ? injection.fault : Fault::kNone;
  }

  Platform& real_;
  std::array<Injection, static_cast<std::size_t>(Op::kCount)> injections_{};
  std::array<Hook, static_cast<std::size_t>(Op::kCount)> hooks_{};
  std::array<int, static_cast<std::size_t>(Op::kCount)> calls_{};
};

}  // namespace vorla::testing
