// What the set-up program asks of the machine it runs on: a console, a
// keyboard, a command processor, a few file operations, and the two serial
// ports for the modem probe. The program's logic talks to this interface
// only; each backend (posix/, dos/, windows/) implements it over its own
// system calls, and the tests wrap it to inject faults.
//
// The interface is written for a freestanding 16-bit build as much as for
// Linux: no exceptions, no heap, no streams. Every failure comes back as a
// Fault value. An out argument is defined if and only if the call returned
// Fault::kNone. Files are read at explicit positions: there is no hidden
// file position, so the order of calls never matters. The program owns its
// memory for file bytes and hands it in: no call keeps or shares a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// The words for a fault, as shown after the file name in an error line.
inline std::string_view DescribeFault(Fault fault) {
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
    case Fault::kFailed:
    case Fault::kSystem:
      break;
  }
  return "operation failed";
}

// One key press as the keyboard delivers it: a single character, or the
// whole multi-byte sequence of a special key. Sequences longer than the
// capacity keep their first bytes only; they are still one key.
struct KeyText {
  static constexpr std::size_t kCapacity = 16;
  std::array<char, kCapacity> bytes{};
  std::size_t size = 0;

  constexpr std::string_view view() const { return {bytes.data(), size}; }
};

enum class [[nodiscard]] KeyPoll : std::uint8_t{
    kKey,      // a key was taken from the queue
    kNone,     // no key is waiting right now
    kEnded,    // the input has ended; no key will ever come
    kResumed,  // the program was stopped and goes on again (Ctrl+Z, then fg):
               // the screen may show anything now; keys typed meanwhile wait
};

// What became of a command line handed to the command processor.
enum class CommandOutcome : std::uint8_t {
  kDone,        // the command did what it says
  kFailed,      // it did not; `cause` says why where the system tells
  kUnknown,     // the command processor ran, but does not say how it went
  kNotStarted,  // no command processor could be started
};
struct [[nodiscard]] CommandResult {
  CommandOutcome outcome = CommandOutcome::kUnknown;
  // Why the command failed, or, with kUnknown, what the system found that
  // would make it fail (a write-protected disk); kNone when nothing is known.
  Fault cause = Fault::kNone;
  // The command processor's name, for saying that it could not be started.
  std::string_view processor;
};

// What a directory entry is.
enum class EntryKind : std::uint8_t { kFile, kDirectory, kLink, kOther };

struct FileInfo {
  EntryKind kind = EntryKind::kOther;
  // Together, which file this is, however it is reached: a device and an
  // inode, a volume and a file index. Both 0 where the system cannot tell.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  // How many names the file has; 0 where the system cannot tell.
  std::uint32_t links = 0;
  // When its bytes last changed, in the system's own units; 0 where the
  // system cannot tell. Only ever compared with another reading.
  std::int64_t modified = 0;
};

// Whether the entry is still as it was: the same file, of the same size,
// its bytes not changed since. Where the system has no identities, only
// size and time are compared.
constexpr bool Unchanged(const FileInfo& then, const FileInfo& now) {
  return then.kind == now.kind && then.volume == now.volume && then.index == now.index &&
         then.size == now.size && then.modified == now.modified;
}

// Whether the two are known to be one and the same file.
constexpr bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.index != 0 && a.volume == b.volume && a.index == b.index;
}

// Whether the directory is this run's alone until the program ends.
enum class [[nodiscard]] DirectoryLock : std::uint8_t{
    kLocked,       // yes: no other run of this program can work in it now
    kUnsupported,  // the file system cannot lock; the run goes on without
    kBusy,         // another run of this program holds it
};

using FileSize = std::uint64_t;

// A file open for reading: a backend's own number for it, which only the
// reading calls take.
struct FileHandle {
  int value = -1;
};

// A new file being written under a temporary name; only the save calls
// take one.
struct SaveHandle {
  int value = -1;
};

// The file a commit may replace, as the program checked it: its name's
// entry then, and the file itself, still open, so that no new file can be
// given its identity meanwhile. The commit takes the handle over and
// closes it.
struct CheckedFile {
  FileInfo entry;
  FileHandle held;
};

// The attributes DOS and Windows keep beside a file's bytes, as bits.
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;

// What became of giving a new file the rights of the file it stands for.
struct [[nodiscard]] RightsOutcome {
  // kNone: the new file has every right and attribute of its model, and no
  // other, as read back; but for `not_given`, where the system says so.
  // Else why not:
  //   kOwnerNotKept: the owner and group, `owner` and `group`, which the
  //     new file could not be given;
  //   kRightsNotSet: its access rights (mode, set-ID bits, access control
  //     list);
  //   any other fault: why `attribute`, named as an error line names it
  //     ("extended attribute user.origin", "flag no dump (chattr +d)";
  //     POSIX), or the attributes `not_given` (DOS, Windows), could not be
  //     given.
  Fault fault = Fault::kNone;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::string_view attribute;  // kept by the platform until its next call
  // DOS and Windows attributes (kAttributeReadOnly...). With kNone: those a
  // system that takes the call and ignores it did not give (DOSBox).
  std::uint8_t not_given = 0;

