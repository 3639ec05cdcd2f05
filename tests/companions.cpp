/*
 * Makes the test companions and models what the program should write into them. MakeCompanion
 * fills a buffer with seeded noise that holds no 'C', so any "COM" comes only from Place.
 * FirstBytes, Changed and ZeroBlockAt derive the damaged copies the cases use. ModelRebuild
 * searches for "COM" from where ModelLastPiece says the last piece starts, and writes "COM1:" or
 * "COM2:" over it. ModelMayReplace builds the backup and its rebuilds for both ports, then accepts
 * `made` only if every 512-byte block is all zeros or equals the same block of one of them.
 */
#include "companions.hpp"

#include <algorithm>
#include <stdexcept>

namespace vorla::testing {

Bytes MakeCompanion(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : bytes) {
    // The common 32-bit linear congruential step, wrapping modulo 2^32; only the top byte is kept
    // because its bits have a longer period than the low ones.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
    // With no 'C' anywhere in the noise, "COM" can never arise by chance, whatever the seed.
    if (byte == 'C') byte = 'c';  // no "COM" but where a case puts one
  }
  return bytes;
}

void Place(Bytes& bytes, std::size_t offset, std::string_view text) {
  // Stops at the end of `bytes`, so a mark placed near the end is cut short rather than growing
  // the buffer.
  for (std::size_t i = 0; i < text.size() && offset + i < bytes.size(); ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(text[i]);
  }
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes CompanionWithComAt(std::size_t size, std::size_t at) {
  Bytes bytes = MakeCompanion(size);
  Place(bytes, at, "COM");
  return bytes;
}

Bytes FirstBytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

Bytes Changed(Bytes bytes, std::size_t at) {
  // XOR with 0x20 changes a byte in every case, so the copy always differs; at() throws
  // std::out_of_range when `at` is past the end.
  bytes.at(at) ^= 0x20;
  return bytes;
}

Bytes ZeroBlockAt(Bytes bytes, std::size_t at) {
  // Rounds down to a block boundary: at 1000 zeroes bytes 512 to 1023, and a short final block is
  // zeroed only up to the end of `bytes`.
  const std::size_t start = at / 512 * 512;
  for (std::size_t i = start; i < start + 512 && i < bytes.size(); ++i)
    bytes[i] = 0;
  return bytes;
}

// Dereferences without checking, so the backup must hold a "COM" in its last piece.
Bytes Rebuilt(const Bytes& backup, int port) { return *ModelRebuild(backup, port); }

// With 30000 bytes the search starts at 20000; with exactly 24000 bytes it starts at 0.
std::size_t ModelLastPiece(std::size_t length) { return length > 24000 ? 2 * (length / 3) : 0; }

std::optional<Bytes> ModelRebuild(const Bytes& backup, int port) {
  const std::string_view text(reinterpret_cast<const char*>(backup.data()), backup.size());
  // find starts at the piece's first byte, so a "COM" before that offset is ignored even when the
  // last piece holds none.
  const std::size_t at = text.find("COM", ModelLastPiece(backup.size()));
  if (at == std::string_view::npos) return std::nullopt;
  Bytes rebuilt(backup.begin(), backup.begin() + static_cast<std::ptrdiff_t>(at));
  const std::string_view port_text = port == 1 ? "COM1:" : "COM2:";
  rebuilt.insert(rebuilt.end(), port_text.begin(), port_text.end());
  // When fewer than five bytes follow the match, nothing is appended, so the file grows: "..COM"
  // (5 bytes, match at 2) becomes "..COM1:" (7 bytes).
  if (at + 5 < backup.size()) {
    rebuilt.insert(rebuilt.end(), backup.begin() + static_cast<std::ptrdiff_t>(at + 5),
                   backup.end());
  }
  return rebuilt;
}

bool ModelMayReplace(const Bytes& backup, const Bytes& made) {
  std::vector<Bytes> wholes = {backup};
  for (const int port : {1, 2}) {
    if (std::optional<Bytes> rebuilt = ModelRebuild(backup, port)) wholes.push_back(*rebuilt);
  }
  std::size_t longest = 0;
  for (const Bytes& whole : wholes)
    longest = std::max(longest, whole.size());
  // The length check comes first, so a longer file is refused even if its extra blocks are zeros.
  if (made.size() > longest) return false;
  // Block by block: all zeros (bytes a power cut lost), or the whole's own.
  return std::any_of(wholes.begin(), wholes.end(), [&made](const Bytes& whole) {
    for (std::size_t at = 0; at < made.size(); at += 512) {
      const std::size_t end = std::min(made.size(), at + 512);
      const auto first = made.begin() + static_cast<std::ptrdiff_t>(at);
      const auto last = made.begin() + static_cast<std::ptrdiff_t>(end);
      if (std::all_of(first, last, [](std::uint8_t byte) { return byte == 0; })) continue;
      // A final partial block, such as bytes 512 to 699 of a 700-byte copy, is compared only up to
      // its own end; a non-zero block that reaches past the candidate's end rejects that
      // candidate.
      if (end > whole.size() ||
          !std::equal(first, last, whole.begin() + static_cast<std::ptrdiff_t>(at))) {
        return false;
      }
    }
    return true;
  });
}

}  // namespace vorla::testing
