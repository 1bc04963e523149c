/*
 * Lowercases UTF-8 text in two passes: decode everything to code points, then map each one and
 * encode it again. A capital sigma is settled by its neighbours; other characters go through the
 * single table, then the multiple table, and stay as they are when neither holds them. The lookups
 * are binary searches, so the included tables must be sorted by code point.
 */
#include "sound-design-core/preset/unicode_lowercase.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/text.hpp"

namespace velloran::sound_design {

namespace {

struct SingleLowercase {
  char32_t from;
  char32_t to;
};
struct MultipleLowercase {
  char32_t from;
  std::uint8_t count;
  char32_t to[3];
};
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "unicode_lowercase_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
  // Finds the first range that starts after c; the one before it is the only range that can hold
  // c, provided ranges do not overlap. With ranges 10..=20 and 30..=40, the value 25 stops at the
  // second, and 25 <= 20 fails.
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t value, const CodePointRange& r) { return value < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, c); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+03C2 gives 0xC0 | 0x0F = 0xCF, then 0x80 | 0x02 = 0x82.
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

// A character that is both cased and case-ignorable is passed over, since the skip comes first. In
// "ΟΔΟΣ" the sigma at index 3 follows a cased letter and ends the text, so it is final; a sigma
// alone stops at j == 0 and is not.
bool is_final_sigma(const std::vector<char32_t>& text, std::size_t at) {
  std::size_t j = at;
  while (j > 0 && is_case_ignorable(text[j - 1])) --j;
  if (j == 0 || !is_cased(text[j - 1])) return false;
  std::size_t k = at + 1;
  while (k < text.size() && is_case_ignorable(text[k])) ++k;
  return k == text.size() || !is_cased(text[k]);
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // The whole text is decoded first because is_final_sigma looks both ways from a sigma, at
  // characters in their original case.
  std::vector<char32_t> code_points;
  code_points.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i);
    code_points.push_back(c.code_point);
    i += c.length;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t c = code_points[i];
    if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(code_points, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    const auto* single = std::lower_bound(std::begin(kSingleLowercase), std::end(kSingleLowercase), c,
                                          [](const SingleLowercase& m, char32_t value) { return m.from < value; });
    if (single != std::end(kSingleLowercase) && single->from == c) {
      append_utf8(out, single->to);
      continue;
    }
    const auto* multiple =
        std::lower_bound(std::begin(kMultipleLowercase), std::end(kMultipleLowercase), c,
                         [](const MultipleLowercase& m, char32_t value) { return m.from < value; });
    if (multiple != std::end(kMultipleLowercase) && multiple->from == c) {
      for (std::uint8_t n = 0; n < multiple->count; ++n) append_utf8(out, multiple->to[n]);
      continue;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace velloran::sound_design
