// The running program's platform: DOS itself. Built at compile time, so
// nothing has to run before main.
#include "VORLASET.hpp"
#include "platform/dos/dos_platform.hpp"

namespace vorla {
namespace {

constinit dos::DosPlatform g_host;

}  // namespace

// DOS hands a program no argument vector; the platform reads the command
// tail in the PSP itself.
Platform& HostPlatform(int /*argc*/, char** /*argv*/) {
  g_host.TakeBreaks();
  return g_host;
}

}  // namespace vorla

// The program's entry: the whole run on this system's platform.
int main(int argc, char** argv) { return vorla::RunSetup(vorla::HostPlatform(argc, argv)); }
