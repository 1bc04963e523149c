/*
 * Tests the syntax rules of the JSON reader without any target type. read_any reads one complete
 * document into a JsonValue, and the table checks the text and position of each syntax error. The
 * tests after it cover what must be accepted: nesting up to the limit, escapes and raw UTF-8 in
 * strings, and the whitespace bytes. Lines count from 1 and columns count bytes, with 0 meaning
 * that nothing of the line has been read.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"

namespace velloran::base::json {
namespace {

Result<JsonValue, JsonError> read_any(std::string_view text) {
  // read_document also checks what follows the value, so "1 2" fails on the 2 although read_value
  // was content with the 1.
  return read_document(text, [](JsonReader& r) { return r.read_value(); });
}

struct SyntaxCase {
  const char* label;
  // A std::string and not a pointer, because the nesting rows build their text when the table is
  // set up.
  std::string input;
  const char* display;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, CarryTheirTextAndPosition) {
  const SyntaxCase& c = GetParam();
  auto result = read_any(c.input);
  // The input is printed on failure, as many rows differ by one character.
  ASSERT_FALSE(result.has_value()) << c.input;
  EXPECT_EQ(result.error().display(), c.display) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"EofInList", "[1, 2", "EOF while parsing a list at line 1 column 5"},
        SyntaxCase{"EofInEmptyList", "[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"EofInObject", "{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
        SyntaxCase{"EofBeforeColon", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"EofInString", "\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"EofInEscape", "\"ab\\", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"EofInHexEscape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"EmptyDocument", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"EofAfterComma", "[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"EofAfterKeyColon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"MissingColon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"ListSeparator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"ObjectSeparator", "{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
        SyntaxCase{"MisspeltTrue", "[tru]", "expected ident at line 1 column 5"},
        SyntaxCase{"MisspeltNull", "nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"MisspeltFalse", "fals3", "expected ident at line 1 column 5"},
        SyntaxCase{"NotAValue", "[x]", "expected value at line 1 column 2"},
        SyntaxCase{"FormFeedIsNoWhitespace", "\f1", "expected value at line 1 column 1"},
        SyntaxCase{"UnknownEscape", "\"\\q\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"NonHexEscape", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"LeadingZero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"LoneMinus", "-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"MinusLetter", "-a", "invalid number at line 1 column 2"},
        SyntaxCase{"NoFractionDigits", "1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"EofAfterPoint", "1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"EofAfterExponent", "1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"NoExponentDigits", "1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"OutOfRange", "1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"NegativeOutOfRange", "[-2e308]", "number out of range at line 1 column 7"},
        SyntaxCase{"LoneTrailingSurrogate", "\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
        SyntaxCase{"InvalidUtf8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"EncodedSurrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"Overlong", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"ControlByte", "\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"RawLineFeedInString", "\"a\nb\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"NumberKey", "{1: 2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"NumberKeyAfterComma", "{\"a\": 1, 2: 3}", "key must be a string at line 1 column 10"},
        SyntaxCase{"TrailingCommaInList", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"TrailingCommaInObject", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"TrailingCharacters", "1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"LeadingSurrogateThenOther", "\"\\uD800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"LeadingSurrogateAlone", "\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"LeadingSurrogateThenEscape", "\"\\uD800\\n\"",
                   "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"SecondLine", "{\n  \"a\": tx\n}", "expected ident at line 2 column 9"},
        SyntaxCase{"ThirdLineStart", "[\n1,\n]", "trailing comma at line 3 column 1"},
        SyntaxCase{"Nesting128", std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{"Nesting128Objects",
                   [] {
                     std::string s;
                     // Each level adds five bytes, so the 128th brace is byte 127 * 5 + 1 = 636,
                     // the column expected below. The text can stay unfinished because the limit
                     // strikes first.
                     for (int i = 0; i < 128; ++i) s += "{\"a\":";
                     return s;
                   }(),
                   "recursion limit exceeded at line 1 column 636"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Nesting, OneHundredTwentySevenLevelsRead) {
  // One level fewer than the refused 128, so this is the deepest nesting that still reads.
  std::string arrays = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_any(arrays).has_value());
  std::string objects;
  // 126 objects and the array inside them make 127 levels, which shows that both kinds draw on one
  // budget.
  for (int i = 0; i < 126; ++i) objects += "{\"a\":";
  objects += "[]";
  objects += std::string(126, '}');
  EXPECT_TRUE(read_any(objects).has_value());
  // The budget is restored when a level closes: siblings do not add up.
  std::string siblings = "[" + std::string(126, '[') + std::string(126, ']') + "," + std::string(126, '[') +
                         std::string(126, ']') + "]";
  // Neither branch goes deeper than 1 + 126 = 127, yet together they open 253 arrays, far more
  // than the limit if closed ones still counted.
  EXPECT_TRUE(read_any(siblings).has_value());
}

TEST(Strings, DecodeEscapesAndSurrogatePairs) {
  // The raw literal leaves the escapes for the reader to decode. The pair d83c dfb9 joins to
  // 0x10000 + (0x3C << 10) + 0x3B9 = U+1F3B9, which is F0 9F 8E B9 in UTF-8.
  auto value = read_any(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83c\udfb9\u0000z")");
  ASSERT_TRUE(value.has_value()) << value.error().display();
  std::string expected = "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xB9";
  // Added as a single character, because building a string from a literal stops at the first zero
  // byte. The z after it shows that the decoded text is not cut there.
  expected += '\0';
  expected += 'z';
  EXPECT_EQ(value->text, expected);
  // The same characters as raw bytes come through unchanged. A slash needs no escape, and 0x7F
  // lies outside the refused control range, which ends at 0x1F.
  auto raw = read_any("\"\xC3\xA9\xF0\x9F\x8E\xB9/\x7F\"");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->text, "\xC3\xA9\xF0\x9F\x8E\xB9/\x7F");
}

TEST(Whitespace, OnlyTheFourJsonBytes) {
  // Space, tab, carriage return and line feed are tried before, inside and after the value.
  EXPECT_TRUE(read_any(" \t\r\n[ 1 ,\t2 ]\n").has_value());
  // A vertical tab counts as whitespace for C's isspace, but not in JSON.
  EXPECT_FALSE(read_any("\v1").has_value());
}

}  // namespace
}  // namespace velloran::base::json
