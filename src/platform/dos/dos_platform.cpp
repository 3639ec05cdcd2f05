// What ties the DOS platform's files together: the words for DOS's error
// numbers. Each concern has a file of its own (doc/architecture.md,
// "Where each concern lives").
#include "platform/dos/dos_platform.hpp"

namespace vorla {

// Every DOS error this program meets has a kind of its own (FaultOf); no
// number reaches the words.
std::string_view SystemWords(std::uint16_t /*number*/) { return "operation failed"; }

}  // namespace vorla
