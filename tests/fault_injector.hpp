// The one way the tests inject faults: a platform that wraps any other, the
// in-memory fake or a real backend, as a test VFS wraps any VFS. Each call
// of every interface (console, keyboard, process, directory, files, serial
// ports) is counted by operation; the N-th call of one may fail, once
// (transient) or from then on (persistent), without reaching the platform
// beneath. A fake or a backend keeps no fault switch of its own. The interrupt is one more
// operation: from the call that fails on, InterruptStatus says an interrupt has come.
#pragma once

#include <array>
#include <functional>
#include <iterator>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::testing {

// Every call of every interface, as the injector counts them, by
// interface. The interrupt is one more: the check InterruptStatus makes.
enum class Op : std::uint8_t {
  // Console
  kClearScreen,  // never fails
  kPrintLine,
  kReportError,  // never fails
  // Keyboard
  kPollKey,   // a fault: the input has ended (kEnded)
  kAwaitKey,  // never fails
  // Process
  kBeginWork,   // never fails
  kInterrupt,   // a fault: InterruptStatus is not 0 from that call on
  kRunCommand,  // a fault: the command processor does not start, for that cause
  // Directory
  kLockDirectory,  // a fault: another run holds the directory (kBusy)
  kNextTemporaryName,
  kRemove,
  kInspectName,
  kFindInOtherCase,
  kRename,
  kSyncNames,
  // Files
  kOpenRead,
  kInspectOpen,
  kReadAt,
  kClose,  // never fails
  kBeginSave,
  kWrite,
  kCopyRange,
  kGiveRights,
  kCommitSave,
  kAbandonSave,  // never fails
  // SerialPorts
  kOpenSerial,  // a fault: the port is refused (kInUse, kAccessDenied, else no such port)
  kSendSerial,
  kReceiveSerial,
  kCloseSerial,  // never fails
  kCount
};
inline constexpr std::size_t kOps = static_cast<std::size_t>(Op::kCount);
inline const char* NameOf(Op op) {
  static constexpr const char* kNames[] = {
      "ClearScreen", "PrintLine",   "ReportError",     "PollKey",       "AwaitKey",
      "BeginWork",   "Interrupt",   "RunCommand",      "LockDirectory", "NextTemporaryName",
      "Remove",      "InspectName", "FindInOtherCase", "Rename",        "SyncNames",
      "OpenRead",    "InspectOpen", "ReadAt",          "Close",         "BeginSave",
      "Write",       "CopyRange",   "GiveRights",      "CommitSave",    "AbandonSave",
      "OpenSerial",  "SendSerial",  "ReceiveSerial",   "CloseSerial"};
  static_assert(std::size(kNames) == kOps);
  return kNames[static_cast<std::size_t>(op)];
}
// Whether the call touches the directory or its files, or runs a command:
// what only the set-up's work may do.
constexpr bool TouchesFiles(Op op) {
  return op == Op::kRunCommand || (op >= Op::kLockDirectory && op <= Op::kAbandonSave);
}
// Whether a call of this kind can fail at all.
constexpr bool Faultable(Op op) {
  switch (op) {
    case Op::kClearScreen:
    case Op::kReportError:
    case Op::kAwaitKey:
    case Op::kBeginWork:
    case Op::kClose:
    case Op::kAbandonSave:
    case Op::kCloseSerial:
      return false;
    default:
      return true;
  }
}

// The exit status an injected interrupt stands for, as POSIX gives Ctrl+C.
inline constexpr int kInjectedInterrupt = 130;
// The command processor an injected RunCommand fault names.
inline constexpr std::string_view kInjectedProcessor = "INJECTED.COM";

class FaultInjector final : public Platform {
 public:
  explicit FaultInjector(Platform& real) : real_(real) {}

  // The `nth` call of `op` (1 for the first) fails with `fault`; with
  // `persistent`, every later one too.
  void Inject(Op op, int nth, Fault fault, bool persistent = false) {
    injections_[Index(op)] = Injection{nth, fault, persistent};
  }
  // Runs before the `nth` call of `op` reaches the platform beneath (or
  // fails): another program's doing at that moment.
  void Before(Op op, int nth, std::function<void()> action) {
    hooks_[Index(op)] = Hook{nth, std::move(action)};
  }
  // Runs right after each command the command processor ran: another
  // program's doing the moment the REN is done.
  std::function<void()> after_command;
  // An interrupt has come: InterruptStatus says so from now on.
  void Interrupt() { interrupted_ = true; }
  // Stands in for the command processor's own answer, when set.
  std::function<CommandResult(std::string_view)> command;
  // A rights outcome of the test's own, for what a real disk will not
  // refuse on demand, given once the platform beneath has given the rights.
  std::function<RightsOutcome()> rights;

  int calls(Op op) const { return calls_[Index(op)]; }

