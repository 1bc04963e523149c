/*
 * Checks the functions that enclose four polynomial control channels over part of one of 32
 * sub-intervals, against high-precision values of the same polynomials. The fixture builds
 * channels of degree 3, 2, 1 and 0, and the tests reach them through its bundle of views. Two
 * parameterised suites settle when a call returns nothing, by range and by step duration. The
 * other tests ask that a returned interval contains the exact value; only the constant channel
 * must match bit for bit.
 */
#include "synth-core/synth/phase_reconstruction/channels/panel_controls.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;

constexpr double kInf = std::numeric_limits<double>::infinity();

bool same(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

// Channel t is the polynomial sum_k mid[t][k] x^k; channel 3 is constant.
struct Bundle : testing::Test {
  std::array<ChannelCoefficients20, 4> c{};
  std::array<std::array<double, 20>, 4> mid{};
  std::array<ChannelProductTable, 4> tables;
  ChannelBundle bundle;
  // Coefficients are 0.75 - 0.375 k + 0.125 t: channel 0 gets 0.75, 0.375, 0, -0.375 and channel 3
  // just 1.125. They are multiples of 1/8, exact in a double, so the point interval and the
  // reference hold the same number.
  Bundle() {
    const std::array<std::uint64_t, 4> degrees{3, 2, 1, 0};
    for (std::size_t t = 0; t < 4; ++t) {
      for (std::size_t k = 0; k <= degrees[t]; ++k) {
        mid[t][k] = 0.75 - 0.375 * double(k) + 0.125 * double(t);
        c[t][k] = {mid[t][k], mid[t][k]};
      }
      bundle[t] = full_channel_view(c[t], tables[t], degrees[t]);
    }
  }
  // T_j(x) s^j of channel t, exactly.
  Mp exact_local(std::size_t t, std::size_t j, double x, double s) const {
    Mp sum(0.0);
    // Sums binom(k, j) mid[k] x^(k - j) for k from j up, the Taylor coefficient of order j about
    // x. For channel 0 and j = 1 this gives 0.375 - 1.125 x^2. Above the channel's degree the sum
    // is zero.
    for (std::size_t k = j; k < 20; ++k) {
      Mp term = Mp(static_cast<double>(dsp::binomial_table()[k][j])) * Mp(mid[t][k]);
      for (std::size_t p = j; p < k; ++p) term = term * Mp(x);
      sum += term;
    }
    for (std::size_t p = 0; p < j; ++p) sum = sum * Mp(s);
    return sum;
  }
};

struct PanelCase {
  std::string name;
  std::uint64_t n;
  double lo;
  double hi;
};

class UnusablePanelRange : public Bundle, public testing::WithParamInterface<PanelCase> {};

TEST_P(UnusablePanelRange, GivesNothingFromEveryOperation) {
  const PanelCase& p = GetParam();
  EXPECT_FALSE(enclose_channel_over_panel(bundle, p.n, p.lo, p.hi));
  EXPECT_FALSE(enclose_frequency_and_position(bundle, p.n, p.lo, p.hi));
  // The step 1.0 is finite and positive, so a refusal here comes from the range alone.
  EXPECT_FALSE(enclose_panel_rates(bundle, p.n, p.lo, p.hi, 1.0));
  EXPECT_FALSE(local_channel_series(bundle, p.n, false, p.lo, p.hi, 1.0));
  EXPECT_FALSE(local_channel_series(bundle, p.n, true, p.lo, p.hi, 1.0));
}

// Each case breaks one condition: n below 32, lo not above hi, hi not above 1.
INSTANTIATE_TEST_SUITE_P(PanelControls, UnusablePanelRange,
                         testing::Values(PanelCase{"SubIntervalThirtyTwo", 32, 0.0, 1.0},
                                         PanelCase{"LowAboveHigh", 4, 0.75, 0.5},
                                         PanelCase{"HighAboveOne", 4, 0.5, 1.25}),
                         [](const auto& info) { return info.param.name; });

struct DurationCase {
  std::string name;
  double d;
  bool usable;
};

class Duration : public Bundle, public testing::WithParamInterface<DurationCase> {};

TEST_P(Duration, OnlyAFinitePositiveStepIsUsable) {
  const DurationCase& c = GetParam();
  // Panel 5 over [0.25, 0.5] is a usable range, so the outcome depends on d alone.
  EXPECT_EQ(enclose_panel_rates(bundle, 5, 0.25, 0.5, c.d).has_value(), c.usable);
  EXPECT_EQ(local_channel_series(bundle, 5, false, 0.25, 0.5, c.d).has_value(), c.usable);
  EXPECT_EQ(local_channel_series(bundle, 5, true, 0.25, 0.5, c.d).has_value(), c.usable);
}

// The smallest subnormal is accepted although dividing it by 32 rounds to zero in a double.
INSTANTIATE_TEST_SUITE_P(
    PanelControls, Duration,
    testing::Values(DurationCase{"Zero", 0.0, false}, DurationCase{"Negative", -1.0, false},
                    DurationCase{"NaN", std::nan(""), false}, DurationCase{"Infinite", kInf, false},
                    DurationCase{"SmallestSubnormal", std::numeric_limits<double>::denorm_min(), true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Bundle, ValuesHoldTheChannelsAtEveryPointOfThePanel) {
  // Sub-interval 9, [0.25, 0.75]: x from 9.25/32 - 0.5 to 9.75/32 - 0.5.
  const auto amp = enclose_channel_over_panel(bundle, 9, 0.25, 0.75);
  const auto fp = enclose_frequency_and_position(bundle, 9, 0.25, 0.75);
  const auto rates = enclose_panel_rates(bundle, 9, 0.25, 0.75, 0.5);
  ASSERT_TRUE(amp && fp && rates);
  for (double f : {0.25, 0.5, 0.75}) {
    // Fraction f of sub-interval n lies at (n + f) / 32 - 0.5, so the 32 sub-intervals tile [-0.5,
    // 0.5]. For f = 0.25 this is -0.2109375, with no rounding.
    const double x = (9.0 + f) / 32.0 - 0.5;
    // Order 0 with s = 1 asks for the plain channel value, so the rates are checked unscaled by
    // the step of 0.5.
    EXPECT_TRUE(contains(*amp, exact_local(1, 0, x, 1.0))) << f;
    EXPECT_TRUE(contains(rates->second, exact_local(1, 0, x, 1.0))) << f;
    EXPECT_TRUE(contains(rates->first, exact_local(0, 0, x, 1.0))) << f;
    EXPECT_TRUE(contains(fp->first, exact_local(2, 0, x, 1.0))) << f;
  }
  // The constant channel is the same enclosure on every panel.
  const auto other = enclose_frequency_and_position(bundle, 30, 0.0, 0.125);
  ASSERT_TRUE(other);
  EXPECT_TRUE(same(fp->second, c[3][0]));
  EXPECT_TRUE(same(other->second, c[3][0]));
}

TEST_F(Bundle, LocalSeriesHoldTheRescaledTaylorCoefficients) {
  for (bool packed : {false, true}) {
    const double d = 0.75;
    // Equal ends make the panel one point, x = -0.11328125, so each interval is compared with one
    // exact number. Order j carries the factor (0.75 / 32)^j.
    const auto local = local_channel_series(bundle, 12, packed, 0.375, 0.375, d);
    ASSERT_TRUE(local);
    const double x = (12.0 + 0.375) / 32.0 - 0.5;
    for (std::size_t t = 0; t < 4; ++t) {
      for (std::size_t j = 0; j < 20; ++j) {
        EXPECT_TRUE(contains((*local)[t][j], exact_local(t, j, x, d / 32.0)))
            << "packed " << packed << " channel " << t << " order " << j;
      }
    }
    // A constant channel keeps c_0 itself and exact zeros above it.
    EXPECT_TRUE(same((*local)[3][0], c[3][0]));
    for (std::size_t j = 1; j < 20; ++j) EXPECT_TRUE(same((*local)[3][j], {0, 0}));
  }
}

TEST_F(Bundle, AStepOf32ScalesByOne) {
  const auto local = local_channel_series(bundle, 2, false, 0.5, 0.5, 32.0);
  ASSERT_TRUE(local);
  const Enclosure x = *panel_position(2, 0.5, 0.5);
  for (std::size_t j = 0; j < 20; ++j) {
    const Enclosure plain = evaluate_channel_taylor(bundle[0], j, x);
    // With d = 32 the factor (d / 32)^j is 1, so the series must cover the plain Taylor enclosure.
    // Covering it, rather than equalling it, leaves room for outward rounding in the scaling.
    EXPECT_LE((*local)[0][j].lo, plain.lo) << j;
    EXPECT_GE((*local)[0][j].hi, plain.hi) << j;
  }
}

}  // namespace
}  // namespace velloran::synth
