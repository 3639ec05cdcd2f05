// The screen and the error output on DOS: text through handles 1 and 2,
// the video BIOS for clearing the screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla::dos {

// Writes the text to a handle; nothing to be done when it refuses text.
void WriteText(std::uint16_t handle, std::string_view text);

}  // namespace vorla::dos