  static constexpr RightsOutcome Refused(Fault why) {
    RightsOutcome outcome;
    outcome.fault = why;
    return outcome;
  }
};

// What became of a commit. The file it replaced may be left under another
// name: moved aside first (DOS, which cannot rename over a file) and not
// put back after the new file failed to take its name; or exchanged out
// (POSIX) and not removed after the new file took it. Then `stranded`
// names where that file is, `stranded_cause` says what failed, and
// `stranding` which of the two it was; the program tells the user.
enum class Stranding : std::uint8_t {
  kNotPutBack,  // moved aside, and the rename back failed
  kNotRemoved,  // exchanged out, and the removal failed
};
struct [[nodiscard]] CommitOutcome {
  Fault fault = Fault::kNone;
  std::string_view stranded;
  Fault stranded_cause = Fault::kNone;
  Stranding stranding = Stranding::kNotPutBack;
};

// --- Serial ports -------------------------------------------------------------

// The two serial ports the program knows: DOS's COM1 and COM2, Windows'
// \\.\COM1 and \\.\COM2, Linux's /dev/ttyS0 and /dev/ttyS1.
enum class ComPort : std::uint8_t { kCom1, kCom2 };

// What became of opening a serial port.
enum class [[nodiscard]] PortOpening : std::uint8_t{
    kOpened,        // open, its settings saved and set for the probe
    kNoSuchPort,    // the system has no such port, or none that can be opened
    kInUse,         // another program holds it (a lock, an exclusive open, a console)
    kAccessDenied,  // this user may not open it
};
struct [[nodiscard]] SerialOpening {
  PortOpening outcome = PortOpening::kNoSuchPort;
  // The system's own name for the port where it is not "COM1" or "COM2"
  // ("/dev/ttyS0"); empty on DOS and Windows. Set whatever the outcome.
  std::string_view device;
};

// How long a port's lines settle after DTR is raised, before the command.
inline constexpr std::uint16_t kLineSettleMs = 250;

// An open serial port; only the serial calls take one.
struct SerialHandle {
  int value = -1;
};

class Platform {
 public:
  // --- Console -----------------------------------------------------------
  // Blanks the screen and puts the cursor top left; does nothing when the
  // output is not a screen that can be cleared.
  virtual void ClearScreen() = 0;
  // Writes the text and a line end to standard output. kPipeClosed when
  // what read it has gone; any other fault when the output took not all
  // of it (a full disk, a closed descriptor).
  virtual Fault PrintLine(std::string_view text) = 0;
  // Writes one line "VORLASET: <subject>: <cause>" to standard error.
  virtual void ReportError(std::string_view subject, std::string_view cause) = 0;

  // --- Keyboard ----------------------------------------------------------
  // Returns at once, without echo: takes the next whole key from the queue,
  // or says that none is waiting, or that the input has ended, or, once,
  // that the program was stopped and goes on again (kResumed, before any
  // key). Reads no input beyond the key it returns.
  virtual KeyPoll PollKey(KeyText& key) = 0;
  // Sleeps until a key may be waiting, or the program goes on after a
  // stop; may return early, never later.
  virtual void AwaitKey() = 0;

  // --- Process -----------------------------------------------------------
  // The question is answered: the keyboard is given back as it was, and
  // from now on an interrupt no longer ends the program halfway through
  // its work; it is recorded for InterruptStatus instead.
  virtual void BeginWork() = 0;
  // 0 while no interrupt has come since BeginWork; then the exit status of
  // a program ended that way on this system (128 + the signal on POSIX).
  virtual int InterruptStatus() = 0;
  // Runs the command line through the command processor and waits for it;
  // whatever the command prints goes to the screen.
  virtual CommandResult RunCommand(std::string_view command_line) = 0;

  // --- The directory (plain names in the current directory) ---------------
  // Makes the directory this run's own until the program ends. Once it is
  // (kLocked), no other run of this program is at work here: a temporary
  // name of this program's that is here, a run cut short left.
  virtual DirectoryLock LockDirectory() = 0;
  // The first of this program's temporary names in the directory, from
  // place `at` of their list on, that is a file (not a directory, a link or
  // a device) and no save of this run's: `at` is set to its place, and
  // `name` stays valid until the next call of NextTemporaryName. The list
  // is read afresh when `at` is 0. kNotFound when none is left.
  virtual Fault NextTemporaryName(std::size_t& at, std::string_view& name) = 0;
  // Removes a file, a read-only one too.
  virtual Fault Remove(std::string_view name) = 0;
  // The entry of that name itself, a link not followed; kNotFound when
  // there is none.
  virtual Fault InspectName(std::string_view name, FileInfo& info) = 0;
  // An entry that is `name` in other letters' case ("vorla.exe" for
  // "VORLA.EXE"), a file or a link, looked at and not touched. `found` is
  // its name as the directory holds it, kept by the platform until the next
  // call. kNotFound when there is none, and always where names do not
  // differ by case (DOS, Windows).
  virtual Fault FindInOtherCase(std::string_view name, std::string_view& found) = 0;
  // Renames a file; fails rather than replace an existing `to`.
  virtual Fault Rename(std::string_view from, std::string_view to) = 0;

