// The named constructors of a Failure, once for all the steps.
#include "failure.hpp"

#include "user_texts.hpp"

namespace vorla {

// An empty file name and an empty Message: stopped() is false, and cause() reads as empty text.
Failure Failure::None() { return Failure(Kind::kNone, {}, Message()); }

Failure Failure::About(std::string_view file, const Message& cause) {
  return Failure(Kind::kFile, file, cause);
}

// The fault's words from DescribeFault become the cause; file_ keeps only a view, so the name's
// text must outlive the Failure.
Failure Failure::About(std::string_view file, Fault fault) {
  return About(file, Message(DescribeFault(fault)));
}

// No file is stored: Subject returns whichever name the caller passes for the original.
Failure Failure::AboutOriginal(const Message& cause) { return Failure(Kind::kOriginal, {}, cause); }

Failure Failure::AboutOriginal(Fault fault) { return AboutOriginal(Message(DescribeFault(fault))); }

Failure Failure::AboutOriginal(std::string_view cause) { return AboutOriginal(Message(cause)); }

// The cause stays empty; interrupted() is what tells this kind apart.
Failure Failure::Interrupted() { return Failure(Kind::kInterrupted, {}, Message()); }

}  // namespace vorla
