#include "platform/posix/key_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vorla::posix {
namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kCsi = 0x9B;
constexpr std::uint8_t kSs3 = 0x8F;
// The lead byte of U+0080 to U+00BF in UTF-8, the C1 controls among them.
constexpr std::uint8_t kC1Lead = 0xC2;

bool IsContinuationByte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length a UTF-8 lead byte announces, or 1 for anything else.
std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Step : std::uint8_t { kGoesOn, kEndsWith, kEndsBefore };

// The final bytes of a control string (OSC, DCS, APC, PM, SOS): BEL, or ST
// (ESC \, or 9Ch, in UTF-8 also the character U+009C).
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kStringTerminator = 0x9C;

// The second byte of an Escape that opens a control string: ESC ] (OSC),
// ESC P (DCS), ESC _ (APC), ESC ^ (PM), ESC X (SOS).
bool OpensString(std::uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X';
}

// The same five as the C1 bytes of a terminal's 8-bit mode.
bool IsStringC1(std::uint8_t byte) {
  return byte == 0x9D || byte == 0x90 || byte == 0x9F || byte == 0x9E || byte == 0x98;
}

// One more byte of a control sequence: parameter bytes (0x30-0x3F), then
// intermediate bytes (0x20-0x2F; none in SS3), then one final byte
// (0x40-0x7E). rxvt also ends keys with '$' right after the parameters
// (Shift+F11 is ESC [ 23 $). Any other byte, an Escape above all, is not
// the sequence's: it starts the next key.
Step Advance(SequenceScan& scan, std::uint8_t byte) {
  if (byte >= 0x30 && byte <= 0x3F) {
    if (scan.intermediates) return Step::kEndsBefore;
    scan.parameters = true;
    return Step::kGoesOn;
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    if (scan.ss3) return Step::kEndsBefore;
    if (byte == '$' && scan.parameters && !scan.intermediates) return Step::kEndsWith;
    scan.intermediates = true;
    return Step::kGoesOn;
  }
  if (byte >= 0x40 && byte <= 0x7E) return Step::kEndsWith;
  return Step::kEndsBefore;
}

// One more byte of a control string, an Escape aside. Anything goes on
// but BEL and ST; in UTF-8 a 9Ch that continues a character other than
// U+009C is text.
Step AdvanceString(SequenceScan& scan, std::uint8_t byte, Charset charset) {
  if (byte == kBell) return Step::kEndsWith;
  if (charset == Charset::kSingleByte) {
    return byte == kStringTerminator ? Step::kEndsWith : Step::kGoesOn;
  }
  if (scan.character_left > 0 && IsContinuationByte(byte)) {
    --scan.character_left;
    return scan.c1_character && byte == kStringTerminator ? Step::kEndsWith : Step::kGoesOn;
  }
  if (byte == kStringTerminator) return Step::kEndsWith;
  scan.character_left = static_cast<std::uint8_t>(Utf8Length(byte) - 1);
  scan.c1_character = byte == kC1Lead;
  return Step::kGoesOn;
}

// How far a sequence goes in `bytes` from `at` on: `done` when its last
// byte is in, and `end` where it ends; otherwise `end` is where it has got
// to, the end of `bytes`, or an Escape at their end that may start its ST.
struct Scanned {
  std::size_t end = 0;
  bool done = false;
};

Scanned Scan(SequenceScan& scan, std::span<const std::uint8_t> bytes, std::size_t at,
             Charset charset) {
  for (; at < bytes.size(); ++at) {
    Step step = Step::kGoesOn;
    if (!scan.string) {
      step = Advance(scan, bytes[at]);
    } else if (bytes[at] == kEscape) {
      // ESC \ is ST; an Escape before anything else starts the next key.
      if (at + 1 == bytes.size()) return {at, false};
      return {bytes[at + 1] == '\\' ? at + 2 : at, true};
    } else {
      step = AdvanceString(scan, bytes[at], charset);
    }
    if (step == Step::kEndsWith) return {at + 1, true};
    if (step == Step::kEndsBefore) return {at, true};
  }
  return {at, false};
}

