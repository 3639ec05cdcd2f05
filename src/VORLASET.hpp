// The set-up dialogue: asks which serial port handles the modem and has the
// companion program patched for it.
#pragma once

#include <optional>

#include "companion_patch.hpp"
#include "options.hpp"
#include "platform/platform.hpp"
#include "user_texts.hpp"

namespace vorla {

// Exit statuses of the program. An interrupt during the work ends it with
// the system's own status for that (130 for Ctrl+C on POSIX).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitPatchFailed = 1;
inline constexpr int kExitNoAnswer = 2;
// An option the program does not know: nothing was shown or touched.
inline constexpr int kExitUnknownOption = 3;

// The whole run: the screen, the question, the patch; or, when the command
// line asks for it, the usage, the version or the modem probe. `memory` is the program's
// working memory for file bytes, as PatchCompanion takes it. Returns the
// exit status.
int RunSetup(Platform& platform, const CommandLine& command_line, std::span<std::uint8_t> memory);

// Waits for the key 1 or 2 and returns its port; every other key is
// dropped. Nothing when the input ends before either arrived.
std::optional<Port> AskForPort(Keyboard& keyboard, Console& console);

}  // namespace vorla
