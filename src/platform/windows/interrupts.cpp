#include "platform/windows/interrupts.hpp"

#include "platform/windows/windows_platform.hpp"

#include <atomic>

namespace vorla::windows {
namespace {

enum Stage : int { kAsking, kWorking, kEnding };

// Moved on by compare-and-swap only, so the handler's thread and the main
// thread agree on which of them gets there first: either the program ends
// before it touches a file, or it works on and the interrupt is recorded.
std::atomic<int> g_stage{kAsking};
std::atomic<bool> g_interrupted{false};
void (*g_before_exit)() = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  int stage = kAsking;
  if (g_stage.compare_exchange_strong(stage, kEnding)) {
    if (g_before_exit != nullptr) g_before_exit();
    ExitProcess(kInterruptedStatus);
  }
  g_interrupted.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The console is closing, or the user logging off: the system ends the
  // process as soon as this handler returns. Holding it here lets the work
  // see the interrupt, put the files back and end by itself, within the
  // few seconds the system waits.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InstallControlHandler(void (*before_exit)()) {
  g_before_exit = before_exit;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void BeginRecordingInterrupts() {
  int stage = kAsking;
  if (!g_stage.compare_exchange_strong(stage, kWorking) && stage == kEnding) {
    // The handler is ending the program right now: touch nothing.
    Sleep(INFINITE);
  }
}

void RecordInterrupt() { g_interrupted.store(true); }

bool InterruptRecorded() { return g_interrupted.load(); }

void WindowsPlatform::BeginWork() {
  BeginRecordingInterrupts();
  keyboard_.GiveBack();
}

int WindowsPlatform::InterruptStatus() {
  return InterruptRecorded() ? static_cast<int>(kInterruptedStatus) : 0;
}

}  // namespace vorla::windows
