// What the set-up program asks of the machine it runs on: a console, a
// keyboard, a command processor and a few file operations. The program's
// logic talks to this interface only; each backend (posix/, dos/) implements
// it over its own system calls, and the tests wrap it to inject faults.
//
// The interface is written for a freestanding 16-bit build as much as for
// Linux: no exceptions, no heap, no streams. Every failure comes back as a
// Fault value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorla {

// Why an operation failed, in terms a user can act on.
enum class Fault : std::uint8_t {
  kNone = 0,
  kNotFound,      // no file of that name
  kAccessDenied,  // the system refused to open, create or replace it
  kExists,        // the name is already taken
  kNotAFile,      // a directory or device, not a file
  kReadFailed,    // an I/O error, or the file ended before the bytes asked for
  kWriteFailed,   // an I/O error while writing
  kDiskFull,      // no room left for the bytes
  kTooLarge,      // more bytes than one read or write of this platform carries
  kNoMemory,      // no buffer of the size needed
  kFailed,        // any other refusal of the system
};

// The words for a fault, as shown after the file name in an error line.
constexpr std::string_view DescribeFault(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "no error";
    case Fault::kNotFound: return "file not found";
    case Fault::kAccessDenied: return "access denied";
    case Fault::kExists: return "file already exists";
    case Fault::kNotAFile: return "not a regular file";
    case Fault::kReadFailed: return "read error";
    case Fault::kWriteFailed: return "write error";
    case Fault::kDiskFull: return "disk full";
    case Fault::kTooLarge: return "too large for this program";
    case Fault::kNoMemory: return "not enough memory";
    case Fault::kFailed: break;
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

enum class KeyPoll : std::uint8_t {
  kKey,    // a key was taken from the queue
  kNone,   // no key is waiting right now
  kEnded,  // the input has ended; no key will ever come
};

// A backend's own number for an open file.
using FileHandle = int;
using FileSize = std::uint64_t;

class Platform {
 public:
  // --- Console -----------------------------------------------------------
  // Blanks the screen and puts the cursor top left; does nothing when the
  // output is not a screen.
  virtual void ClearScreen() = 0;
  // Writes the text and a line end to standard output.
  virtual void PrintLine(std::string_view text) = 0;
  // Writes one line "VORLASET: <subject>: <cause>" to standard error.
  virtual void ReportError(std::string_view subject, std::string_view cause) = 0;

  // --- Keyboard ----------------------------------------------------------
  // Returns at once, without echo: takes the next whole key from the queue,
  // or says that none is waiting, or that the input has ended.
  virtual KeyPoll PollKey(KeyText& key) = 0;
  // Sleeps until a key may be waiting; may return early, never later.
  virtual void AwaitKey() = 0;

  // --- Process -----------------------------------------------------------
  // Runs the command line through the command processor and waits for it;
  // whatever the command prints goes to the screen.
  virtual void RunCommand(std::string_view command_line) = 0;
  // From now until the program ends, an interrupt key no longer stops it
  // halfway through its work.
  virtual void HoldInterrupts() = 0;

  // --- Files (plain names in the current directory) -----------------------
  // Whether a directory entry of that name exists.
  virtual bool Exists(std::string_view name) = 0;
  // Opens an existing file for reading bytes, without translation.
  virtual Fault OpenRead(std::string_view name, FileHandle& file) = 0;
  // The open file's length in bytes.
  virtual Fault Length(FileHandle file, FileSize& bytes) = 0;
  // Makes the next buffer.size() bytes of the file readable as `piece`:
  // read into `buffer`, or shown in place where the system can map files.
  // `piece` stays readable until the next call or the end of the program.
  // Fewer bytes than asked for is Fault::kReadFailed.
  virtual Fault ReadPiece(FileHandle file, std::span<std::uint8_t> buffer,
                          std::span<const std::uint8_t>& piece) = 0;
  // Closes a file opened by OpenRead.
  virtual void Close(FileHandle file) = 0;
  // Renames a file; fails rather than replace an existing `to`.
  virtual Fault Rename(std::string_view from, std::string_view to) = 0;

  // Starts writing a new file that will take the place of `name`: the bytes
  // go to a new temporary file beside it, and `name` is not touched until
  // CommitSave. The new file gets the access rights of `model`.
  virtual Fault BeginSave(std::string_view name, FileHandle model, FileHandle& out) = 0;
  // Appends exactly these bytes to a file being saved.
  virtual Fault Write(FileHandle out, std::span<const std::uint8_t> bytes) = 0;
  // Appends the next `bytes` bytes of `from` to a file being saved,
  // unchanged, passing them through `buffer` where the system cannot copy
  // without it. A failure to read is Fault::kReadFailed; any other fault
  // is the writing's.
  virtual Fault Copy(FileHandle from, FileHandle out, FileSize bytes,
                     std::span<std::uint8_t> buffer) = 0;
  // Closes the file and puts it in place of its name in one step. On failure
  // the temporary file is gone and the name is as it was.
  virtual Fault CommitSave(FileHandle out) = 0;
  // Closes and removes the temporary file; the name is as it was.
  virtual void AbandonSave(FileHandle out) = 0;

  // --- Memory ------------------------------------------------------------
  // The one buffer for pieces of a file, `bytes` long. Each call may reuse
  // the memory of the last.
  virtual Fault Buffer(std::size_t bytes, std::span<std::uint8_t>& out) = 0;
  // The most bytes one read or write can carry, and so the largest count or
  // position the program may hand to one.
  virtual FileSize CountLimit() const = 0;

 protected:
  Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
  ~Platform() = default;
};

// The platform of the running program, set up by the backend it was built with.
Platform& HostPlatform();

}  // namespace vorla
