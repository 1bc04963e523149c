/*
 * Checks that the gathers of four and eight values read one coefficient position from consecutive
 * sections, and that a start or position outside the table ends the process. Both tests use a
 * table whose entry at section s, position j is 10 s + j, so a wrong value tells where it was
 * read.
 */
#include "synth-core/synth/noise/coefficients/section_gather.hpp"

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

NoiseSectionShapes numbered_table() {
  NoiseSectionShapes table{};
  for (std::size_t s = 0; s < kMaxNoiseSections; ++s) {
    const double base = 10.0 * static_cast<double>(s);
    table[s] = {base, base + 1.0, base + 2.0, base + 3.0};
  }
  return table;
}

TEST(SectionGather, ReadsOnePositionOfConsecutiveSections) {
  const NoiseSectionShapes table = numbered_table();
  for (std::size_t j = 0; j < 3; ++j) {
    const auto four = gather_section_coefficients_4(table, j, 28);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(four[i], 10.0 * static_cast<double>(28 + i) + static_cast<double>(j));
    const auto eight = gather_section_coefficients_8(table, j, 3);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(eight[i], 10.0 * static_cast<double>(3 + i) + static_cast<double>(j));
  }
  // The last window of eight that fits: element 7 is section 31, position 2, so 310 + 2.
  EXPECT_EQ(gather_section_coefficients_8(table, 2, 24)[7], 312.0);
}

TEST(SectionGather, OutOfRangeStops) {
  const NoiseSectionShapes table = numbered_table();
  // 29 + 4 and 25 + 8 both end one past section 31.
  EXPECT_DEATH((void)gather_section_coefficients_4(table, 0, 29), "noise section gather past the last section");
  EXPECT_DEATH((void)gather_section_coefficients_8(table, 0, 25), "noise section gather past the last section");
  EXPECT_DEATH((void)gather_section_coefficients_4(table, 3, 0), "noise section coefficient position out of range");
}

}  // namespace
}  // namespace velloran::synth
