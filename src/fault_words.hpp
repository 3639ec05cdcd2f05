// The words for a fault, as the program says them to a user.
#pragma once

#include <string_view>

#include "platform/fault.hpp"

namespace vorla {

// The words for a fault, as shown after the file name in an error line.
std::string_view DescribeFault(Fault fault);

}  // namespace vorla
