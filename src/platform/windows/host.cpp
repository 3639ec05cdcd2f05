// The program's entry on Windows: this process's console or redirected
// standard handles, its current directory, its arguments and its working
// memory for file bytes.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "VORLASET.hpp"
#include "platform/windows/interrupts.hpp"
#include "platform/windows/windows_platform.hpp"

namespace {

using vorla::windows::WindowsPlatform;

WindowsPlatform* g_host = nullptr;
alignas(64) std::array<std::uint8_t, WindowsPlatform::kBufferSize> g_memory;
static_assert(sizeof g_memory >= vorla::kLeastMemory);

void RestoreKeyboard() {
  if (g_host != nullptr) g_host->RestoreKeyboard();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  static WindowsPlatform host(vorla::windows::StandardHandles{GetStdHandle(STD_INPUT_HANDLE),
                                                              GetStdHandle(STD_OUTPUT_HANDLE),
                                                              GetStdHandle(STD_ERROR_HANDLE)});
  g_host = &host;
  // Before anything is shown, so that Ctrl+C at the question ends the
  // program from the first moment.
  vorla::windows::InstallControlHandler(RestoreKeyboard);
  host.TakeKeyboard();
  return vorla::RunSetup(host, vorla::CommandLine{words, vorla::OptionStyle::kDos}, g_memory);
}
