// The lines joined from more than a text and a cause: the wording of rights.
#include "user_texts.hpp"

namespace vorla {
namespace {

// The DOS and Windows attributes among `bits`, for a line: "attributes
// read-only, hidden".
Message AttributeNames(std::uint8_t bits) {
  // Each name sits at the index of its bit: bit 0 is read-only, bit 1 hidden, bit 2 system.
  static constexpr std::string_view kNames[] = {"read-only", "hidden", "system"};
  // Clearing the lowest set bit leaves zero only when at most one bit is set, so 4 (system) takes
  // the singular while 5 (0b101) gives "attributes read-only, system"; 0 also takes the singular,
  // with no name after it.
  Message names((bits & (bits - 1)) == 0 ? "attribute " : "attributes ");
  // Empty before the first name, so the line never starts with a comma.
  std::string_view separator;
  for (unsigned at = 0; at < 3; ++at) {
    // Only the lowest three bits are looked at; any higher bit is never named.
    if ((bits & (1u << at)) == 0) continue;
    names.Append(separator);
    names.Append(kNames[at]);
    separator = ", ";
  }
  return names;
}

}  // namespace

Message RightsNotGiven(const RightsOutcome& rights) {
  // Checked first: an owner that could not be kept is told in full whatever the other fields hold,
  // with the user and group to run as.
  if (rights.fault == Fault::kOwnerNotKept) {
    const Decimal owner(rights.owner);
    const Decimal group(rights.group);
    return Message("owned by user ", owner, ", group ", group,
                   ", which this user cannot give a new file; run VORLASET as "
                   "user ",
                   owner, " in group ", group, ", or as root");
  }
  // A named attribute goes before the DOS attribute bits, so when both are set only the named one
  // is told.
  if (!rights.attribute.empty()) {
    return Message("the new file could not be given its ", rights.attribute.view(), kColon,
                   DescribeFault(rights.fault));
  }
  // Here `not_given` is the bit mask AttributeNames words, followed by the fault's own words.
  if (rights.not_given != 0) {
    return Message("the new file could not be given the ", AttributeNames(rights.not_given).view(),
                   kColon, DescribeFault(rights.fault));
  }
  // With nothing more particular known, the line is just the fault's words.
  return Message(DescribeFault(rights.fault));
}

// The words for each fault: the program's for the kinds it knows, the
// system's own for a number it does not.
std::string_view DescribeFault(Fault fault) {
  // A system fault takes the system's words for its number before the switch, so the switch only
  // sees the program's own kinds.
  if (IsSystemFault(fault)) return SystemWords(SystemNumber(fault));
  switch (fault) {
    case Fault::kNone:
      return "no error";
    case Fault::kNotFound:
      return "file not found";
    case Fault::kAccessDenied:
      return "access denied";
    case Fault::kExists:
      return "file already exists";
    case Fault::kNotAFile:
      return "not a regular file";
    case Fault::kReadFailed:
      return "read error";
    case Fault::kWriteFailed:
      return "write error";
    case Fault::kDiskFull:
      return "disk full";
    case Fault::kNoInodes:
      return "the file system has no free inodes";
    case Fault::kQuotaExceeded:
      return "disk quota exceeded";
    case Fault::kDirectoryFull:
      return "directory is full";
    case Fault::kTooLarge:
      return "file too large";
    case Fault::kNoMemory:
      return "not enough memory";
    case Fault::kWriteProtected:
      return "disk is write-protected";
    case Fault::kInUse:
      return "in use by another program";
    case Fault::kNotAProgram:
      return "not a program";
    case Fault::kInterrupted:
      return "interrupted";
    case Fault::kRightsNotSet:
      return "the new file's access rights could not be set";
    case Fault::kOwnerNotKept:
      return "the new file's owner could not be kept";
    case Fault::kUnsupported:
      return "not supported";
    case Fault::kPipeClosed:
      return "the reader of the output has gone";
    case Fault::kImmutable:
      return "the file is immutable (the i flag; chattr -i takes it off)";
    case Fault::kAppendOnly:
      return "the file is append-only (the a flag; chattr -a takes it off)";
    case Fault::kDirectoryImmutable:
      return "the directory is immutable (the i flag; chattr -i takes it off)";
    case Fault::kDirectoryAppendOnly:
      return "the directory is append-only (the a flag; chattr -a takes it off)";
    case Fault::kNoTemporaryName:
      // Only DOS names its temporary files from a fixed set.
      return "no free temporary name: VORLA.$$0 to VORLA.$$9 are all taken; move them away";
    case Fault::kTooFewFreeNames:
      return "too few free temporary names: a rerun needs two of VORLA.$$0 to VORLA.$$9; move "
             "some away";
    case Fault::kNameTooLong:
      return "name too long";
    // Both fall out of the switch to the general words below.
    case Fault::kFailed:
    case Fault::kSystem:
      break;
  }
  return "operation failed";
}

// Only the attribute names are given here, with no fault words after them.
Message AttributesNotGiven(std::uint8_t not_given) {
  return Message("rebuilt, but this DOS did not give it the ", AttributeNames(not_given).view());
}

}  // namespace vorla