  void ClearScreen() override {
    (void)Call(Op::kClearScreen);
    real_.ClearScreen();
  }
  Fault PrintLine(std::string_view text) override {
    if (const Fault fault = Call(Op::kPrintLine); fault != Fault::kNone) return fault;
    return real_.PrintLine(text);
  }
  void ReportError(std::string_view subject, std::string_view cause) override {
    (void)Call(Op::kReportError);
    real_.ReportError(subject, cause);
  }
  KeyPoll PollKey(KeyText& key) override {
    if (Call(Op::kPollKey) != Fault::kNone) return KeyPoll::kEnded;
    return real_.PollKey(key);
  }
  void AwaitKey() override {
    (void)Call(Op::kAwaitKey);
    real_.AwaitKey();
  }
  void BeginWork() override {
    (void)Call(Op::kBeginWork);
    real_.BeginWork();
  }
  int InterruptStatus() override {
    if (Call(Op::kInterrupt) != Fault::kNone) interrupted_ = true;
    const int real = real_.InterruptStatus();
    return interrupted_ ? kInjectedInterrupt : real;
  }
  CommandResult RunCommand(std::string_view command_line) override {
    if (const Fault fault = Call(Op::kRunCommand); fault != Fault::kNone) {
      return CommandResult{CommandOutcome::kNotStarted, fault, NameText::Of(kInjectedProcessor)};
    }
    const CommandResult result = command ? command(command_line) : real_.RunCommand(command_line);
    if (after_command) after_command();
    return result;
  }
  DirectoryLock LockDirectory() override {
    if (Call(Op::kLockDirectory) != Fault::kNone) return DirectoryLock::kBusy;
    return real_.LockDirectory();
  }
  Fault NextTemporaryName(std::size_t& at, NameText& name) override {
    if (const Fault fault = Call(Op::kNextTemporaryName); fault != Fault::kNone) return fault;
    return real_.NextTemporaryName(at, name);
  }
  Fault Remove(std::string_view name) override {
    if (const Fault fault = Call(Op::kRemove); fault != Fault::kNone) return fault;
    return real_.Remove(name);
  }
  Fault InspectName(std::string_view name, FileInfo& info) override {
    if (const Fault fault = Call(Op::kInspectName); fault != Fault::kNone) return fault;
    return real_.InspectName(name, info);
  }
  Fault FindInOtherCase(std::string_view name, NameText& found) override {
    if (const Fault fault = Call(Op::kFindInOtherCase); fault != Fault::kNone) return fault;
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
  void Close(FileHandle file) override {
    (void)Call(Op::kClose);
    real_.Close(file);
  }
  Fault BeginSave(std::string_view name, FileHandle model, SaveHandle& out) override {
    if (const Fault fault = Call(Op::kBeginSave); fault != Fault::kNone) return fault;
    return real_.BeginSave(name, model, out);
  }
  Fault Write(SaveHandle out, std::span<const std::uint8_t> bytes) override {
    if (const Fault fault = Call(Op::kWrite); fault != Fault::kNone) return fault;
    return real_.Write(out, bytes);
  }
  Fault CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) override {
    if (const Fault fault = Call(Op::kCopyRange); fault != Fault::kNone) return fault;
    // As a backend's own copy sees an interrupt recorded meanwhile.
    if (interrupted_) return Fault::kInterrupted;
    return real_.CopyRange(from, offset, bytes, out);
  }
  RightsOutcome GiveRights(SaveHandle out, FileHandle model) override {
    if (const Fault fault = Call(Op::kGiveRights); fault != Fault::kNone) {
      return RightsOutcome::Refused(fault);
    }
    const RightsOutcome real = real_.GiveRights(out, model);
    return rights && real.fault == Fault::kNone ? rights() : real;
  }
  CommitOutcome CommitSave(SaveHandle out, const CheckedFile* replaces) override {
    if (const Fault fault = Call(Op::kCommitSave); fault != Fault::kNone) {
      // A failed commit leaves nothing behind and closes the checked file.
      real_.AbandonSave(out);
      if (replaces != nullptr) real_.Close(replaces->held);
      CommitOutcome outcome;
      outcome.fault = fault;
      return outcome;
    }
    return real_.CommitSave(out, replaces);
  }
  void AbandonSave(SaveHandle out) override {
    (void)Call(Op::kAbandonSave);
    real_.AbandonSave(out);
  }
  Fault SyncNames() override {
    if (const Fault fault = Call(Op::kSyncNames); fault != Fault::kNone) return fault;
    return real_.SyncNames();
  }
  SerialOpening OpenSerial(ComPort port, SerialHandle& handle) override {
    if (const Fault fault = Call(Op::kOpenSerial); fault != Fault::kNone) {
      SerialOpening refused;
      refused.outcome = fault == Fault::kInUse          ? PortOpening::kInUse
                        : fault == Fault::kAccessDenied ? PortOpening::kAccessDenied
                                                        : PortOpening::kNoSuchPort;
      return refused;
    }
    return real_.OpenSerial(port, handle);
  }
  Fault SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) override {
    if (const Fault fault = Call(Op::kSendSerial); fault != Fault::kNone) return fault;
    return real_.SendSerial(handle, bytes);
  }
  Fault ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into, std::uint16_t within_ms,
                      std::size_t& got) override {
    if (const Fault fault = Call(Op::kReceiveSerial); fault != Fault::kNone) return fault;
    return real_.ReceiveSerial(handle, into, within_ms, got);
  }
  void CloseSerial(SerialHandle handle) override {
    (void)Call(Op::kCloseSerial);
    real_.CloseSerial(handle);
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

  // Counts a call; the fault it is to fail with, else kNone.
  Fault Call(Op op) {
    const int call = ++calls_[Index(op)];
    Hook& hook = hooks_[Index(op)];
    if (hook.action && call == hook.nth) hook.action();
    const Injection& injection = injections_[Index(op)];
    if (injection.countdown == 0) return Fault::kNone;
    const bool fails =
        call == injection.countdown || (injection.persistent && call > injection.countdown);
    if (!fails) return Fault::kNone;
    // A system says kInterrupted only once an interrupt is recorded.
    if (injection.fault == Fault::kInterrupted) interrupted_ = true;
    return injection.fault;
  }

  Platform& real_;
  std::array<Injection, kOps> injections_{};
  std::array<Hook, kOps> hooks_{};
  std::array<int, kOps> calls_{};
  bool interrupted_ = false;
};

}  // namespace vorla::testing
