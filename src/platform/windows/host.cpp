// The running program's platform: this process's console or redirected
// standard handles, and its current directory.
#include "VORLASET.hpp"
#include "platform/windows/interrupts.hpp"
#include "platform/windows/windows_platform.hpp"

namespace vorla {
namespace {

windows::WindowsPlatform* g_host = nullptr;

void RestoreKeyboard() {
  if (g_host != nullptr) g_host->RestoreKeyboard();
}

}  // namespace

Platform& HostPlatform(int argc, char** argv) {
  static windows::WindowsPlatform host(
      windows::StandardHandles{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                               GetStdHandle(STD_ERROR_HANDLE)},
      argc, argv);
  if (g_host == nullptr) {
    g_host = &host;
    // Before anything is shown, so that Ctrl+C at the question ends the
    // program from the first moment.
    windows::InstallControlHandler(RestoreKeyboard);
    host.TakeKeyboard();
  }
  return host;
}

}  // namespace vorla

// The program's entry: the whole run on this system's platform.
int main(int argc, char** argv) { return vorla::RunSetup(vorla::HostPlatform(argc, argv)); }
