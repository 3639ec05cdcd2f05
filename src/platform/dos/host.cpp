// The program's entry on DOS: the platform, built at compile time so that
// nothing has to run before main; the command tail as typed; the working
// memory for file bytes.
#include <array>
#include <cstdint>
#include <string_view>

#include "VORLASET.hpp"
#include "platform/dos/dos_calls.hpp"
#include "platform/dos/dos_platform.hpp"

namespace {

using vorla::dos::DosPlatform;

constinit DosPlatform g_host;
std::array<std::uint8_t, DosPlatform::kBufferSize> g_memory;
static_assert(sizeof g_memory >= vorla::kLeastMemory);
char g_tail[128];

// The command tail at PSP:80h: its length, then the text as typed after the
// program's name. DOS hands a program no argument vector; the text stays
// one word, which the logic splits (RequestOf).
std::string_view CommandTail() {
  const std::uint16_t psp = vorla::dos::OwnSegment();
  std::size_t length = vorla::dos::PeekByte(psp, 0x80);
  if (length > 127) length = 127;
  for (std::size_t i = 0; i < length; ++i) {
    g_tail[i] = static_cast<char>(vorla::dos::PeekByte(psp, static_cast<std::uint16_t>(0x81 + i)));
  }
  return {g_tail, length};
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
  const std::string_view tail[] = {CommandTail()};
  g_host.TakeBreaks();
  return vorla::RunSetup(g_host, vorla::CommandLine{tail, vorla::OptionStyle::kDos}, g_memory);
}
