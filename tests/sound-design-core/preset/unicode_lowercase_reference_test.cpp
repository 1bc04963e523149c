// Lowercase forms and tag verdicts against the system Python's str.lower().

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "sound-design-core/preset/portable_preset.hpp"
#include "sound-design-core/preset/unicode_lowercase.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::sound_design {
namespace {

// Reads lines of UTF-8 text, prints each lower-cased form's code points.
constexpr const char* kLowerScript =
    "import sys\n"
    "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
    "    print(' '.join('%x' % ord(c) for c in line.lower()) or '-')\n";

// Writes a UTF-8 string in the format the Python script prints: lower-case hex code points joined
// by single spaces, or "-" for an empty string. Both sides can then be compared as plain text; an
// A followed by U+030A gives "41 30a".
std::string code_points_of(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const base::Utf8Char c = base::decode_utf8(utf8, i);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(c.code_point));
    if (!out.empty()) out.push_back(' ');
    out += buffer;
    // The step is the decoded length in bytes, so the loop moves from one character start to the
    // next and ends only because that length is never zero.
    i += c.length;
  }
  return out.empty() ? "-" : out;
}

// Encodes one code point by its range, one to four bytes. U+03A3 takes the two-byte branch: 0xC0 |
// 0x0E and 0x80 | 0x23 give CE A3. The caller must leave out surrogates, since the three-byte
// branch would encode them and Python's strict decoding would then fail.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Runs Python once over all the lines and compares its answers in input order. A newline separates
// the entries, so no entry may hold one, or every later answer would be matched to the wrong line.
void expect_python_agrees(const std::vector<std::string>& lines) {
  std::string input;
  // The last line needs its newline too, because the script drops whatever follows the final one.
  for (const std::string& line : lines) input += line + "\n";
  const ::velloran::test::ProgramRun run =
      ::velloran::test::run_program(std::string(VELLORAN_SYSTEM_PYTHON) + " -c " + ::velloran::test::shell_quote(kLowerScript), input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t end = run.output.find('\n', at);
    // Without this stop, npos + 1 would wrap to 0 and the search would begin again at the first
    // answer.
    ASSERT_NE(end, std::string::npos) << "python printed fewer lines than it was given";
    EXPECT_EQ(code_points_of(unicode_lowercase(line)), run.output.substr(at, end - at))
        << "lowercase of " << code_points_of(line);
    at = end + 1;
  }
}

TEST(UnicodeLowercaseReference, EveryCodePointAloneAndBetweenLetters) {
  // Each code point alone, then beside a capital sigma: before it, after a
  // letter and before it, and after it, so the sigma's context on both sides
  // is tried with every character.
  std::vector<std::string> lines;
  const auto text_of = [](std::initializer_list<char32_t> code_points) {
    std::string out;
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
  };
  for (char32_t c = 1; c < 0x110000; ++c) {
    // A newline would split one entry in two, and surrogates have no valid UTF-8 form.
    if (c == '\n' || c == '\r' || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if (c >= 0x1FFFF && c < 0xE0000) continue;  // unassigned planes
    lines.push_back(text_of({c}));
    lines.push_back(text_of({c, 0x03A3}));
    // If c is ignored for casing, such as U+00AD, the sigma still follows a letter and becomes the
    // final form 3c2; after a space it becomes 3c3.
    lines.push_back(text_of({'A', c, 0x03A3}));
    lines.push_back(text_of({'A', 0x03A3, c}));
  }
  expect_python_agrees(lines);
}

// Words where lowercasing depends on the neighbours or changes the length: U+0130 becomes the two
// code points 69 307. The expected values come from Python, so none are written here.
TEST(UnicodeLowercaseReference, WordsWithSigmasAndSpecialMappings) {
  expect_python_agrees({
      "\u039f\u0394\u039f\u03a3", "\u03a3", "\u03a3\u0391", "\u0391\u03a3 \u0392", "\u0391\u03a3.", "\u0391.\u03a3",
      "\u0391'\u03a3'", "\u0391\u03a3'\u0392", "1\u03a3", "\u0391\u00ad\u03a3", "\u0130stanbul", "STRASSE",
      "Stra\u00dfe", "\u1e9e", "\u01c5", "\u2126", "\u212a", "\u0041\u030a", "\U00010400\U0001E900",
      "\u03a3\u03a3\u03a3", "\u0391\u03a3\u0301", "\u0391\u0301\u03a3",
  });
}

// A pair must be refused exactly when Python lowercases both tags to the same text. U+00DF stays
// as it is, so it matches U+1E9E but not "SS"; " pad" differs from "pad", as spaces count.
TEST(TagVerdictReference, DuplicatesAreWhatPythonLowercasingFinds) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Stra\u00dfe", "STRASSE"}, {"Stra\u00dfe", "STRA\u1e9eE"}, {"PAD", "pad"},        {"pad", " pad"},
      {"\u0130", "i\u0307"},      {"\u0130", "i"},                {"\u039f\u03a3", "\u03bf\u03c2"},
      {"\u039f\u03a3", "\u03bf\u03c3"}, {"\u03a3", "\u03c3"},      {"\u212a", "k"},       {"\u2126", "\u03c9"},
      {"\u01c5", "\u01c6"},       {"\U00010400", "\U00010428"},   {"\u00c5", "A\u030a"}, {"\u0391\u03a3'", "\u03b1\u03c2'"},
  };
  std::string input;
  // Each pair takes two lines and gets one answer, so the script steps by two and the answers stay
  // in pair order.
  for (const auto& [a, b] : pairs) input += a + "\n" + b + "\n";
  const ::velloran::test::ProgramRun run = ::velloran::test::run_program(
      std::string(VELLORAN_SYSTEM_PYTHON) + " -c " +
          ::velloran::test::shell_quote("import sys\n"
                            "l = sys.stdin.buffer.read().decode('utf-8').split('\\n')\n"
                            "for i in range(0, len(l) - 1, 2):\n"
                            "    print('same' if l[i].lower() == l[i + 1].lower() else 'differ')\n"),
      input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::size_t at = 0;
  for (const auto& [a, b] : pairs) {
    const std::size_t end = run.output.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const bool python_same = run.output.substr(at, end - at) == "same";
    at = end + 1;
    // The title, description and favorite are the same for each pair, so only the tags can change
    // the verdict.
    auto verdict = validate_preset_metadata(Metadata{"Title", "", {a, b}, false});
    EXPECT_EQ(!verdict.has_value(), python_same) << code_points_of(a) << " / " << code_points_of(b);
    if (!verdict.has_value()) {
      // The message names three rules, but these tags are nonempty and short, which leaves
      // uniqueness as the one that was broken.
      EXPECT_EQ(verdict.error().display(),
                "preset: tags must be nonempty, unique ignoring case, and at most 128 UTF-8 bytes");
    }
  }
}

}  // namespace
}  // namespace velloran::sound_design
