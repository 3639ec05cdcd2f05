// The lines joined from more than a text and a cause: the wording of rights.
#include "user_texts.hpp"

namespace vorla {
namespace {

// The DOS and Windows attributes among `bits`, for a line: "attributes
// read-only, hidden".
Message AttributeNames(std::uint8_t bits) {
  static constexpr std::string_view kNames[] = {"read-only", "hidden", "system"};
  Message names((bits & (bits - 1)) == 0 ? "attribute " : "attributes ");
  std::string_view separator;
  for (unsigned at = 0; at < 3; ++at) {
    if ((bits & (1u << at)) == 0) continue;
    names.Append(separator);
    names.Append(kNames[at]);
    separator = ", ";
  }
  return names;
}

}  // namespace

Message RightsNotGiven(const RightsOutcome& rights) {
  if (rights.fault == Fault::kOwnerNotKept) {
    const Decimal owner(rights.owner);
    const Decimal group(rights.group);
    return Message("owned by user ", owner, ", group ", group,
                   ", which this user cannot give a new file; run VORLASET as "
                   "user ",
                   owner, " in group ", group, ", or as root");
  }
  if (!rights.attribute.empty()) {
    return Message("the new file could not be given its ", rights.attribute, kColon,
                   DescribeFault(rights.fault));
  }
  if (rights.not_given != 0) {
    return Message("the new file could not be given the ", AttributeNames(rights.not_given).view(),
                   kColon, DescribeFault(rights.fault));
  }
  return Message(DescribeFault(rights.fault));
}

Message AttributesNotGiven(std::uint8_t not_given) {
  return Message("rebuilt, but this DOS did not give it the ", AttributeNames(not_given).view());
}

}  // namespace vorla
