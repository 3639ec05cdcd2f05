// The one maker of test companions, and the one model of what the program
// makes of them. The C++ tests and the benchmark call it directly; the
// DOSBox, Wine and robustness harnesses call it through the command
// vorlaset_companion (companion_tool.cpp), so every suite meets the same
// bytes and the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorla::testing {

using Bytes = std::vector<std::uint8_t>;

// A companion of `size` bytes that holds no "COM" by itself: noise with no
// 'C' in it, so that a misplaced copy shows and only the marks a case
// places read "COM". Another seed gives other noise.
Bytes MakeCompanion(std::size_t size, std::uint32_t seed = 0x2545F491u);
// Writes `text` into `bytes` at `offset`; what would pass the end is cut.
void Place(Bytes& bytes, std::size_t offset, std::string_view text);
Bytes BytesOf(std::string_view text);
// A companion of `size` bytes whose one "COM" is at `at`.
Bytes CompanionWithComAt(std::size_t size, std::size_t at);

// What the cases make of a file: its first `count` bytes; one byte
// changed; the 512-byte block holding `at` zero, as a power cut leaves
// bytes that never reached the disk.
Bytes FirstBytes(Bytes bytes, std::size_t count);
Bytes Changed(Bytes bytes, std::size_t at);
Bytes ZeroBlockAt(Bytes bytes, std::size_t at);

// Where the last piece of a file of `length` bytes starts: past two pieces
// of a third when the file is longer than 24,000 bytes, else at 0.
std::size_t ModelLastPiece(std::size_t length);
// What the program must write for `backup` and `port`, by the plain rule:
// the first "COM" of the last piece and the four bytes after it become
// "COM1:" or "COM2:", the file growing when fewer than five are left.
// Nothing when the last piece holds no "COM".
std::optional<Bytes> ModelRebuild(const Bytes& backup, int port);
// The same, for a backup the case knows to hold a "COM" in its last piece.
Bytes Rebuilt(const Bytes& backup, int port);
// Whether a rerun may replace `made`: it holds nothing the program could
// not write again from `backup`. It is empty, the backup, or a rebuild for
// either port, or the first bytes of one of those; and in any of these,
// 512-byte blocks of zeros where the others hold bytes (what a power cut
// leaves). Never longer than the longest of them.
bool ModelMayReplace(const Bytes& backup, const Bytes& made);

}  // namespace vorla::testing
