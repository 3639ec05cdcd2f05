// One key press is one key text, however many bytes the terminal sends.
#include "platform/posix/key_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vorla::posix {
namespace {

using namespace std::string_literals;

// A key's text as the decoder hands it out: its first bytes.
std::string Cut(const std::string& key) { return key.substr(0, KeyText::kCapacity); }

// What terminals send unasked: replies to queries whose program had ended,
// and mouse reports. A click at column or row 17 is the byte '1'.
const std::string kOscSt = "\x1b]11;rgb:1111/2222/1111\x1b\\";
const std::string kOscBell = "\x1b]11;rgb:1111/2222/1111\x07";
const std::string kDcs = "\x1bP1$r0;1m\x1b\\";
const std::string kApc = "\x1b_Gi=1;OK\x1b\\";
const std::string kX10 = "\x1b[M 11";

void Feed(KeyDecoder& decoder, std::string_view bytes) {
  ASSERT_LE(bytes.size(), decoder.FreeSpace().size());
  std::memcpy(decoder.FreeSpace().data(), bytes.data(), bytes.size());
  decoder.Received(bytes.size());
}

// Feeds all of `bytes` at once and takes every key out, the input then
// being over.
std::vector<std::string> Keys(std::string_view bytes, Charset charset = Charset::kUtf8) {
  KeyDecoder decoder(charset);
  Feed(decoder, bytes);
  std::vector<std::string> keys;
  KeyText key;
  while (decoder.Next(key, true))
    keys.emplace_back(key.view());
  return keys;
}

// Feeds `bytes` `piece` bytes at a time, as reads of a slow line deliver
// them, taking out each key as soon as it is whole; then the line goes
// quiet. Bytes wait while the queue is full, as they do in the terminal.
std::vector<std::string> KeysInPieces(std::string_view bytes, std::size_t piece,
                                      Charset charset = Charset::kUtf8) {
  KeyDecoder decoder(charset);
  std::vector<std::string> keys;
  KeyText key;
  while (!bytes.empty()) {
    const std::size_t count = std::min({piece, bytes.size(), decoder.FreeSpace().size()});
    Feed(decoder, bytes.substr(0, count));
    bytes.remove_prefix(count);
    while (decoder.Next(key, false))
      keys.emplace_back(key.view());
  }
  while (decoder.Next(key, true))
    keys.emplace_back(key.view());
  return keys;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
  Charset charset = Charset::kUtf8;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, SplitsIntoWholeKeys) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(Keys(c.bytes, c.charset), c.keys);
}

