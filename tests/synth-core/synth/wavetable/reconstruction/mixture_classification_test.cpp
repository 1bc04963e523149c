/*
 * Checks the steps from a prepared mixture to an error bound: a rate is bound to the mixture, the
 * result is planned into one frequency band per level, a position and frequency are classified
 * into weighted frame and level components, and a bound is certified for them. The mixtures are
 * filled by hand with round numbers, so the expected bands, weights and bounds can be worked out
 * on paper. Steps that fail return an error or an empty result, which the tests check before
 * reading a value.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Three levels of 255, 127 and 63 harmonics.
SharedMixture mixture(std::uint64_t frames, std::vector<std::uint64_t> counts = {255, 127, 63}) {
  // Only the fields that the rate, plan, classification and bound tests rely on are set; the
  // records are sized for their count and not given values.
  auto m = std::make_shared<PreparedWavetableMixture>();
  m->taylor.levels = dsp::ExactArray<TaylorLevel>(counts.size());
  m->cross_level_bounds = dsp::ExactArray<double>(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    m->taylor.levels[i].harmonic_count = counts[i];
    m->taylor.levels[i].records = dsp::ExactArray<TaylorRecord>(frames);
    m->cross_level_bounds[i] = 0.01;
  }
  // These three values reappear in the MixtureBound test, which works out its expected sums from
  // them.
  m->harmonic_bound = 1e-9;
  m->largest_taylor_b = 2.0;
  m->frame_step_bound = 0.5;
  return m;
}

// The default rate of 1536000 puts the cutoff at 691200 and the band edges at about 1355, 2711 and
// 5443.
WavetableMixturePlan plan_for(std::uint64_t frames, double rate = 48000.0 * 32,
                              std::vector<std::uint64_t> counts = {255, 127, 63}) {
  auto geometry = bind_mixture_rate(mixture(frames, counts), rate);
  EXPECT_TRUE(geometry.has_value());
  auto plan = plan_wavetable_mixture(*geometry, std::nullopt);
  EXPECT_TRUE(plan.has_value());
  return std::move(*plan);
}

TEST(MixtureRateBinding, RefusesRatesThatAreNotPositiveAndFinite) {
  for (double rate : {0.0, -1.0, kNan, std::numeric_limits<double>::infinity()}) {
    auto g = bind_mixture_rate(mixture(5), rate);
    ASSERT_FALSE(g.has_value()) << rate;
    EXPECT_EQ(g.error(), MixturePreparationFailure::InvalidRate);
  }
  // The smallest positive subnormal still counts as positive and finite.
  EXPECT_TRUE(bind_mixture_rate(mixture(5), 5e-324).has_value());
}

// Restores the thread's control word whatever the test does.
class ControlWordGuard {
 public:
  // Saves on entry and restores in the destructor, so a failed ASSERT that leaves the scope early
  // cannot pass a changed word on to later tests.
  ControlWordGuard() : saved_(_mm_getcsr()) {}
  ~ControlWordGuard() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

TEST(MixtureRateBinding, FlushToZeroIsUnsupportedArithmetic) {
  // Bound before the control word changes, so the plan call below has a valid geometry and can
  // fail only on the arithmetic.
  auto geometry = bind_mixture_rate(mixture(5), 48000.0 * 32);
  ASSERT_TRUE(geometry.has_value());
  {
    ControlWordGuard guard;
    _mm_setcsr(_mm_getcsr() | 0x8000u);  // flush to zero
    auto g = bind_mixture_rate(mixture(5), 48000.0 * 32);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), MixturePreparationFailure::UnsupportedArithmetic);
    auto p = plan_wavetable_mixture(*geometry, std::nullopt);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), MixturePreparationFailure::UnsupportedArithmetic);
  }
  EXPECT_TRUE(plan_wavetable_mixture(*geometry, std::nullopt).has_value());
}

TEST(MixturePlan, BandsFollowTheCutoff) {
  const WavetableMixturePlan plan = plan_for(5);
  EXPECT_EQ(plan.cutoff, 691200.0);
  ASSERT_EQ(plan.bands.size(), 3u);
  // Level 0 fades out between half its limit and its limit, 691200 / 255: from about 1355.3 to
  // 2710.6. Each later band starts where the one before ends, so level 1 runs from 2710.6 to
  // 691200 / 127, about 5442.5.
  EXPECT_DOUBLE_EQ(plan.bands[0].start, 0.5 * 691200.0 / 255);
  EXPECT_DOUBLE_EQ(plan.bands[0].width, 691200.0 / 255 - plan.bands[0].start);
  EXPECT_DOUBLE_EQ(plan.bands[1].start, 691200.0 / 255);
  EXPECT_DOUBLE_EQ(plan.bands[1].start + plan.bands[1].width, 691200.0 / 127);
  EXPECT_EQ(plan.bands[2].cross_level_bound, 0.01);
}

TEST(MixturePlan, ATinyRateOverflowsTheBands) {
  // A harmonic count of 0 makes cutoff / count infinite. Binding the rate still succeeds; the plan
  // is where the bands are worked out and refused.
  auto geometry = bind_mixture_rate(mixture(5, {0, 0}), 48000.0);
  ASSERT_TRUE(geometry.has_value());
  auto plan = plan_wavetable_mixture(*geometry, std::nullopt);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), MixturePreparationFailure::NonfiniteBounds);
}

// The position is scaled by frames - 1. With 5 frames, 0.6 gives 2.4: frame 2 with weight 0.6 and
// frame 3 with weight 0.4. A whole result such as 0.5 * 4 = 2 leaves one frame.
struct FrameCase {
  std::string name;
  std::uint64_t frames;
  double position;
  std::vector<std::pair<std::uint64_t, double>> expected;  // frame, weight
};

class ExactFramePositions : public testing::TestWithParam<FrameCase> {};

TEST_P(ExactFramePositions, WeighNeighbouringFrames) {
  const FrameCase& c = GetParam();
  const WavetableMixturePlan plan = plan_for(c.frames);
  const double f = 3000.0;
  const auto k = classify_mixture(plan, true, true, {c.position, c.position}, {f, f}, {f, f},
                                  c.position, f);
  ASSERT_TRUE(k.has_value());
  // Frequency 3000 lies in the crossfade of level 1, so each frame meets two
  // levels.
  ASSERT_EQ(k->count, 2 * c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    // The two level components of a frame are adjacent, so frame i starts at 2 * i.
    const MixtureComponent& m = k->components[2 * i];
    EXPECT_EQ(m.frame, c.expected[i].first);
    // An exact position makes the weight a constant, with no slope in the position.
    EXPECT_EQ(m.frame_weight.slope, dsp::kZeroInterval);
    // The fraction is 4 * 0.6 - 2 in binary64, a few ulps from 0.4.
    EXPECT_NEAR(m.frame_weight.constant.lo, c.expected[i].second, 1e-15);
    EXPECT_NEAR(m.frame_weight.constant.hi, c.expected[i].second, 1e-15);
    EXPECT_LE(m.frame_weight.constant.lo, m.frame_weight.constant.hi);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ExactFramePositions,
    testing::Values(FrameCase{"HalfOfFiveIsFrameTwoAlone", 5, 0.5, {{2, 1.0}}},
                    FrameCase{"PointSixBlendsTwoAndThree", 5, 0.6, {{2, 0.6}, {3, 0.4}}},
                    FrameCase{"TheEndIsTheLastFrame", 5, 1.0, {{4, 1.0}}},
                    FrameCase{"OneFrameIsAlwaysFrameZero", 1, 0.7, {{0, 1.0}}}),
    [](const auto& info) { return info.param.name; });

TEST(MixtureClassification, IntervalPositionsGetAffineFrameWeights) {
  const WavetableMixturePlan plan = plan_for(5);
  const double f = 1000.0;  // inside level 0, below its crossfade
  // Scaled by 4 the interval runs from 2.2 to 2.8 and stays between frames 2 and 3. The refused
  // {0.3, 0.7} below runs from 1.2 to 2.8 and crosses frame 2, where the weights change their
  // formula.
  const auto k = classify_mixture(plan, false, true, {0.55, 0.7}, {f, f}, {f, f}, 0.0, f);
  ASSERT_TRUE(k.has_value());
  ASSERT_EQ(k->count, 2);
  EXPECT_EQ(k->components[0].frame, 2u);
  EXPECT_EQ(k->components[1].frame, 3u);
  // 1 - t(x) for frame 2 and t(x) = 4x - 2 for frame 3: at x = 0.6 they are
  // 0.6 and 0.4.
  const auto at = [](const WeightForm& w, double x) { return w.slope.lo * x + w.constant.lo; };
  EXPECT_NEAR(at(k->components[0].frame_weight, 0.6), 0.6, 1e-12);
  EXPECT_NEAR(at(k->components[1].frame_weight, 0.6), 0.4, 1e-12);
  EXPECT_FALSE(classify_mixture(plan, false, true, {0.3, 0.7}, {f, f}, {f, f}, 0.0, f))
      << "an interval reaching past one frame pair";
  EXPECT_FALSE(classify_mixture(plan, false, true, {-0.1, 0.2}, {f, f}, {f, f}, 0.0, f));
  EXPECT_FALSE(classify_mixture(plan, true, true, {0.2, 0.3}, {f, f}, {f, f}, 0.5, f))
      << "an exact position outside its interval";
}

TEST(MixtureClassification, FrequencyIntervalsThatCrossBandsGiveNothing) {
  const WavetableMixturePlan plan = plan_for(1);
  const double start1 = plan.bands[1].start;
  // Straddling the start of level 1's band: the magnitudes fall in two levels.
  EXPECT_FALSE(classify_mixture(plan, true, false, {0, 0}, {start1 * 0.9, start1 * 1.1},
                                {start1 * 0.9, start1 * 1.1}, 0.0, 0.0));
  // Wholly inside level 0 below its crossfade start: level 0 alone.
  const double low = plan.bands[0].start * 0.5;
  // Both signs are fine here: the magnitudes stay below the crossfade, so the level weight is the
  // same constant on either side of zero.
  auto alone = classify_mixture(plan, true, false, {0, 0}, {-low, low}, {-low, low}, 0.0, 0.0);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->count, 1);
  EXPECT_EQ(alone->components[0].level, 0u);
  // Both signs inside a crossfade: nothing.
  const double mid = plan.bands[0].start + 0.5 * plan.bands[0].width;
  EXPECT_FALSE(classify_mixture(plan, true, false, {0, 0}, {-mid, mid * 1.001},
                                {-mid, mid * 1.001}, 0.0, 0.0));
  // One sign inside the crossfade: an affine pair of levels 0 and 1.
  auto pair = classify_mixture(plan, true, false, {0, 0}, {mid, mid * 1.001}, {mid, mid * 1.001},
                               0.0, 0.0);
  ASSERT_TRUE(pair.has_value());
  ASSERT_EQ(pair->count, 2);
  EXPECT_EQ(pair->components[1].level, 1u);
  const WeightForm& rising = pair->components[1].level_weight;
  // The weight of the next level is (f - start) / width, which is one half in the middle of the
  // band.
  EXPECT_NEAR(rising.slope.lo * mid + rising.constant.lo, 0.5, 1e-9);
}

TEST(MixtureClassification, ASingleLevelMixtureAlwaysUsesLevelZero) {
  const WavetableMixturePlan plan = plan_for(3, 48000.0 * 32, {255});
  // 5000 and 1e6 lie above this level's limit of about 2711, but there is no further level to fade
  // into.
  for (double f : {10.0, 5000.0, 1e6}) {
    auto k = classify_mixture(plan, true, true, {0, 0}, {f, f}, {f, f}, 0.0, f);
    ASSERT_TRUE(k.has_value()) << f;
    EXPECT_EQ(k->count, 1);
    EXPECT_EQ(k->components[0].level, 0u);
  }
  EXPECT_FALSE(classify_mixture(plan, true, true, {0, kNan}, {1, 1}, {1, 1}, 0.0, 1.0));
}

TEST(MixtureBound, AddsEachUncertaintyItsShare) {
  const WavetableMixturePlan plan = plan_for(5);
  const double mid = plan.bands[0].start + 0.5 * plan.bands[0].width;
  auto exact = classify_mixture(plan, true, true, {0.5, 0.5}, {mid, mid}, {mid, mid}, 0.5, mid);
  ASSERT_TRUE(exact.has_value());
  // With an exact position and frequency only the first uncertainty counts: 1e-9 + 2.0 * 0.1. The
  // 0.2 and 0.3 add nothing.
  const CertifiedBound b0 = certify_mixture_bound(plan, *exact, 0.1, 0.2, 0.3);
  ASSERT_TRUE(b0.ok);
  EXPECT_GE(b0.bound, 1e-9 + 2.0 * 0.1);
  EXPECT_NEAR(b0.bound, 1e-9 + 0.2, 1e-15);
  auto loose = classify_mixture(plan, false, false, {0.55, 0.7}, {mid, mid}, {mid, mid}, 0.0, 0.0);
  ASSERT_TRUE(loose.has_value());
  const CertifiedBound b1 = certify_mixture_bound(plan, *loose, 0.1, 0.2, 0.3);
  ASSERT_TRUE(b1.ok);
  // The frame spread 0.5 * (4 * 0.2) and the crossfade share 0.01 * 0.3 / width.
  EXPECT_GE(b1.bound, b0.bound + 0.4 + 0.01 * 0.3 / plan.bands[0].width);
  // A negative uncertainty is refused, while negative zero compares equal to zero and passes.
  EXPECT_FALSE(certify_mixture_bound(plan, *loose, -0.1, 0.0, 0.0).ok);
  EXPECT_TRUE(certify_mixture_bound(plan, *loose, -0.0, 0.0, 0.0).ok);
  // Holds the same numbers but is a separate plan over a separate mixture; a classification is
  // accepted only with the plan it was made from.
  const WavetableMixturePlan other = plan_for(5);
  EXPECT_FALSE(certify_mixture_bound(other, *loose, 0.1, 0.2, 0.3).ok);
}

TEST(MixturePlanDeathTest, ALeaseOfTheWrongSizeStops) {
  auto geometry = bind_mixture_rate(mixture(5), 48000.0);
  ASSERT_TRUE(geometry.has_value());
  auto budget = dsp::create_synthesis_budget({1 << 20, 16});
  EXPECT_DEATH(
      {
        auto lease = dsp::try_reserve_synthesis_memory(budget, geometry->band_bytes + 8, 1);
        (void)plan_wavetable_mixture(*geometry, std::move(*lease));
      },
      "lease mismatch");
}

}  // namespace
}  // namespace velloran::synth
