// The port a test names by its number, as the tables write it.
#pragma once

#include <optional>

#include "companion_patch.hpp"

namespace vorla::testing {

// 1 and 2 are the two ports; anything else, no answer.
inline std::optional<Port> PortOf(int number) {
  if (number == 1) return Port::kCom1;
  if (number == 2) return Port::kCom2;
  return std::nullopt;
}

}  // namespace vorla::testing
