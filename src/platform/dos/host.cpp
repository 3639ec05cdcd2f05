// The running program's platform: DOS itself. Built at compile time, so
// nothing has to run before main.
#include "platform/dos/dos_platform.hpp"

namespace vorla {
namespace {

constinit dos::DosPlatform g_host;

}  // namespace

Platform& HostPlatform() { return g_host; }

}  // namespace vorla
