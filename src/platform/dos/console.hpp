// The screen and the error output on DOS: text through handles 1 and 2,
// the video BIOS for clearing the screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"

namespace vorla::dos {

// Writes the text to a handle: kNone, or why it took not all of it.
Fault WriteText(std::uint16_t handle, std::string_view text);

}  // namespace vorla::dos
