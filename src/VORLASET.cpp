// The program's entry and its whole dialogue with the user.
#include "VORLASET.hpp"

#include "companion_patch.hpp"

namespace vorla {

int AskForPort(Platform& platform) {
  for (;;) {
    KeyText key;
    const KeyPoll poll = platform.PollKey(key);
    int port = 0;
    if (poll == KeyPoll::kEnded) return 0;
    if (poll == KeyPoll::kNone) {
      // Nothing typed yet: sleep until the keyboard has something rather
      // than spin on the poll.
      platform.AwaitKey();
      continue;
    }
    // The whole key text must match, so a special key whose sequence holds
    // a digit never counts as that digit.
    if (key.view() == "1") port = 1;
    if (key.view() == "2") port = 2;
    if (port > 0) return port;
  }
}

int RunSetup(Platform& platform) {
  platform.ClearScreen();
  platform.PrintLine(kTitle);
  platform.PrintLine("");
  platform.PrintLine(kQuestion);
  platform.PrintLine("");
  platform.PrintLine(kAnswer1);
  platform.PrintLine("");
  platform.PrintLine(kAnswer2);
  platform.PrintLine("");

  const int port = AskForPort(platform);
  if (port == 0) {
    platform.ReportError("standard input", "ended before the key 1 or 2 was pressed");
    return kExitNoAnswer;
  }
  return PatchCompanion(platform, port) ? kExitSuccess : kExitPatchFailed;
}

}  // namespace vorla

#ifndef VORLASET_NO_ENTRY
int main() { return vorla::RunSetup(vorla::HostPlatform()); }
#endif