// However the reads cut the bytes, the same keys come out.
TEST_P(KeyTableTest, SplitReadsMakeTheSameKeys) {
  const KeyCase& c = GetParam();
  for (const std::size_t piece : {1UL, 2UL, 3UL, 5UL}) {
    EXPECT_EQ(KeysInPieces(c.bytes, piece, c.charset), c.keys) << "read " << piece << " at a time";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyTableTest,
    ::testing::Values(
        KeyCase{"Digits", "312", {"3", "1", "2"}},
        KeyCase{"EnterAndLetters", "\rx\n", {"\r", "x", "\n"}},
        KeyCase{"Insert", "\x1b[2~1", {"\x1b[2~", "1"}}, KeyCase{"F5", "\x1b[15~", {"\x1b[15~"}},
        KeyCase{"CtrlUp", "\x1b[1;5A2", {"\x1b[1;5A", "2"}},
        KeyCase{"F1FromSs3", "\x1bOP1", {"\x1bOP", "1"}},
        KeyCase{"F1OnLinuxConsole", "\x1b[[A2", {"\x1b[[A", "2"}},
        KeyCase{"AltOne",
                "\x1b"
                "1",
                {"\x1b"
                 "1"}},
        KeyCase{"AltUp", "\x1b\x1b[A1", {"\x1b\x1b[A", "1"}},
        KeyCase{"LoneEscapeAtTheEnd", "2\x1b", {"2", "\x1b"}},
        KeyCase{"TwoByteCharacter",
                "\xc3\xa9"
                "1",
                {"\xc3\xa9", "1"}},
        KeyCase{"ThreeByteCharacter", "\xe2\x82\xac", {"\xe2\x82\xac"}},
        KeyCase{"FourByteCharacter",
                "\xf0\x9f\x98\x80"
                "2",
                {"\xf0\x9f\x98\x80", "2"}},
        KeyCase{"BrokenCharacterEndsAtTheIntruder",
                "\xe2"
                "1",
                {"\xe2", "1"}},
        KeyCase{"StrayContinuationByte",
                "\x80"
                "1",
                {"\x80", "1"}},
        // An Escape always starts a key of its own: Alt+O, then Alt+1.
        KeyCase{"AltOThenAltOne",
                "\x1bO\x1b"
                "1",
                {"\x1bO",
                 "\x1b"
                 "1"}},
        KeyCase{"ConsolePrefixThenAltOne",
                "\x1b[[\x1b"
                "1",
                {"\x1b[[",
                 "\x1b"
                 "1"}},
        KeyCase{
            "LongSequenceStaysOneKey", "\x1b[1;2;3;4;5;6;7;8;9;10m1", {"\x1b[1;2;3;4;5;6;7;", "1"}},
        // A UTF-8 character whose continuation byte is 9Bh is text: e with
        // caron, then 1.
        KeyCase{"CharacterEndingIn9B",
                "\xc4\x9b"
                "1",
                {"\xc4\x9b", "1"}},
        KeyCase{"CsiWrittenAsUtf8",
                "\xc2\x9b"
                "11~2",
                {"\xc2\x9b"
                 "11~",
                 "2"}},
        KeyCase{"Ss3WrittenAsUtf8", "\xc2\x8fP1", {"\xc2\x8fP", "1"}},
        KeyCase{"StrayCsiByteInUtf8",
                "\x9b"
                "15~1",
                {"\x9b"
                 "15~",
                 "1"}},
        KeyCase{"StraySs3ByteInUtf8",
                "\x8f"
                "1;2P2",
                {"\x8f"
                 "1;2P",
                 "2"}},
        // In a single-byte character set C4h is a letter (A with diaeresis
        // in Latin-1) and 9Bh starts F5.
        KeyCase{"LetterThenCsiInSingleBytes",
                "\xc4\x9b"
                "15~2",
                {"\xc4",
                 "\x9b"
                 "15~",
                 "2"},
                Charset::kSingleByte},
        KeyCase{"EveryOtherByteAKeyInSingleBytes",
                "\xc3\xa9\x80"
                "1",
                {"\xc3", "\xa9", "\x80", "1"},
                Charset::kSingleByte},
        KeyCase{"CsiWrittenAsUtf8IsTwoLettersInSingleBytes",
                "\xc2\x9b"
                "11~2",
                {"\xc2",
                 "\x9b"
                 "11~",
                 "2"},
                Charset::kSingleByte},
        KeyCase{"Ss3WithParameters", "\x1bO1;2P2", {"\x1bO1;2P", "2"}},
        KeyCase{"RxvtDollarEndsTheKey", "\x1b[23$1", {"\x1b[23$", "1"}},
        KeyCase{"RxvtShiftHome", "\x1b[7$2", {"\x1b[7$", "2"}},
        KeyCase{"RxvtCaretAndAt", "\x1b[11^1\x1b[23@2", {"\x1b[11^", "1", "\x1b[23@", "2"}},
        // After an intermediate byte only intermediates and the final byte
        // may come: a digit is a key of its own.
        KeyCase{"DigitAfterAnIntermediate", "\x1b[ 1", {"\x1b[ ", "1"}},
        KeyCase{"DigitAfterAnIntermediateInSs3", "\x1bO 1", {"\x1bO", " ", "1"}},
        // A sequence's introducer always starts a new key, whatever form it takes.
        KeyCase{"EscapeInsideAnEightBitSequence",
                "\x9b"
                "1\x1b"
                "1",
                {"\x9b"
                 "1",
                 "\x1b"
                 "1"}},
        KeyCase{"CsiByteInsideASequence",
                "\x1b[1\x9b"
                "2~",
                {"\x1b[1",
                 "\x9b"
                 "2~"}},
        KeyCase{"CsiCharacterInsideASequence",
                "\x1b[1\xc2\x9b"
                "2~",
                {"\x1b[1",
                 "\xc2\x9b"
                 "2~"}},
        KeyCase{"AltWithAnEightBitKey",
                "\x1b\x9b"
                "15~1",
                {"\x1b\x9b"
                 "15~",
                 "1"}},
        KeyCase{"UnfinishedSequencesAtTheEnd",
                "\x1b[15\x1bO1\x9b\xc2\x9b"
                "2;",
                {"\x1b[15", "\x1bO1", "\x9b",
                 "\xc2\x9b"
                 "2;"}},
        KeyCase{"LoneC1LeadAtTheEnd", "1\xc2", {"1", "\xc2"}},
        // A terminal's replies and reports are one key each.
        KeyCase{"OscReplyEndedBySt", kOscSt + "2", {Cut(kOscSt), "2"}},
        KeyCase{"OscReplyEndedByBell", kOscBell + "1", {Cut(kOscBell), "1"}},
        KeyCase{"DcsReply", kDcs + "2", {Cut(kDcs), "2"}},
        KeyCase{"ApcReply", kApc + "1", {Cut(kApc), "1"}},
        KeyCase{"PmAndSos",
                "\x1b^1\x1b\\\x1bX2\x07"
                "1",
                {"\x1b^1\x1b\\", "\x1bX2\x07", "1"}},
        KeyCase{"X10MouseReport", kX10 + "2", {kX10, "2"}},
        KeyCase{"X10MouseReleaseAtTheEnd", "\x1b[M#21", {"\x1b[M#21"}},
        KeyCase{"X10MouseReportInUtf8Mode",
                "\x1b[M\xc2\xa0\xc3\x80"
                "1"
                "2",
                {"\x1b[M\xc2\xa0\xc3\x80"
                 "1",
                 "2"}},
        KeyCase{"X10ColumnTooFarOut",
                "\x1b[M \0"
                "1"
                "2"s,
                {"\x1b[M \0"
                 "1"s,
                 "2"}},
        KeyCase{"X10MouseReportEightBit",
                "\x9b"
                "M 11"
                "2",
                {"\x9b"
                 "M 11",
                 "2"},
                Charset::kSingleByte},
        KeyCase{"X10MouseReportEightBitInUtf8",
                "\xc2\x9b"
                "M 11"
                "2",
                {"\xc2\x9b"
                 "M 11",
                 "2"}},
        // No report has a control byte: st's Ctrl+Delete, then keys.
        KeyCase{"CsiMThenKeys", "\x1b[M1\x1b[A", {"\x1b[M", "1", "\x1b[A"}},
        KeyCase{"SgrMouseReports",
                "\x1b[<0;17;17M\x1b[<0;17;17m2",
                {"\x1b[<0;17;17M", "\x1b[<0;17;17m", "2"}},
        KeyCase{"UrxvtMouseReport", "\x1b[32;17;17M1", {"\x1b[32;17;17M", "1"}},
        KeyCase{"EightBitOsc",
                "\x9d"
                "11;rgb:1/1/1\x9c"
                "2",
                {Cut("\x9d"
                     "11;rgb:1/1/1\x9c"),
                 "2"},
                Charset::kSingleByte},
        KeyCase{"EightBitOscInUtf8",
                "\x9d"
                "11;rgb:1/1/1\x9c"
                "2",
                {Cut("\x9d"
                     "11;rgb:1/1/1\x9c"),
                 "2"}},
        KeyCase{"OscWrittenAsUtf8",
                "\xc2\x9d"
                "1;1\xc2\x9c"
                "2",
                {"\xc2\x9d"
                 "1;1\xc2\x9c",
                 "2"}},
        KeyCase{"EightBitStrings",
                "\x90"
                "1\x9c\x9f"
                "1\x9c\x9e"
                "1\x07\x98"
                "1\x9c"
                "2",
                {"\x90"
                 "1\x9c",
                 "\x9f"
                 "1\x9c",
                 "\x9e"
                 "1\x07",
                 "\x98"
                 "1\x9c",
                 "2"},
                Charset::kSingleByte},
        // U with diaeresis ends in 9Ch: a window title's text, not its end.
        KeyCase{"Utf8TextInAString",
                "\x1b]l\xc3\x9c"
                "1\x1b\\2",
                {"\x1b]l\xc3\x9c"
                 "1\x1b\\",
                 "2"}},
        // An Escape inside a string that does not make ST starts the next key.
        KeyCase{"EscapeCutsAString",
                "\x1b]11;rgb\x1b"
                "1",
                {"\x1b]11;rgb",
                 "\x1b"
                 "1"}},
        KeyCase{"StringCutByTheEnd", "\x1bP1$r0", {"\x1bP1$r0"}}),
    [](const ::testing::TestParamInfo<KeyCase>& each) { return each.param.name; });

// What real terminals send for their special keys, a line per terminal
// family: function keys plain and with modifiers, cursor and editing keys,
// the keypad in application mode, Ctrl or Alt with a digit. Each must be one
// key, however it is read, and a digit after it a key of its own.
struct TerminalCase {
  const char* name;
  std::vector<std::string> keys;
  Charset charset = Charset::kUtf8;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class TerminalTableTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalTableTest, EachKeyIsOneKeyAndTheDigitAfterItAnother) {
  const TerminalCase& c = GetParam();
  std::string bytes;
  std::vector<std::string> expected;
  for (const std::string& key : c.keys) {
    const std::string digit = expected.size() % 4 == 0 ? "1" : "2";
    bytes += key + digit;
    expected.push_back(key.substr(0, KeyText::kCapacity));
    expected.push_back(digit);
  }
  // As many bytes as the queue takes at once, then fewer.
  for (const std::size_t piece : {64UL, 1UL, 3UL, 7UL}) {
    EXPECT_EQ(KeysInPieces(bytes, piece, c.charset), expected) << "read " << piece << " at a time";
  }
}

// A key's sequence cut short at any byte waits for the rest while more may
// come; when the line goes quiet instead, it is no digit, and the next key
// stands alone.
TEST_P(TerminalTableTest, EveryKeyCutAtEveryByte) {
  const TerminalCase& c = GetParam();
  for (const std::string& sequence : c.keys) {
    for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
      KeyDecoder decoder(c.charset);
      KeyText key;
      Feed(decoder, sequence.substr(0, cut));
      EXPECT_FALSE(decoder.Next(key, false))
          << ::testing::PrintToString(sequence) << " cut at " << cut;
      EXPECT_TRUE(decoder.HasPartialKey());
      while (decoder.Next(key, true)) {
        EXPECT_NE(key.view(), "1");
        EXPECT_NE(key.view(), "2");
      }
      Feed(decoder, "2");
      ASSERT_TRUE(decoder.Next(key, false));
      EXPECT_EQ(key.view(), "2") << ::testing::PrintToString(sequence) << " cut at " << cut;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalTableTest,
    ::testing::Values(
        TerminalCase{"Xterm7Bit",
                     {"\x1bOP",
                      "\x1b[15~",
                      "\x1b[24~",
                      "\x1b[1;5P",
                      "\x1b[15;2~",
                      "\x1b[1;2A",
                      "\x1b[1;7C",
                      "\x1b[A",
                      "\x1bOA",
                      "\x1b[H",
                      "\x1bOF",
                      "\x1b[2~",
                      "\x1b[3;5~",
                      "\x1b[6~",
                      "\x1bOp",
                      "\x1bOq",
                      "\x1bOM",
                      "\x1bOk",
                      "\x1b[27;5;49~",
                      "\x1b[27;6;33~",
                      "\x1b"
                      "1",
                      "\x1b\x1b",
                      "\x1bO2P",
                      "\x1bO1;2P"}},
        TerminalCase{"Xterm8Bit",
                     {"\x8fP",
                      "\x9b"
                      "15~",
                      "\x9b"
                      "24~",
                      "\x9b"
                      "1;5P",
                      "\x9b"
                      "1;2A",
                      "\x9b"
                      "A",
                      "\x8f"
                      "A",
                      "\x9b"
                      "2~",
                      "\x8fp", "\x8fq", "\x8fM",
                      "\x9b"
                      "27;5;50~",
                      "\x8f"
                      "1;2P"},
                     Charset::kSingleByte},
        TerminalCase{"Xterm8BitInUtf8",
                     {"\xc2\x8fP",
                      "\xc2\x9b"
                      "15~",
                      "\xc2\x9b"
                      "11~",
                      "\xc2\x9b"
                      "1;5P",
                      "\xc2\x9b"
                      "1;2A",
                      "\xc2\x8fq",
                      "\x9b"
                      "24~",
                      "\x8fP"}},
        TerminalCase{"Urxvt",
                     {"\x1b[11~", "\x1b[15~", "\x1b[24~", "\x1b[23$", "\x1b[11^", "\x1b[23@",
                      "\x1b[7~", "\x1b[8$", "\x1b[7^", "\x1b[7@", "\x1b[a", "\x1bOa", "\x1b\x1b[A",
                      "\x1b[2^", "\x1b[3$", "\x1b[5@", "\x1bOp", "\x1bOr", "\x1bOM"}},
        TerminalCase{"St",
                     {"\x1bOP", "\x1b[1;2P", "\x1b[1;5P", "\x1b[15;5~", "\x1b[1;2A", "\x1b[1;5A",
                      "\x1b[H", "\x1b[2J", "\x1b[1;2H", "\x1b[4~", "\x1b[4h", "\x1b[L", "\x1b[P",
                      "\x1b[2K", "\x1b[M", "\x1b[3;2~", "\x1bOM", "\x1bOq"}},
        TerminalCase{"Kitty",
                     {"\x1bOP", "\x1b[15~", "\x1b[1;2P", "\x1b[1;5A", "\x1b[49;5u", "\x1b[50;3u",
                      "\x1b[57400u", "\x1b[57399;2u", "\x1b[97;5:1u", "\x1b[1;5:3A",
                      "\x1b[57441;2u", "\x1b[13~"}},
        TerminalCase{"Alacritty",
                     {"\x1bOP", "\x1b[1;2P", "\x1b[1;3S", "\x1b[15;5~", "\x1b[H", "\x1bOH",
                      "\x1b[1;2H", "\x1b[5;5~", "\x1b[2~", "\x1bOp", "\x1bOj", "\x1b[1;6D"}},
        TerminalCase{"LinuxConsole",
                     {"\x1b[[A", "\x1b[[E", "\x1b[17~", "\x1b[24~", "\x1b[25~", "\x1b[1~",
                      "\x1b[4~", "\x1b[2~", "\x1b[3~", "\x1b[5~", "\x1b[A", "\x1bOA", "\x1b[G",
                      "\x1b"
                      "1",
                      "\x1b[P"}},
        TerminalCase{"Replies",
                     {kOscSt, kOscBell, kDcs, kApc, kX10, "\x1b^1\x07", "\x1bX1\x1b\\",
                      "\x1b[M\xc2\xa0\xc2\xb1\xc2\xb2",
                      "\xc2\x9d"
                      "11;rgb:1/1/1\xc2\x9c",
                      "\x9d"
                      "11;rgb:1/1/1\x9c",
                      "\x1b[<0;17;17M", "\x1b[0;17;17M"}},
        TerminalCase{"Replies8Bit",
                     {"\x9d"
                      "11;rgb:1/1/1\x9c",
                      "\x90"
                      "1$r0;1m\x9c",
                      "\x9f"
                      "Gi=1;OK\x9c",
                      "\x9e"
                      "1\x07",
                      "\x98"
                      "1\x9c",
                      "\x9b"
                      "M 11",
                      "\x1b]1\x1b\\"},
                     Charset::kSingleByte}),
    [](const ::testing::TestParamInfo<TerminalCase>& each) { return each.param.name; });

TEST(KeyDecoderTest, SequenceLongerThanTheQueueIsOneKey) {
  const std::string parameters(150, '1');
  const std::string intermediates(150, '#');
  const struct {
    std::string bytes;
    std::vector<std::string> keys;
  } cases[] = {
      {"\x1b[" + parameters + "~2", {"\x1b[" + parameters.substr(0, 14), "2"}},
      {"\x9b" + parameters + "~2", {"\x9b" + parameters.substr(0, 15), "2"}},
      {"\x1bO" + parameters + "P2", {"\x1bO" + parameters.substr(0, 14), "2"}},
      {"\x1b[1" + intermediates + "~2", {"\x1b[1" + intermediates.substr(0, 13), "2"}},
      // rxvt's '$' ends it, even that far in.
      {"\x1b[" + parameters + "$1", {"\x1b[" + parameters.substr(0, 14), "1"}},
      // A digit after intermediates, an Escape: the next key starts there.
      {"\x1b[" + intermediates + "1", {"\x1b[" + intermediates.substr(0, 14), "1"}},
      {"\x1b[" + parameters +
           "\x1b"
           "2",
       {"\x1b[" + parameters.substr(0, 14),
        "\x1b"
        "2"}},
      // Cut short by the end of the input: the digits are still its own.
      {"\x1b[" + parameters, {"\x1b[" + parameters.substr(0, 14)}},
      // An image sent as DCS, and other long strings: whatever they hold.
      {"\x1bP" + parameters + "\x1b\\2", {"\x1bP" + parameters.substr(0, 14), "2"}},
      {"\x1b_" + intermediates + parameters +
           "\x07"
           "1",
       {"\x1b_" + intermediates.substr(0, 14), "1"}},
      {"\x9d" + parameters +
           "\x9c"
           "2",
       {"\x9d" + parameters.substr(0, 15), "2"}},
      {"\xc2\x9d" + parameters +
           "\xc2\x9c"
           "2",
       {"\xc2\x9d" + parameters.substr(0, 14), "2"}},
      {"\x1bP" + parameters +
           "\x1b"
           "2",
       {"\x1bP" + parameters.substr(0, 14),
        "\x1b"
        "2"}},
      {"\x1b]" + parameters, {"\x1b]" + parameters.substr(0, 14)}},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {1UL, 10UL, 64UL}) {
      EXPECT_EQ(KeysInPieces(c.bytes, piece), c.keys)
          << ::testing::PrintToString(c.bytes.substr(0, 20)) << "..., read " << piece
          << " at a time";
    }
  }
}

TEST(KeyDecoderTest, QuietEndsTheRestOfALongSequence) {
  // A control sequence, and a string that never ends: an image's DCS cut off.
  for (const std::string_view introducer : {"\x1b[", "\x1bP"}) {
    KeyDecoder decoder;
    KeyText key;
    const std::string parameters(100, '1');
    std::string_view bytes = parameters;
    Feed(decoder, introducer);
    while (!bytes.empty()) {
      const std::size_t count = std::min(bytes.size(), decoder.FreeSpace().size());
      Feed(decoder, bytes.substr(0, count));
      bytes.remove_prefix(count);
      while (decoder.Next(key, false))
        EXPECT_EQ(key.view().substr(0, 6), std::string(introducer) + "1111") << key.view();
    }
    EXPECT_TRUE(decoder.HasPartialKey());
    EXPECT_FALSE(decoder.Next(key, true));  // quiet: the sequence is over
    EXPECT_FALSE(decoder.HasPartialKey());
    Feed(decoder, "1");
    ASSERT_TRUE(decoder.Next(key, false));
    EXPECT_EQ(key.view(), "1");
  }
}

// Streams of the bytes sequences are made of, in any order: however they
// are read, they make the same keys, none empty, none longer than a key can
// hold.
TEST(KeyDecoderTest, RandomStreamsMakeTheSameKeysHoweverRead) {
  constexpr std::string_view kAlphabet =
      "\x1b\x1b\x1b[[OO\x9b\x8f\xc2\xc4\xe2\x80\xbf"
      "0112;;:$$#~^@APu\r"
      "]]_X\\\\\x07\x9c\x9d\x90M ";
  std::mt19937 random(16);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(random() % 90, '\0');
    for (char& byte : bytes)
      byte = kAlphabet[random() % kAlphabet.size()];
    for (const Charset charset : {Charset::kUtf8, Charset::kSingleByte}) {
      const std::vector<std::string> whole = KeysInPieces(bytes, 64, charset);
      for (const std::string& key : whole) {
        EXPECT_FALSE(key.empty());
        EXPECT_LE(key.size(), KeyText::kCapacity);
      }
      for (const std::size_t piece : {1UL, 2UL, 5UL}) {
        ASSERT_EQ(KeysInPieces(bytes, piece, charset), whole)
            << ::testing::PrintToString(bytes) << " read " << piece << " at a time";
      }
    }
  }
}

