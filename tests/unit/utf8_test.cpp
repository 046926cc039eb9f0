/*
 * Checks the text conversions against fixed inputs. It covers decoding to code points with U+FFFD
 * in place of each maximal ill-formed subpart, repairing byte strings with to_valid_utf8,
 * conversion to and from UTF-16 and wchar_t strings, and the validity check. Each table pairs an
 * input with its expected result. The loops also check that repairing and decoding agree, and that
 * validity agrees with repairing.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary {
namespace {

// Each row is checked twice. decode_utf8 must give the listed code points, and to_valid_utf8 must
// equal those code points re-encoded, so repairing and decoding must replace the same runs of
// bytes.
TEST(Utf8Decoding, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string decoded;
  };
  // In the truncated row, F1 80 80 is one subpart cut short by E1, so it yields a single U+FFFD.
  // E1 80 and C2 each yield one more, and the lone 80 and BF bytes give one each. The overlong,
  // surrogate and above-range rows give one U+FFFD per byte, because their second byte already
  // falls outside the allowed range.
  const std::vector<Case> cases = {
      {"valid text of every length", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"a\u00E9\u4E2D\U0001F600"},
      // The standard's own example (Unicode 15, Table 3-8).
      {"truncated sequences", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"overlong two-byte form", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"never a lead byte", "\xFF\xFEx", U"\uFFFD\uFFFDx"},
      {"cut at the end", "ok\xE6\x97", U"ok\uFFFD"},
      {"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.bytes), c.decoded) << c.name;
    EXPECT_EQ(to_valid_utf8(c.bytes), encode_utf8(c.decoded)) << c.name;
  }
}

// The path with non-ASCII characters and a four-byte character must come back unchanged through
// UTF-16. An unpaired high or low surrogate each becomes U+FFFD (EF BF BD in UTF-8), and one
// invalid UTF-8 byte becomes one U+FFFD unit.
TEST(Utf16Conversion, RoundTripsAndReplacesUnpairedSurrogates) {
  const std::string text = "C:\\Users\\张三\\€\xF0\x9F\x98\x80";
  const std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, u"C:\\Users\\张三\\€\U0001F600");
  EXPECT_EQ(utf16_to_utf8(wide), text);
  EXPECT_EQ(utf16_to_utf8(u"a\xD800z\xDC00"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("\xFFok"), u"\uFFFDok");
}

TEST(Utf8Validity, ToolOutputKeepsValidTextAndReplacesEachInvalidSequence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain 文字\n", "plain 文字\n"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE6\x96", "\xEF\xBF\xBD"},                      // truncated sequence: one replacement
      {"\xE6\x96" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out);
    // is_valid_utf8 must be true exactly when repairing leaves the input untouched.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));   // U+10FFFF, the last code point
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above it
}

TEST(WideConversion, FollowsTheWidthOfTheSystemsWideCharacters) {
  const std::string text = "C:\\Users\\用户\xF0\x9F\x98\x80";
  const std::wstring wide = utf8_to_wide(text);
  // The path has 12 code points. The last lies above U+FFFF, so a 2-byte wchar_t holds it as a
  // surrogate pair (13 units) and a 4-byte one holds it whole (12).
  EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 13u : 12u);  // a pair of units, or one code point
  EXPECT_EQ(wide_to_utf8(wide), text);
  EXPECT_EQ(utf8_to_wide("\xFFok"), L"\uFFFDok");
}

}  // namespace
}  // namespace tessary
