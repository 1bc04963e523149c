/*
 * Checks that floats are compared by representation, so signed zeros differ and a NaN matches
 * itself.
 */
#include "base/float_bits.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

TEST(SameBits, TellsApartWhatEqualityWouldMerge) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(same_bits(120.0f, 120.0f));
  EXPECT_FALSE(same_bits(120.0f, std::nextafter(120.0f, 200.0f)));
  EXPECT_FALSE(same_bits(0.0f, -0.0f));
  EXPECT_TRUE(same_bits(nan, nan));
  // Negation flips the sign bit, even on a NaN.
  EXPECT_FALSE(same_bits(nan, -nan));
}

}  // namespace
}  // namespace velloran::base
