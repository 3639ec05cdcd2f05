#include "companion_scan.hpp"

namespace vorla {
namespace {

constexpr std::string_view kSearchText = "COM";
// "COM" may begin in the last two bytes of a chunk and end in the next.
constexpr std::size_t kCarried = kSearchText.size() - 1;

FileSize Smaller(FileSize a, FileSize b) { return a < b ? a : b; }

// The offset of the first "COM" in `bytes`, or bytes.size() when none.
std::size_t Find(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = text.find(kSearchText);
  return at == std::string_view::npos ? bytes.size() : at;
}

// The port name's five bytes in a file, where the backup and its two
// rebuilds differ; empty (0, 0) when the backup has no port name.
struct Window {
  FileSize begin = 0;
  FileSize end = 0;
};

// How a file compares, so far, with the backup and the backup's two
// rebuilds. They differ only in the window, so the bytes elsewhere are
// compared once, with the backup.
struct Likeness {
  bool same_elsewhere = true;
  bool backup = true;
  bool port1 = true;
  bool port2 = true;

  bool Possible() const { return same_elsewhere && (backup || port1 || port2); }
  void Compare(std::span<const std::uint8_t> made, std::span<const std::uint8_t> backup_bytes,
               FileSize offset, Window window);
};

// Compares the bytes of one chunk: `made` holds the file's bytes from
// `offset` on, `backup_bytes` the backup's at the same places (fewer where
// the backup ends first).
void Likeness::Compare(std::span<const std::uint8_t> made,
                       std::span<const std::uint8_t> backup_bytes, FileSize offset, Window window) {
  const FileSize end = offset + made.size();
  const FileSize backup_end = offset + backup_bytes.size();
  // The bytes outside the window: before it, then after it.
  const FileSize ranges[2][2] = {{offset, Smaller(end, window.begin)},
                                 {offset > window.end ? offset : window.end, end}};
  for (const auto& range : ranges) {
    if (range[0] >= range[1]) continue;
    // __builtin_memcmp rather than std::memcmp: <cstring> is no header the
    // freestanding DOS build has, and the compiler expands this itself.
    if (range[1] > backup_end ||
        __builtin_memcmp(made.data() + (range[0] - offset),
                         backup_bytes.data() + (range[0] - offset),
                         static_cast<std::size_t>(range[1] - range[0])) != 0) {
      same_elsewhere = false;
    }
  }
  for (FileSize at = offset > window.begin ? offset : window.begin; at < Smaller(end, window.end);
       ++at) {
    const std::uint8_t byte = made[static_cast<std::size_t>(at - offset)];
    const std::size_t in_window = static_cast<std::size_t>(at - window.begin);
    backup =
        backup && at < backup_end && byte == backup_bytes[static_cast<std::size_t>(at - offset)];
    port1 = port1 && byte == static_cast<std::uint8_t>(kPort1Text[in_window]);
    port2 = port2 && byte == static_cast<std::uint8_t>(kPort2Text[in_window]);
  }
}

// Whether every byte is zero: a block that never reached the disk.
bool AllZero(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

Fault FindPortName(const Reader& reader, const Extent& file, PortName& name) {
  Files& files = reader.files;
  const std::span<std::uint8_t> buffer = reader.buffer;
  const FileSize length = file.length;
  std::size_t carried = 0;
  for (FileSize at = LastPieceStart(length); at < length;) {
    const std::size_t fresh =
        static_cast<std::size_t>(Smaller(buffer.size() - carried, length - at));
    if (const Fault fault = files.ReadAt(file.file, at, buffer.subspan(carried, fresh));
        fault != Fault::kNone) {
      return fault;
    }
    const std::span<const std::uint8_t> chunk = buffer.first(carried + fresh);
    const std::size_t found = Find(chunk);
    if (found < chunk.size()) {
      name = PortName{true, at - carried + found};
      return Fault::kNone;
    }
    carried = chunk.size() < kCarried ? chunk.size() : kCarried;
    // As __builtin_memcmp above: no <cstring> in the freestanding build.
    __builtin_memmove(buffer.data(), chunk.data() + chunk.size() - carried, carried);
    at += fresh;
  }
  name = PortName{};
  return Fault::kNone;
}

Fault CouldHaveMade(const Reader& reader, const Extent& backup, const PortName& name,
                    const Extent& made, bool& could) {
  Files& files = reader.files;
  const std::span<std::uint8_t> buffer = reader.buffer;
  const FileSize backup_length = backup.length;
  const FileSize made_length = made.length;
  // Each half a whole number of blocks, so that a block never spans two
  // reads; none below kLeastMemory.
  const std::size_t half = buffer.size() / 2 / kZeroBlock * kZeroBlock;
  if (half == 0) return Fault::kNoMemory;
  const std::span<std::uint8_t> made_bytes = buffer.first(half);
  const std::span<std::uint8_t> backup_bytes = buffer.subspan(half, half);
  // Without a port name there are no rebuilds, only the backup itself.
  const Window window = name.found ? Window{name.at, name.at + kPortTextSize} : Window{};
  // A rebuild grows when the port name starts in the last four bytes; no
  // file this program writes is longer than that, zeros or not.
  const FileSize longest = window.end > backup_length ? window.end : backup_length;
  Likeness likeness;
  likeness.port1 = likeness.port2 = name.found;
  likeness.same_elsewhere = made_length <= longest;

  for (FileSize at = 0; at < made_length && likeness.Possible();) {
    const std::size_t count = static_cast<std::size_t>(Smaller(half, made_length - at));
    const std::size_t backup_count =
        at < backup_length ? static_cast<std::size_t>(Smaller(count, backup_length - at)) : 0;
    if (const Fault fault = files.ReadAt(made.file, at, made_bytes.first(count));
        fault != Fault::kNone) {
      return fault;
    }
    if (const Fault fault = backup_count == 0
                                ? Fault::kNone
                                : files.ReadAt(backup.file, at, backup_bytes.first(backup_count));
        fault != Fault::kNone) {
      return fault;
    }
    for (std::size_t block = 0; block < count; block += kZeroBlock) {
      const std::size_t size = count - block < kZeroBlock ? count - block : kZeroBlock;
      const std::span<const std::uint8_t> made_block = made_bytes.subspan(block, size);
      if (AllZero(made_block)) continue;
      const std::size_t backup_from = block < backup_count ? block : backup_count;
      const std::size_t backup_size =
          backup_count - backup_from < size ? backup_count - backup_from : size;
      likeness.Compare(made_block, backup_bytes.subspan(backup_from, backup_size), at + block,
                       window);
    }
    at += count;
  }
  could = likeness.Possible();
  return Fault::kNone;
}

}  // namespace vorla