// An X10 mouse report after its CSI M, which ends at `at`: three bytes,
// the button and the column and row, each 32 more than its number (a NUL
// where a terminal has no byte for a column that far out). In UTF-8 mode
// (1005) each may be a character of two bytes. Where a control byte comes
// instead, it is no report: CSI M is a key of its own, as st sends for
// Ctrl+Delete.
KeyMeasure MouseReportLength(std::span<const std::uint8_t> bytes, std::size_t at,
                             bool more_may_follow, Charset charset) {
  const std::size_t csi_m = at;
  for (int each = 0; each < 3; ++each) {
    if (at == bytes.size()) return {more_may_follow ? 0 : at, {}};
    const std::uint8_t byte = bytes[at++];
    if (byte < 0x20 && byte != 0) return {csi_m, {}};
    if (charset == Charset::kUtf8 && Utf8Length(byte) == 2) {
      if (at == bytes.size()) return {more_may_follow ? 0 : at, {}};
      if (IsContinuationByte(bytes[at])) ++at;
    }
  }
  return {at, {}};
}

// A control sequence, or a control string, whose introducer takes the first
// `at` bytes.
KeyMeasure SequenceLength(std::span<const std::uint8_t> bytes, std::size_t at, SequenceScan scan,
                          bool more_may_follow, Charset charset) {
  if (!scan.ss3 && !scan.string && at < bytes.size()) {
    // The Linux console sends its F1 to F5 as ESC [ [ A to ESC [ [ E.
    if (bytes[at] == '[') {
      if (at + 1 < bytes.size()) return {bytes[at + 1] == kEscape ? at + 1 : at + 2, {}};
      return {more_may_follow ? 0 : at + 1, {}};
    }
    if (bytes[at] == 'M') return MouseReportLength(bytes, at + 1, more_may_follow, charset);
  }
  const Scanned scanned = Scan(scan, bytes, at, charset);
  if (scanned.done || !more_may_follow) return {scanned.end, {}};
  return {0, scan};
}

constexpr SequenceScan kCsiScan{};
constexpr SequenceScan kSs3Scan{.ss3 = true};
constexpr SequenceScan kStringScan{.string = true};

// `with_alt`: the key follows the Escape that Alt sends before a key, and
// cannot be Alt with a key itself.
KeyMeasure MeasureKey(std::span<const std::uint8_t> bytes, bool more_may_follow, Charset charset,
                      bool with_alt = false) {
  if (bytes.empty()) return {};
  const std::uint8_t first = bytes[0];

  if (first == kEscape) {
    // A lone Escape looks like the start of a sequence until the terminal
    // has gone quiet.
    if (bytes.size() == 1) return {more_may_follow ? 0 : std::size_t{1}, {}};
    if (bytes[1] == '[') return SequenceLength(bytes, 2, kCsiScan, more_may_follow, charset);
    if (bytes[1] == 'O') return SequenceLength(bytes, 2, kSs3Scan, more_may_follow, charset);
    if (OpensString(bytes[1])) {
      return SequenceLength(bytes, 2, kStringScan, more_may_follow, charset);
    }
    if (with_alt) return {1, {}};  // Alt+Escape
    // Alt with a key: Escape, then that key's own bytes.
    KeyMeasure rest = MeasureKey(bytes.subspan(1), more_may_follow, charset, true);
    if (rest.length > 0) ++rest.length;
    return rest;
  }
  // The C1 bytes themselves: a terminal's 8-bit controls, in any character
  // set (in UTF-8 they are no text: no lead byte came before them).
  if (first == kCsi) return SequenceLength(bytes, 1, kCsiScan, more_may_follow, charset);
  if (first == kSs3) return SequenceLength(bytes, 1, kSs3Scan, more_may_follow, charset);
  if (IsStringC1(first)) return SequenceLength(bytes, 1, kStringScan, more_may_follow, charset);
  if (charset == Charset::kSingleByte) return {1, {}};

  // The C1 controls written as UTF-8 characters.
  if (first == kC1Lead && bytes.size() > 1) {
    if (bytes[1] == kCsi) return SequenceLength(bytes, 2, kCsiScan, more_may_follow, charset);
    if (bytes[1] == kSs3) return SequenceLength(bytes, 2, kSs3Scan, more_may_follow, charset);
    if (IsStringC1(bytes[1])) {
      return SequenceLength(bytes, 2, kStringScan, more_may_follow, charset);
    }
  }
  // A character: its lead byte and the continuation bytes it announces. One
  // that breaks off ends before the byte that broke it.
  const std::size_t wanted = Utf8Length(first);
  std::size_t at = 1;
  while (at < wanted && at < bytes.size() && IsContinuationByte(bytes[at]))
    ++at;
  if (at < wanted && at == bytes.size() && more_may_follow) return {};
  return {at, {}};
}

}  // namespace