  // --- Reading -------------------------------------------------------------
  // Opens an existing file for reading bytes, without translation. Fails
  // with kNotAFile for a directory or device.
  virtual Fault OpenRead(std::string_view name, FileHandle& file) = 0;
  // The open file as it is now: its identity and length.
  virtual Fault InspectOpen(FileHandle file, FileInfo& info) = 0;
  // Reads exactly into.size() bytes from `offset` on, into the caller's
  // memory. Fewer bytes than that (the file is shorter than it was) is
  // kReadFailed.
  virtual Fault ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) = 0;
  // Closes a file opened by OpenRead.
  virtual void Close(FileHandle file) = 0;

  // --- Saving a new file ---------------------------------------------------
  // Starts writing a new file that will take the place of `name`: the bytes
  // go to a new temporary file beside it, and `name` is not touched until
  // CommitSave. `model` is the file whose rights GiveRights will give it:
  // a backend may give it now what a file can only be given while it is
  // empty (POSIX: the inode flags that decide how the bytes are stored),
  // judged by GiveRights. Until then it has no other rights but this user's.
  virtual Fault BeginSave(std::string_view name, FileHandle model, SaveHandle& out) = 0;
  // Appends exactly these bytes.
  virtual Fault Write(SaveHandle out, std::span<const std::uint8_t> bytes) = 0;
  // A fast path a backend may offer: appends `bytes` bytes of `from`, read
  // from `offset` on, without passing them through this process (POSIX's
  // copy_file_range). kUnsupported, having copied nothing, where there is
  // none; the program then copies through its own buffer. A failure to
  // read is kReadFailed; an interrupt recorded meanwhile is kInterrupted;
  // any other fault is the writing's.
  virtual Fault CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) {
    (void)from, (void)offset, (void)bytes, (void)out;
    return Fault::kUnsupported;
  }
  // Once every byte is written: gives the new file exactly the rights and
  // attributes `model` has, owner and group, mode, access control list,
  // extended attributes, DOS and Windows attributes, as far as the system
  // keeps them; takes away any it got that `model` lacks (a directory's
  // default access control list); then reads them back. Judged by what is
  // read back, never by what a call answered.
  virtual RightsOutcome GiveRights(SaveHandle out, FileHandle model) = 0;
  // The commit. The new file's bytes reach the disk before the file takes
  // the name, in one step: a power cut finds the old file under the name
  // or the whole new one, never a new file with bytes missing.
  //   replaces == nullptr: the name must be free; it is never taken from a
  //     file that appeared meanwhile (kExists).
  //   replaces != nullptr: the name must still be the file the program
  //     checked, Unchanged since; anything else there is kExists and stays.
  //     The held file is closed either way.
  // On failure the temporary file is gone and the name is as it was, but
  // for what CommitOutcome::stranded names. How far each system can keep
  // this is said beside its CommitSave, in its files.cpp.
  virtual CommitOutcome CommitSave(SaveHandle out, const CheckedFile* replaces) = 0;
  // Closes and removes the temporary file; the name is as it was.
  virtual void AbandonSave(SaveHandle out) = 0;
  // Makes the name changes made so far in the directory (the REN, a
  // commit, a rename back) survive a power cut, as far as the system can
  // promise it; each backend says how far beside its SyncNames.
  virtual Fault SyncNames() = 0;

  // --- Serial ports --------------------------------------------------------
  // Opens the port and saves its settings (the UART's registers on DOS, the
  // DCB on Windows, termios on POSIX), then sets it to 2400 bit/s, 8 data
  // bits, no parity, one stop bit, no flow control, and raises DTR where
  // the port has the line (a pseudo-terminal has none: no failure), then
  // lets the line settle for kLineSettleMs, since a modem that follows DTR,
  // or a cable that connects on it, misses a command that comes with it.
  // Input that waited from before is dropped. Never waits for a carrier, and
  // never makes the port the program's controlling terminal.
  virtual SerialOpening OpenSerial(ComPort port, SerialHandle& handle) = 0;
  // Sends exactly these bytes; returns once the port has taken them. A
  // backend may say kInterrupted, having sent nothing, when an interrupt
  // is recorded (after BeginWork).
  virtual Fault SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) = 0;
  // Waits until bytes have come in from the port, or until `within_ms`
  // milliseconds have passed since the last SendSerial ended; then takes
  // those that are waiting, at most into.size(). `got` is how many: 0 once
  // the time is up, even while bytes keep coming. kInterrupted when an
  // interrupt is recorded meanwhile (after BeginWork).
  virtual Fault ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into,
                              std::uint16_t within_ms, std::size_t& got) = 0;
  // Gives the bytes sent a short while to leave, drops the input not read
  // (never output: what waits there may be another program's), puts back
  // every setting OpenSerial saved, DTR too, and closes the port.
  virtual void CloseSerial(SerialHandle handle) = 0;

 protected:
  Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
  ~Platform() = default;
};

}  // namespace vorla
