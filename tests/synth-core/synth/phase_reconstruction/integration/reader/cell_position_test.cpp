/*
 * Compares the position x0 + f t - L of a time interval inside a cell with an MPFR evaluation at
 * both interval ends, clamped to [0, 1]. A table row holds either finite inputs, which must yield
 * an enclosure, or an infinite or NaN one, which must yield nothing.
 */
#include "synth-core/synth/phase_reconstruction/integration/reader/cell_position.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct PositionCase {
  const char* name;
  double x0, f;
  std::int64_t cell;
  Enclosure time;
  bool present;
};

class LocalCellPosition : public ::testing::TestWithParam<PositionCase> {};

// Present results hold the exact x0 + f t - L of both time ends, clamped.
TEST_P(LocalCellPosition, EnclosesTheExactPositionOrNothing) {
  const PositionCase& c = GetParam();
  const auto got = local_cell_position(c.x0, c.f, c.cell, c.time);
  ASSERT_EQ(got.has_value(), c.present);
  if (!got) return;
  EXPECT_GE(got->lo, 0.0);
  EXPECT_LE(got->hi, 1.0);
  // Either end may give the larger position: BackwardRead runs from 7.9 - 7 = 0.9 down to 0.1, so
  // each end is only asked to lie inside the enclosure.
  for (const double t : {c.time.lo, c.time.hi}) {
    Mp x = Mp(c.x0) + Mp(c.f) * Mp(t) - Mp(static_cast<double>(c.cell));
    if (mpfr_cmp_d(x.get(), 0.0) < 0) x = Mp(0.0);
    if (mpfr_cmp_d(x.get(), 1.0) > 0) x = Mp(1.0);
    EXPECT_TRUE(dsp::testing::contains(*got, x)) << t;
  }
}

// ClampedAtBothEnds runs from 4.5 - 5 = -0.5 to 7.5 - 5 = 2.5, so its enclosure has to be the
// whole of [0, 1].
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCellPosition,
    ::testing::Values(PositionCase{"InsideCellZero", 0.1, 0.7, 0, {0.25, 0.5}, true},
                      PositionCase{"InsideCellFive", 5.1, 0.3, 5, {0.0, 1.0}, true},
                      PositionCase{"BackwardRead", 7.9, -0.8, 7, {0.0, 1.0}, true},
                      PositionCase{"ClampedAtBothEnds", 4.5, 3.0, 5, {0.0, 1.0}, true},
                      PositionCase{"InfiniteRate", 0.5, kInf, 0, {0.25, 0.5}, false},
                      PositionCase{"NanTime", 0.5, 1.0, 0, {kNan, 0.5}, false},
                      PositionCase{"InfiniteOrigin", kInf, 1.0, 3, {0.0, 1.0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
