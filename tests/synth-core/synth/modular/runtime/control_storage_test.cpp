// Control smoothers: the three step laws, retirement on the first unchanged
// step, the active masks beyond 64 smoothers and the note-start snap.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "synth-core/synth/modular/runtime/control_storage.hpp"

namespace velloran::synth {
namespace {

// Builds storage whose controls all start at 0. The kind picks the step law: 0 is binary32, 1 is
// binary64 and 2 is the extended form. With wide set, a binary64 vector of the same length
// accompanies the binary32 controls; otherwise that optional stays empty.
ControlStorage storage_of(std::size_t controls, std::uint8_t kind, std::size_t smoothers, bool wide = false) {
  std::optional<std::vector<double>> w;
  if (wide) w = std::vector<double>(controls, 0.0);
  return new_control_storage(std::vector<float>(controls, 0.0f), std::move(w), kind, smoothers);
}

// From 0 towards 1 with coefficient 0.5, each step adds half of what is left: 0.5, 0.75, 0.875,
// 0.9375. These values are exact in binary32, so plain equality is enough.
TEST(ControlSmoothers, Binary32HalvesTheDistanceAndRetiresOnTheFirstUnchangedStep) {
  ControlStorage s = storage_of(1, 0, 1);
  set_smoother_target(s, 0, 1.0, 0.5);
  const float want[] = {0.5f, 0.75f, 0.875f, 0.9375f};
  for (float w : want) {
    advance_control_smoothers(s);
    EXPECT_EQ(s.controls[0], w);
    EXPECT_TRUE(smoother_is_active(s, 0));
  }
  // The four steps above are already counted. The bound of 1000 only keeps a smoother that never
  // retires from hanging the test.
  int steps = 4;
  float previous = s.controls[0];
  while (smoother_is_active(s, 0) && steps < 1000) {
    advance_control_smoothers(s);
    ++steps;
    // The active bit and the value must agree on every step: still active means the bits moved,
    // and the step that retires the smoother is the one that left them alone.
    if (smoother_is_active(s, 0)) {
      EXPECT_FALSE(base::same_bits(previous, s.controls[0]));
    } else {
      EXPECT_TRUE(base::same_bits(previous, s.controls[0]));
    }
    previous = s.controls[0];
  }
  EXPECT_FALSE(smoother_is_active(s, 0));
  // The end value is exact because of rounding. From 1 - 2^-24, half of the remaining distance
  // gives a tie between that value and 1, and ties round to even, which is 1. The following step
  // then changes nothing.
  EXPECT_EQ(s.controls[0], 1.0f);
  EXPECT_FALSE(s.any_active());
}

// With coefficient 1 the first step lands on the target but still changes the value, so the
// smoother stays active. Retirement needs a second step that finds nothing to change. Using
// smoother 1 of 2 also checks that smoother i writes control i.
TEST(ControlSmoothers, Binary64CoefficientOneReachesTheTargetAndRetiresNext) {
  ControlStorage s = storage_of(2, 1, 2);
  set_smoother_target(s, 1, 0.3, 1.0);
  advance_control_smoothers(s);
  // The smoother runs in binary64, but the control it writes is the binary32 rounding of 0.3.
  EXPECT_EQ(s.controls[1], static_cast<float>(0.3));
  EXPECT_TRUE(smoother_is_active(s, 1));
  advance_control_smoothers(s);
  EXPECT_FALSE(smoother_is_active(s, 1));
}

TEST(ControlSmoothers, Binary64InfiniteTargetAvoidsInfinityMinusInfinity) {
  // Current and target both infinite: target - current is NaN, so the step
  // takes target x c + (1 - c) x current and stays infinite.
  ControlStorage s = storage_of(1, 1, 1);
  // A reference into the storage, so the check after the advance reads the stepped smoother
  // itself.
  auto& e = std::get<std::vector<SmootherF64>>(s.smoothers)[0];
  e.current = std::numeric_limits<double>::infinity();
  set_smoother_target(s, 0, std::numeric_limits<double>::infinity(), 0.25);
  advance_control_smoothers(s);
  EXPECT_EQ(e.current, std::numeric_limits<double>::infinity());
  // The counterpart with finite operands: 1e308 - 2 does not overflow, so the expected value is
  // the ordinary current + c x (target - current).
  ControlStorage finite = storage_of(1, 1, 1);
  std::get<std::vector<SmootherF64>>(finite.smoothers)[0].current = 2.0;
  set_smoother_target(finite, 0, 1e308, 0.25);
  advance_control_smoothers(finite);
  EXPECT_EQ(std::get<std::vector<SmootherF64>>(finite.smoothers)[0].current, 2.0 + 0.25 * (1e308 - 2.0));
}

TEST(ControlSmoothers, ExtendedSmootherConvergesToExactlyItsTarget) {
  ControlStorage s = storage_of(1, 2, 1);
  set_smoother_target(s, 0, 0.7, 0.01);
  // The low part keeps shrinking by (1 - c) per step down to the subnormal
  // range, some 1500 binades below the scaled target, before a step leaves
  // the pair unchanged: about 1500 / log2(1 / 0.99) steps.
  int steps = 0;
  while (smoother_is_active(s, 0) && steps < 200000) {
    advance_control_smoothers(s);
    ++steps;
  }
  ASSERT_LT(steps, 200000);
  // The estimate above gives about 1500 / 0.0145, or 103000 steps. The floor of 90000 proves that
  // the low part really ran down that far, and the limit of 200000 leaves room above it.
  EXPECT_GT(steps, 90000);
  const WideSmoother& e = std::get<std::vector<WideSmoother>>(s.smoothers)[0];
  // The pair is held scaled by 2^512. A power of two changes only the exponent, so the scaled
  // target can be compared exactly, and renormalizing gives back 0.7 with no rounding.
  EXPECT_EQ(e.scaled_high, 0.7 * 0x1p512);
  EXPECT_EQ(e.scaled_low, 0.0);
  EXPECT_EQ(renormalize_wide_value(e), 0.7);
  EXPECT_EQ(s.controls[0], static_cast<float>(0.7));
}

// A target as small as 1e-300 tests the scaled pair where increments are tiny. Every returned
// value must lie between the previous one and the target.
TEST(ControlSmoothers, ExtendedSmootherStepsMonotonicallyWithoutOvershoot) {
  WideSmoother m = new_wide_smoother(0.0, 0.0, 48000.0);
  m.target = 1e-300;
  m.coefficient = 0.5;
  double previous = 0.0;
  for (int i = 0; i < 20; ++i) {
    const double v = step_wide_smoother(m);
    EXPECT_GE(v, previous);
    EXPECT_LE(v, 1e-300);
    previous = v;
  }
  // Twenty halvings leave 2^-20 of the distance, about 9.5e-307. The tolerance of 1e-310 is far
  // smaller, so a smoother that had already jumped to the target would fail here.
  EXPECT_NEAR(previous, 1e-300 * (1.0 - std::ldexp(1.0, -20)), 1e-310);
}

// The wide advance writes the binary64 vector only, so 0.1 arrives there unrounded while the
// binary32 control keeps its initial 0.
TEST(ControlSmoothers, WideControlsReceiveTheBinary64Values) {
  ControlStorage s = storage_of(1, 1, 1, true);
  set_smoother_target(s, 0, 0.1, 1.0);
  advance_wide_control_smoothers(s);
  EXPECT_EQ((*s.wide_controls)[0], 0.1);
  EXPECT_EQ(s.controls[0], 0.0f);  // mirrored by the refresh, not here
}

// Smoothers 0 to 63 own the bits of the first mask and the rest spill into 64-bit overflow words.
// 70 - 64 = 6 bits gives 0x3f, and the summary holds one bit per overflow word with work in it,
// here bit 0.
TEST(ControlSnap, SeventySmoothersFillTheFirstMaskAndSixOverflowBits) {
  ControlStorage s = storage_of(70, 0, 70);
  // Snapping marks the smoothers active even though their values already equal their targets, so
  // retiring is left to the next advance.
  snap_node_controls(s);
  EXPECT_EQ(s.active, ~std::uint64_t{0});
  ASSERT_EQ(s.overflow.size(), 1u);
  EXPECT_EQ(s.overflow[0], 0x3fu);
  EXPECT_EQ(s.summary, 1u);
  // The next refresh steps each once and retires all of them.
  advance_control_smoothers(s);
  EXPECT_EQ(s.active, 0u);
  EXPECT_EQ(s.overflow[0], 0u);
  EXPECT_EQ(s.summary, 0u);
}

// 200 - 64 = 136 overflow smoothers fill two words of 64 and leave 8 bits, 0xff, in the third.
// Three words in use give the summary 0x7.
TEST(ControlSnap, TwoHundredSmoothersSetThreeOverflowWords) {
  ControlStorage s = storage_of(200, 1, 200);
  snap_node_controls(s);
  ASSERT_EQ(s.overflow.size(), 3u);
  EXPECT_EQ(s.overflow[0], ~std::uint64_t{0});
  EXPECT_EQ(s.overflow[1], ~std::uint64_t{0});
  EXPECT_EQ(s.overflow[2], 0xffu);
  EXPECT_EQ(s.summary, 0x7u);
}

// Smoother 130 is overflow index 66, which is word 1, bit 2, so summary bit 1 (0x2) is set. The
// bit must survive the step that reaches the target and go only when the word empties on the
// unchanged step.
TEST(ControlSmoothers, OverflowSmoothersStepAndClearTheirSummaryBit) {
  ControlStorage s = storage_of(140, 0, 140);
  set_smoother_target(s, 130, 1.0, 1.0);
  EXPECT_EQ(s.summary, 0x2u);
  advance_control_smoothers(s);
  EXPECT_EQ(s.controls[130], 1.0f);
  EXPECT_EQ(s.summary, 0x2u);
  advance_control_smoothers(s);
  EXPECT_EQ(s.summary, 0u);
}

// One snap of a smoother that starts at 0.25; want is the control afterwards, either the target or
// the kept 0.25.
struct SnapCase {
  const char* name;
  std::uint8_t kind;
  double target;
  float want;
};

class SnapTargets : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SnapTargets, JumpToFiniteTargetsAndKeepTheCurrentOtherwise) {
  const SnapCase& c = GetParam();
  ControlStorage s = storage_of(1, c.kind, 1);
  std::visit(
      [](auto& entries) {
        auto& e = entries[0];
        using E = std::decay_t<decltype(e)>;
        // The extended smoother keeps its value as a scaled pair, so it is built anew from 0.25.
        // The other two kinds have a plain current to assign.
        if constexpr (std::is_same_v<E, WideSmoother>) {
          e = new_wide_smoother(0.25, 0.0, 48000.0);
        } else {
          e.current = 0.25;
        }
      },
      s.smoothers);
  // An ordinary step with coefficient 0.5 would give 0.5 on the way to 0.75, so the expected 0.75
  // tells a jump from a step.
  set_smoother_target(s, 0, c.target, 0.5);
  snap_node_controls(s);
  EXPECT_EQ(s.controls[0], c.want);
}

// The last case is finite in binary64, but 1e39 lies above the largest binary32 value, about
// 3.4e38. Such a target is refused like NaN or infinity and the control keeps 0.25.
INSTANTIATE_TEST_SUITE_P(Kinds, SnapTargets,
                         ::testing::Values(SnapCase{"binary32_finite", 0, 0.75, 0.75f},
                                           SnapCase{"binary32_nan", 0, NAN, 0.25f},
                                           SnapCase{"binary64_finite", 1, 0.75, 0.75f},
                                           SnapCase{"binary64_infinite", 1, INFINITY, 0.25f},
                                           SnapCase{"extended_finite", 2, 0.75, 0.75f},
                                           SnapCase{"extended_beyond_binary32", 2, 1e39, 0.25f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two controls share one smoother here. Control 1 has none, yet its wide value must still be
// rounded into the binary32 controls, so the mirror covers the whole vector and not just smoothed
// entries.
TEST(ControlSnap, WideControlsAreWrittenThenMirroredRounded) {
  ControlStorage s = storage_of(2, 1, 1, true);
  set_smoother_target(s, 0, 0.1, 0.5);
  (*s.wide_controls)[1] = 0.3;
  snap_node_controls(s);
  EXPECT_EQ((*s.wide_controls)[0], 0.1);
  EXPECT_EQ(s.controls[0], static_cast<float>(0.1));
  EXPECT_EQ(s.controls[1], static_cast<float>(0.3));
}

// Bit 3 is a valid control index, since there are four controls, but only two smoothers exist. The
// advance has to check the bit against the smoother count before it uses the entry.
TEST(ControlSmoothersDeath, AMaskBitBeyondTheEntriesStops) {
  ControlStorage s = storage_of(4, 0, 2);
  s.active = 0x8;
  EXPECT_DEATH(advance_control_smoothers(s), "active smoother bit lies inside the smoother storage");
}

}  // namespace
}  // namespace velloran::synth
