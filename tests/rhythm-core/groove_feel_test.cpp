/*
 * Pins down which swing ratios validate_groove_feel accepts and which code and text belong to each
 * groove error. The validation cases pair a feel with the verdict it should get and run through
 * one parameterized test, while the error kinds are walked in a plain table. The two tests share
 * no state.
 */
#include "rhythm-core/feel/groove_feel.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velloran::rhythm {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FeelCase {
  GrooveFeel feel;
  bool valid;
};

class ValidateGrooveFeel : public ::testing::TestWithParam<FeelCase> {};

TEST_P(ValidateGrooveFeel, ChecksTheRatioOnlyForSwing) {
  const FeelCase& c = GetParam();
  auto result = validate_groove_feel(c.feel);
  EXPECT_EQ(result.has_value(), c.valid) << "code " << int(c.feel.code) << " ratio " << c.feel.ratio;
  // error() is read only on a result without a value, because the EXPECT above reports a wrong
  // verdict but lets the test run on.
  if (!c.valid && !result.has_value()) {
    EXPECT_EQ(result.error(), GrooveError{GrooveErrorKind::SwingRatio});
  }
}

// Both limits, 1 and 3, are valid themselves. nextafter gives the closest float outside each, so a
// comparison that is off by a single step already fails here.
INSTANTIATE_TEST_SUITE_P(
    Ratios, ValidateGrooveFeel,
    ::testing::Values(FeelCase{GrooveFeel::swing(1.0f), true}, FeelCase{GrooveFeel::swing(3.0f), true},
                      FeelCase{GrooveFeel::swing(2.0f), true},
                      FeelCase{GrooveFeel::swing(std::nextafter(1.0f, 0.0f)), false},
                      FeelCase{GrooveFeel::swing(std::nextafter(3.0f, 4.0f)), false},
                      FeelCase{GrooveFeel::swing(0.5f), false}, FeelCase{GrooveFeel::swing(3.5f), false},
                      FeelCase{GrooveFeel::swing(kInf), false}, FeelCase{GrooveFeel::swing(kNaN), false},
                      // Codes other than swing pass whatever ratio they carry.
                      FeelCase{{GrooveFeelCode::Straight, kNaN}, true},
                      FeelCase{{GrooveFeelCode::Triplet, 0.0f}, true},
                      FeelCase{{GrooveFeelCode::None, 7.0f}, true}));

TEST(GrooveErrorDisplay, GivesTheFixedTextPerCode) {
  struct Row {
    GrooveErrorKind kind;
    std::uint8_t code;
    const char* text;
  };
  const Row rows[] = {
      {GrooveErrorKind::SwingRatio, 0, "swing ratio must be finite and in 1..=3"},
      {GrooveErrorKind::TickResolution, 1,
       "tick resolution must be nonzero, represent the meter exactly, and fit mapped positions in u64"},
      {GrooveErrorKind::BeatPosition, 2, "beat position must be finite"},
      {GrooveErrorKind::Meter, 3, "meter must have 1..=32 units and a supported power-of-two denominator"},
  };
  for (const Row& row : rows) {
    GrooveError error{row.kind};
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.display(), row.text);
    // The free function has to give the same text as the member, so a changed message must reach
    // both.
    EXPECT_EQ(fmt_groove_error(error), row.text);
  }
}

}  // namespace
}  // namespace velloran::rhythm