Charset CharsetOfLocale(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = nullptr;
  for (const char* each : {lc_all, lc_ctype, lang}) {
    if (each != nullptr && *each != '\0') {
      name = each;
      break;
    }
  }
  if (name == nullptr) return Charset::kSingleByte;  // the C locale
  // language_territory.codeset@modifier; "UTF-8" alone names the code set.
  std::string_view codeset(name);
  if (const std::size_t dot = codeset.find('.'); dot != std::string_view::npos) {
    codeset.remove_prefix(dot + 1);
  }
  codeset = codeset.substr(0, codeset.find('@'));
  std::string_view wanted = "utf8";
  for (const char c : codeset) {
    if (c == '-') continue;
    if (wanted.empty() || LowerAscii(c) != wanted.front()) return Charset::kSingleByte;
    wanted.remove_prefix(1);
  }
  return wanted.empty() ? Charset::kUtf8 : Charset::kSingleByte;
}

std::size_t KeyLength(std::span<const std::uint8_t> bytes, bool more_may_follow, Charset charset) {
  return MeasureKey(bytes, more_may_follow, charset).length;
}

std::span<std::uint8_t> KeyDecoder::FreeSpace() {
  return std::span<std::uint8_t>(queue_).subspan(size_);
}

void KeyDecoder::Received(std::size_t count) { size_ = std::min(size_ + count, queue_.size()); }

KeyMeasure KeyDecoder::MeasureNext(bool more_may_follow) const {
  const std::span<const std::uint8_t> queued(queue_.data(), size_);
  if (!after_lone_escape_ || queued.empty() ||
      (queued[0] != '[' && queued[0] != 'O' && !OpensString(queued[0]))) {
    return MeasureKey(queued, more_may_follow, charset_);
  }
  // The Escape that went before was the start of this key, its rest held up
  // on the way: decode the two together.
  std::array<std::uint8_t, kQueueSize + 1> joined{};
  joined[0] = kEscape;
  std::memcpy(joined.data() + 1, queued.data(), queued.size());
  KeyMeasure measure = MeasureKey(std::span<const std::uint8_t>(joined.data(), queued.size() + 1),
                                  more_may_follow, charset_);
  if (measure.length > 0) --measure.length;
  return measure;
}

void KeyDecoder::DropRestOfSequence(bool complete) {
  if (!rest_) return;
  const Scanned scanned =
      Scan(*rest_, std::span<const std::uint8_t>(queue_.data(), size_), 0, charset_);
  Take(scanned.end);
  // Quiet after part of it: the sequence ends there, as any other would.
  if (scanned.done || complete) rest_.reset();
}

void KeyDecoder::Take(std::size_t length) {
  std::memmove(queue_.data(), queue_.data() + length, size_ - length);
  size_ -= length;
}

bool KeyDecoder::Next(KeyText& key, bool complete) {
  DropRestOfSequence(complete);
  const bool full = size_ == queue_.size();
  // A full queue cannot take the rest of a key, so what is there is whole,
  // save that the rest of a sequence cut short by it is dropped as it comes.
  const KeyMeasure measure = MeasureNext(!complete && !full);
  if (measure.length == 0) return false;
  if (full && !complete) rest_ = MeasureNext(true).open;
  after_lone_escape_ = measure.length == 1 && queue_[0] == kEscape;

  key.size = std::min(measure.length, KeyText::kCapacity);
  std::memcpy(key.bytes.data(), queue_.data(), key.size);
  Take(measure.length);
  return true;
}

}  // namespace vorla::posix
