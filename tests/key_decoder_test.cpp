// One key press is one key text, however many bytes the terminal sends.
#include "platform/posix/key_decoder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vorla::posix {
namespace {

void Feed(KeyDecoder& decoder, std::string_view bytes) {
  std::memcpy(decoder.FreeSpace().data(), bytes.data(), bytes.size());
  decoder.Received(bytes.size());
}

// Feeds all of `bytes` at once and takes every key out, the input then
// being over.
std::vector<std::string> Keys(std::string_view bytes) {
  KeyDecoder decoder;
  Feed(decoder, bytes);
  std::vector<std::string> keys;
  KeyText key;
  while (decoder.Next(key, true)) keys.emplace_back(key.view());
  return keys;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, SplitsIntoWholeKeys) { EXPECT_EQ(Keys(GetParam().bytes), GetParam().keys); }

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyTableTest,
    ::testing::Values(
        KeyCase{"Digits", "312", {"3", "1", "2"}},
        KeyCase{"EnterAndLetters", "\rx\n", {"\r", "x", "\n"}},
        KeyCase{"Insert", "\x1b[2~1", {"\x1b[2~", "1"}},
        KeyCase{"F5", "\x1b[15~", {"\x1b[15~"}},
        KeyCase{"CtrlUp", "\x1b[1;5A2", {"\x1b[1;5A", "2"}},
        KeyCase{"F1FromSs3", "\x1bOP1", {"\x1bOP", "1"}},
        KeyCase{"F1OnLinuxConsole", "\x1b[[A2", {"\x1b[[A", "2"}},
        KeyCase{"AltOne", "\x1b" "1", {"\x1b" "1"}},
        KeyCase{"AltUp", "\x1b\x1b[A1", {"\x1b\x1b[A", "1"}},
        KeyCase{"LoneEscapeAtTheEnd", "2\x1b", {"2", "\x1b"}},
        KeyCase{"TwoByteCharacter", "\xc3\xa9" "1", {"\xc3\xa9", "1"}},
        KeyCase{"ThreeByteCharacter", "\xe2\x82\xac", {"\xe2\x82\xac"}},
        KeyCase{"FourByteCharacter", "\xf0\x9f\x98\x80" "2", {"\xf0\x9f\x98\x80", "2"}},
        KeyCase{"BrokenCharacterEndsAtTheIntruder", "\xe2" "1", {"\xe2", "1"}},
        KeyCase{"StrayContinuationByte", "\x80" "1", {"\x80", "1"}},
        // An Escape always starts a key of its own: Alt+O, then Alt+1.
        KeyCase{"AltOThenAltOne", "\x1bO\x1b" "1", {"\x1bO", "\x1b" "1"}},
        KeyCase{"ConsolePrefixThenAltOne", "\x1b[[\x1b" "1", {"\x1b[[", "\x1b" "1"}},
        KeyCase{"LongSequenceStaysOneKey", "\x1b[1;2;3;4;5;6;7;8;9;10m1", {"\x1b[1;2;3;4;5;6;7;", "1"}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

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
  // Only right after the Escape: a later '[' is a key of its own.
  feed("[2");
  ASSERT_TRUE(decoder.Next(key, false));
  EXPECT_EQ(key.view(), "[");
}

}  // namespace
}  // namespace vorla::posix
