// Splits the bytes a terminal sends into key presses. A plain key is one
// byte; a cursor, function or editing key, Alt with a key, and a non-ASCII
// character each arrive as several bytes and come out as one key.
//
// A special key is a control sequence: CSI (ESC [, or the one byte 9Bh of
// a terminal's 8-bit mode), parameter bytes, intermediate bytes and a final
// byte; or SS3 (ESC O, or 8Fh), parameter bytes and a final byte. In a
// UTF-8 terminal the C1 bytes 9Bh and 8Fh may also come written as the
// characters U+009B and U+008F (C2 9B, C2 8F).
//
// What a terminal sends on its own is one key too, and so is ignored like
// any other special key: a control string, such as the reply to a query
// that came after its program had ended (OSC ESC ], DCS ESC P, APC ESC _,
// PM ESC ^ and SOS ESC X, or their C1 bytes 9Dh, 90h, 9Fh, 9Eh and 98h,
// up to ST or BEL), and a mouse report, which a program that turned mouse
// reporting on and never off leaves coming (X10: CSI M and three bytes; the
// SGR and urxvt forms are control sequences). A string that never ends is
// over when the terminal goes quiet, and one longer than the queue is
// dropped as it comes, like any over-long sequence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/platform.hpp"

namespace vorla::posix {

// How the terminal writes characters: UTF-8, or one byte each (Latin-1 and
// the like), where every byte that starts no sequence is a key of its own.
enum class Charset : std::uint8_t { kUtf8, kSingleByte };

// The character set of the locale the environment names: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty (null: not set).
// UTF-8 when its name's code set is UTF-8 ("en_US.UTF-8", "C.utf8").
Charset CharsetOfLocale(const char* lc_all, const char* lc_ctype, const char* lang);

// Where a control sequence's or a control string's bytes have got to.
struct SequenceScan {
  bool ss3 = false;            // SS3: parameters and a final byte only
  bool string = false;         // a control string, up to ST or BEL
  bool parameters = false;     // a parameter byte has come
  bool intermediates = false;  // an intermediate byte has come
  // In a string in UTF-8: the continuation bytes the character under way
  // still lacks, and whether it is a C1 control (lead byte C2).
  std::uint8_t character_left = 0;
  bool c1_character = false;
};

// The first key's length, 0 while it may go on; and then, when it is a
// control sequence, where that has got to.
struct KeyMeasure {
  std::size_t length = 0;
  std::optional<SequenceScan> open;
};

// How many bytes the first key in `bytes` takes. `more_may_follow` says
// whether further bytes may still arrive; when they may and the key could
// go on past the end of `bytes`, the answer is 0: wait for the rest.
std::size_t KeyLength(std::span<const std::uint8_t> bytes, bool more_may_follow, Charset charset);

class KeyDecoder {
 public:
  explicit KeyDecoder(Charset charset = Charset::kUtf8) : charset_(charset) {}

  // Room left for bytes to Feed.
  std::span<std::uint8_t> FreeSpace();
  // Takes `count` bytes just written into FreeSpace() as received.
  void Received(std::size_t count);
  // Takes the next whole key from the queue. When the queue ends in what
  // may be the start of a longer key, it waits for more unless `complete`
  // says that no more bytes belong to it (the terminal went quiet, or the
  // input ended). Right after a lone Escape, a key that begins with '[' or
  // 'O', or with the second byte of a control string's introducer, is taken
  // for the rest of that Escape's sequence: a slow line may have held it up.
  // A sequence or string longer than the queue is one key all the same: its
  // first bytes are the key, and the rest is dropped as it comes.
  bool Next(KeyText& key, bool complete);
  // Whether bytes are queued, or awaited, that do not make a whole key yet.
  bool HasPartialKey() const { return size_ > 0 || rest_.has_value(); }

 private:
  static constexpr std::size_t kQueueSize = 64;

  KeyMeasure MeasureNext(bool more_may_follow) const;
  void DropRestOfSequence(bool complete);
  void Take(std::size_t length);

  std::array<std::uint8_t, kQueueSize> queue_{};
  std::size_t size_ = 0;
  bool after_lone_escape_ = false;
  Charset charset_;
  // Set while the rest of a sequence cut short by a full queue is dropped.
  std::optional<SequenceScan> rest_;
};

}  // namespace vorla::posix