TEST(KeyDecoderTest, CharsetComesFromTheLocale) {
  constexpr Charset kUtf8 = Charset::kUtf8;
  constexpr Charset kSingle = Charset::kSingleByte;
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    Charset charset;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", kUtf8},
      {nullptr, nullptr, "de_DE.utf8", kUtf8},
      {nullptr, nullptr, "C.UTF-8", kUtf8},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", kUtf8},
      {nullptr, "UTF-8", nullptr, kUtf8},
      {nullptr, nullptr, "de_DE.ISO-8859-1", kSingle},
      {nullptr, nullptr, "de_DE@euro", kSingle},
      {nullptr, nullptr, "en_US.UTF-16", kSingle},
      {nullptr, nullptr, "C", kSingle},
      {nullptr, nullptr, nullptr, kSingle},
      // LC_ALL, then LC_CTYPE, then LANG; an empty one counts as unset.
      {"C", "en_US.UTF-8", "en_US.UTF-8", kSingle},
      {"en_US.UTF-8", "C", "C", kUtf8},
      {"", "POSIX", "en_US.UTF-8", kSingle},
      {"", "", "en_US.UTF-8", kUtf8},
      {nullptr, "de_DE.UTF-8", "C", kUtf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharsetOfLocale(c.lc_all, c.lc_ctype, c.lang), c.charset)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(KeyDecoderTest, WaitsForTheRestOfASequence) {
  KeyDecoder decoder;
  KeyText key;
  const auto feed = [&decoder](std::string_view bytes) { Feed(decoder, bytes); };

  feed("\x1b[");
  EXPECT_FALSE(decoder.Next(key, false));
  EXPECT_TRUE(decoder.HasPartialKey());
  feed("2~");
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), "\x1b[2~");

  feed("\x1b");
  EXPECT_FALSE(decoder.Next(key, false));
  ASSERT_TRUE(decoder.Next(key, true));  // the terminal went quiet: a lone Escape
  EXPECT_EQ(key.view(), "\x1b");
  EXPECT_FALSE(decoder.HasPartialKey());
}

TEST(KeyDecoderTest, RestOfASequenceHeldUpAfterItsEscapeIsStillNoDigit) {
  KeyDecoder decoder;
  KeyText key;
  const auto feed = [&decoder](std::string_view bytes) { Feed(decoder, bytes); };
  // Insert over a slow line: the Escape alone, then the rest.
  feed("\x1b");
  ASSERT_TRUE(decoder.Next(key, true));
  feed("[2~1");
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), "[2~");
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), "1");
  // A reply cut after its Escape, the same.
  feed("\x1b");
  ASSERT_TRUE(decoder.Next(key, true));
  feed(
      "]11;rgb:1/1/1\x07"
      "2");
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), Cut("]11;rgb:1/1/1\x07"));
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), "2");
  // Only right after the Escape: a later '[' is a key of its own.
  feed("[2");
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), "[");
}

}  // namespace
}  // namespace vorla::posix
