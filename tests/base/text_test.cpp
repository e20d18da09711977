/*
 * Tests the text helpers on literal byte strings: UTF-8 checking with two policies for bad bytes,
 * decoding one character at a time, counting and cutting by character, lowering only ASCII
 * letters, escaping text for display, and UTC ISO time stamps with or without microseconds. Each
 * failure message passes the input through printable, so bad bytes show up readably in the test
 * log.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace cinevola {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

// One input with what valid_utf8 should give when it replaces each bad byte with U+FFFD, and when
// it drops it.
struct InvalidBytesCase {
  std::string_view bytes;
  std::string_view replaced;
  std::string_view dropped;
};

// Each byte outside a well-formed character is one U+FFFD or nothing; a cut-off character
// counts byte by byte, so both policies agree on what they keep.
TEST(ValidUtf8, ReplacesOrDropsEachByteOutsideAWellFormedCharacter) {
  // For example, "cut \xE2\x82" is a three-byte character missing its last byte, so its two bytes
  // give two replacements or nothing. The overlong pair gives two, the surrogate three and the
  // four-byte value above U+10FFFF four.
  const InvalidBytesCase cases[] = {
      {"plain", "plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "ab"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", "cut "},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},                     // overlong slash
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", "x"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},  // > U+10FFFF
      {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
  };
  for (const InvalidBytesCase& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.replaced) << printable(c.bytes);
    EXPECT_EQ(valid_utf8(c.bytes, InvalidBytes::DROPPED), c.dropped) << printable(c.bytes);
    // A text is valid exactly when dropping bad bytes changes nothing.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.dropped) << printable(c.bytes);
  }
}

TEST(DecodeUtf8Character, DecodesWellFormedCharactersAndStepsOverOneBadByte) {
  // One-, two-, three- and four-byte characters, then an overlong pair whose two bytes each give
  // nullopt.
  const std::string_view text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\xC0\xAF";
  // decode_utf8_character moves position past what it read, one byte for a bad byte, which is what
  // lets the loop end.
  std::size_t position = 0;
  std::vector<std::optional<char32_t>> decoded;
  while (position < text.size()) decoded.push_back(decode_utf8_character(text, position));
  const std::vector<std::optional<char32_t>> expected = {U'A',          U'\u00E9',    U'\u20AC',
                                                         U'\U0001F3AC', std::nullopt, std::nullopt};
  EXPECT_EQ(decoded, expected);
}

TEST(Utf8Length, CountsAndCutsByCharacterNotByte) {
  const std::string_view text = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC";  // "été 🎬"
  // Ten bytes but five characters: é, t, é, a space and the four-byte 🎬.
  EXPECT_EQ(utf8_length(text), 5U);
  EXPECT_EQ(utf8_head(text, 2), "\xC3\xA9t");
  // Asking for more characters than there are gives back the whole text.
  EXPECT_EQ(utf8_head(text, 9), text);
  EXPECT_EQ(utf8_tail(text, 1), "\xF0\x9F\x8E\xAC");
  // The last three characters are é, the space and 🎬, cut on a character boundary.
  EXPECT_EQ(utf8_tail(text, 3), "\xC3\xA9 \xF0\x9F\x8E\xAC");
}

TEST(AsciiLowerCase, LowersOnlyAsciiLetters) {
  // The É bytes are left untouched because only ASCII letters are lowered.
  EXPECT_EQ(ascii_lower_case("Input/Output ERROR \xC3\x89T\xC3\x89"),
            "input/output error \xC3\x89t\xC3\x89");
}

TEST(Printable, EscapesControlCharactersAndReplacesBadBytes) {
  // Newline and tab get backslash escapes, 0x01 and 0x7F get \x with lowercase hex, and the bad
  // byte 0xFF becomes U+FFFD.
  EXPECT_EQ(printable("a\nb\tc\x01\x7F\xFF"), "a\\nb\\tc\\x01\\x7f\xEF\xBF\xBD");
}

TEST(UtcIsoText, WritesMicrosecondsAlwaysOrOnlyWhenThereAreAny) {
  const auto day = sys_days(std::chrono::year(2026) / 12 / 16);
  const auto whole = std::chrono::time_point_cast<microseconds>(day + std::chrono::hours(4) +
                                                                std::chrono::minutes(30));
  EXPECT_EQ(utc_iso_text(whole, SubSeconds::ALWAYS), "2026-12-16T04:30:00.000000+00:00");
  // With zero microseconds, WHEN_NOT_ZERO leaves out the fraction entirely.
  EXPECT_EQ(utc_iso_text(whole, SubSeconds::WHEN_NOT_ZERO), "2026-12-16T04:30:00+00:00");
  // 120 µs is written zero-padded to six digits as .000120.
  EXPECT_EQ(utc_iso_text(whole + microseconds(120), SubSeconds::WHEN_NOT_ZERO),
            "2026-12-16T04:30:00.000120+00:00");
}

}  // namespace
}  // namespace cinevola
