// A fault: why a call of the platform failed. Every call of every
// interface reports failure as one of these values; the logic turns it into
// the words a user reads (DescribeFault, in the logic), and a backend turns
// its system's error into it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

// Why an operation failed, in terms a user can act on: one of the kinds
// below, or, for a refusal the program has no kind for, the system's own
// error number for it (SystemFault), told in the system's own words.
enum class [[nodiscard]] Fault : std::uint16_t{
    kNone = 0,
    kNotFound,             // no file of that name
    kAccessDenied,         // the system refused to open, create or replace it
    kExists,               // the name is already taken
    kNotAFile,             // a directory or device, not a file
    kReadFailed,           // an I/O error, or the file ended before the bytes asked for
    kWriteFailed,          // an I/O error while writing
    kDiskFull,             // no room left for the bytes
    kNoInodes,             // room for bytes, but no free inode for another file
    kQuotaExceeded,        // the user's share of the disk is used up
    kDirectoryFull,        // the directory can take no further entry
    kTooLarge,             // beyond the largest file the system or a limit allows
    kNoMemory,             // no memory for what the call needed
    kWriteProtected,       // the disk cannot be written at all
    kInUse,                // another program has the file open and will not share it
    kNotAProgram,          // what was to be run is no program
    kInterrupted,          // an interrupt came; the work was given up
    kRightsNotSet,         // the new file could not be given the access rights it needs
    kOwnerNotKept,         // the new file could not be given the old one's owner and group
    kUnsupported,          // an optional call this platform does not offer; never shown
    kPipeClosed,           // what reads the output has gone (a closed pipe); said by no line
    kImmutable,            // the file carries the immutable flag (Linux: chattr +i)
    kAppendOnly,           // the file carries the append-only flag (Linux: chattr +a)
    kDirectoryImmutable,   // the directory carries the immutable flag
    kDirectoryAppendOnly,  // the directory carries the append-only flag
    kNoTemporaryName,      // every one of the program's temporary names is taken (DOS)
    kTooFewFreeNames,      // some of them are free, but fewer than a rerun needs (DOS)
    kNameTooLong,          // a name longer than the system takes
    kFailed,               // a refusal the system gives no cause for
    // The first of the system's own error numbers: kSystem + N is number N.
    kSystem = 0x100,
};

// A refusal the system names by `number` (an errno, a Win32 error code)
// that the program has no kind for: too many open files, a stale network
// handle. A number too large to carry is kFailed.
constexpr Fault SystemFault(unsigned long number) {
  constexpr unsigned long kLargest = 0xFFFF - static_cast<unsigned long>(Fault::kSystem);
  return number <= kLargest
             ? static_cast<Fault>(static_cast<unsigned long>(Fault::kSystem) + number)
             : Fault::kFailed;
}
constexpr bool IsSystemFault(Fault fault) { return fault >= Fault::kSystem; }
// The number a SystemFault carries.
constexpr std::uint16_t SystemNumber(Fault fault) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(fault) -
                                    static_cast<std::uint16_t>(Fault::kSystem));
}

// The system's own words for one of its error numbers, in English where it
// has them. Each backend gives its system's.
std::string_view SystemWords(std::uint16_t number);

}  // namespace vorla
