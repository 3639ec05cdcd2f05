// The words a user reads for each fault, after the file name in an error
// line.
#include "fault_words.hpp"

namespace vorla {

// The words for a fault, as shown after the file name in an error line.
std::string_view DescribeFault(Fault fault) {
  // A fault that IsSystemFault accepts is described by SystemWords from its SystemNumber and never
  // reaches the switch, so the system's own words win over any case below.
  if (IsSystemFault(fault)) return SystemWords(SystemNumber(fault));
  // The switch has no default, so a Fault enumerator added later and left out here can be reported
  // by the compiler's switch warnings instead of passing silently to the generic words.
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
    // These four lines name the attribute flag and the chattr option that clears it, so the user
    // can act on the error without looking it up.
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
    // kFailed and kSystem take no words of their own; they leave the switch and share the generic
    // text below.
    case Fault::kFailed:
    case Fault::kSystem:
      break;
  }
  // Also reached by any value that matches no case, such as a number cast to Fault that names no
  // enumerator, so a caller always gets some text.
  return "operation failed";
}

}  // namespace vorla
