// Reading the backup through the program's buffer, never whole: where its
// port name is, and whether another file could have been made from it.
#pragma once

#include "platform/files.hpp"

namespace vorla {

// Above this length the companion is copied in three pieces and only the
// last one is searched for the port name.
inline constexpr FileSize kSplitThreshold = 24000;
inline constexpr std::string_view kPort1Text = "COM1:";
inline constexpr std::string_view kPort2Text = "COM2:";
inline constexpr FileSize kPortTextSize = 5;

// Where the last piece of a file of `length` bytes starts: after two pieces
// of a third each when the file is longer than the threshold, else at 0.
constexpr FileSize LastPieceStart(FileSize length) {
  return length > kSplitThreshold ? 2 * (length / 3) : 0;
}

// The first "COM" that starts in the last piece, if any.
struct PortName {
  bool found = false;
  FileSize at = 0;  // its offset in the file
};

// A file open for reading, and how long it is: what a scan reads.
struct Extent {
  FileHandle file;
  FileSize length = 0;
};

// What a scan reads with: the files, and the memory the bytes pass
// through.
struct Reader {
  Files& files;
  std::span<std::uint8_t> buffer;
};

// Searches the last piece of `file` for "COM", a chunk at a time, so that
// a "COM" across two chunks is found and one that starts before the last
// piece is not.
Fault FindPortName(const Reader& reader, const Extent& file, PortName& name);

// What a power cut can leave of a file being written: blocks of this size,
// at offsets that are multiples of it, that hold zeros where the bytes
// never reached the disk.
inline constexpr std::size_t kZeroBlock = 512;

// The least memory for file bytes the logic works with: CouldHaveMade
// reads two files side by side, a whole block of each at least. With less,
// every check of a rerun, and of a leftover, fails for want of memory.
// Each entry checks what it hands in against this at compile time.
inline constexpr std::size_t kLeastMemory = 2 * kZeroBlock;

// Whether `made` holds nothing that this program could
// not write again from `backup`: it is empty, or it is the backup, or the
// backup with the port name set to either port, or the first bytes of one
// of those; and in any of these, whole blocks of zeros where the others
// hold bytes (what a power cut during a save may leave). A byte that is
// not zero and not one of theirs makes it another program's.
// The buffer is used in two halves, one for each file, read a stretch of
// whole blocks at a time: kLeastMemory at least, else kNoMemory.
Fault CouldHaveMade(const Reader& reader, const Extent& backup, const PortName& name,
                    const Extent& made, bool& could);

}  // namespace vorla
