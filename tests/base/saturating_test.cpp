/*
 * Runs a table of unsigned 64-bit additions, subtractions and multiplications and expects results
 * held at 0 or the maximum instead of wrapping.
 */
#include "base/saturating.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Saturating, StopsAtTheEndsOfTheRange) {
  struct Case {
    const char* name;
    std::uint64_t (*op)(std::uint64_t, std::uint64_t);
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t expected;
  };
  // kMax is 2^64 - 1, which 5 divides, so kMax / 5 * 5 reaches the end without passing it. kMax /
  // 2 + 1 is 2^63, and doubling that would wrap to 0.
  const Case cases[] = {
      {"add within range", saturating_add, 960, 480, 1440},
      {"add reaching the end exactly", saturating_add, kMax - 1, 1, kMax},
      {"add past the end", saturating_add, kMax - 1, 2, kMax},
      {"add of two halves past the end", saturating_add, kMax / 2 + 1, kMax / 2 + 1, kMax},
      {"sub within range", saturating_sub, 960, 480, 480},
      {"sub to zero", saturating_sub, 480, 480, 0},
      {"sub below zero", saturating_sub, 480, 960, 0},
      {"mul within range", saturating_mul, 5, 192, 960},
      {"mul by zero", saturating_mul, 0, kMax, 0},
      {"mul reaching the end exactly", saturating_mul, kMax / 5, 5, kMax},
      {"mul past the end", saturating_mul, kMax / 2 + 1, 2, kMax},
  };
  for (const Case& c : cases) {
    // The row's name tells which case failed.
    EXPECT_EQ(c.op(c.a, c.b), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velloran::base
