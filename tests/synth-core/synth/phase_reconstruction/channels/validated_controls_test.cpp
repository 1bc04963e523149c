/*
 * Checks how a phase trajectory becomes four control channels and how the arrays of one step are
 * checked and repacked. A trajectory of 20 nodes by 5 channels is summarised first, and the
 * summary then feeds the validation whose coefficients, derivative products and widened radii are
 * read here. Both stages return an optional, so each is asserted before it is used. The step tests
 * stand apart: their call yields either the packed step or the position of the first entry that is
 * not finite.
 */
#include "synth-core/synth/phase_reconstruction/channels/validated_controls.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;

constexpr double kInf = std::numeric_limits<double>::infinity();

bool same(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

struct DegreeCase {
  std::string name;
  std::array<std::size_t, 2> nonzero;  // indices set to [1, 1]; 20 means none
  std::uint64_t degree;
};

class ChannelDegree : public testing::TestWithParam<DegreeCase> {};

TEST_P(ChannelDegree, IsTheHighestNonZeroCoefficient) {
  // Channel 1 starts as exact zeros, so the listed indices are its only non-zero coefficients.
  std::array<ChannelCoefficients20, 4> c{};
  for (std::size_t i : GetParam().nonzero) {
    if (i < 20) c[1][i] = {1, 1};
  }
  EXPECT_EQ(pack_control_channels(c)[1].degree, GetParam().degree);
}

// Zeros between non-zero entries do not end the search: with indices 3 and 19 set the degree is
// 19. An all-zero channel reports 0, the same as a constant one.
INSTANTIATE_TEST_SUITE_P(ValidatedControls, ChannelDegree,
                         testing::Values(DegreeCase{"AllZero", {20, 20}, 0},
                                         DegreeCase{"OnlyConstant", {0, 20}, 0},
                                         DegreeCase{"OnlyFirst", {1, 20}, 1},
                                         DegreeCase{"LastWinsOverOthers", {3, 19}, 19}),
                         [](const auto& info) { return info.param.name; });

// Every node of channel ch holds value v.
NodeChannels5 constant_trajectory(const std::array<double, 5>& v) {
  NodeChannels5 nodes;
  // Values lie node after node: channel ch of node r is at ch + 5 * r, so the loops fill indices 0
  // to 99.
  for (std::size_t r = 0; r < 20; ++r) {
    for (std::size_t ch = 0; ch < 5; ++ch) nodes.values[ch + 5 * r] = v[ch];
  }
  return nodes;
}

TEST(ValidatedControls, AZeroTrajectoryGivesZeroChannelsAndTheRadiiAsValues) {
  const NodeChannels5 nodes = constant_trajectory({0, 0, 0, 0, 0});
  const std::optional<TrajectorySummary> summary = summarize_phase_trajectory(nodes);
  ASSERT_TRUE(summary);
  const std::optional<ValidatedControls> controls = validate_phase_controls(*summary);
  ASSERT_TRUE(controls);
  // The phase adds the offset over 2 pi in interval arithmetic, so its
  // coefficients are tiny enclosures of zero rather than exact zeros.
  for (const Enclosure& e : controls->channels[0].coefficients) EXPECT_TRUE(contains(e, Mp(0.0)));
  // These three channels get no offset, so their zeros stay exact and can be compared bit for bit.
  for (std::size_t t = 1; t < 4; ++t) {
    const ControlChannel& ch = controls->channels[t];
    EXPECT_EQ(ch.degree, 0u) << t;
    EXPECT_TRUE(same(ch.coefficients[0], {0, 0})) << t;
    for (const Enclosure& d : ch.derivative_products) EXPECT_TRUE(same(d, {0, 0})) << t;
  }
  // The playing frequency and morph position add nothing to a zero slope.
  EXPECT_TRUE(same(controls->widened[2], {summary->radius_4, summary->radius_4}));
  // The radii carry trajectory numbers while the widened entries follow control order, so entry 2
  // takes radius_4 and entry 3 takes radius_3.
  EXPECT_TRUE(same(controls->widened[3], {summary->radius_3, summary->radius_3}));
  // The first two entries need only contain their radius, since rounding may have widened them.
  EXPECT_TRUE(contains(controls->widened[0], Mp(summary->phase_radius)));
  EXPECT_TRUE(contains(controls->widened[1], Mp(summary->radius_2)));
}

TEST(ValidatedControls, ChannelsTakeTheAmplitudeBeforeTheFrequency) {
  // Trajectory channel 2 is the amplitude, 4 the frequency, 3 the position.
  const NodeChannels5 nodes = constant_trajectory({0, 0, 0.5, -0.25, 3.0});
  const auto summary = summarize_phase_trajectory(nodes);
  ASSERT_TRUE(summary);
  const auto controls = validate_phase_controls(*summary);
  ASSERT_TRUE(controls);
  // Three distinct values make a swapped pair show up. A constant trajectory leaves its value in
  // coefficient 0, so that is the one to read.
  EXPECT_TRUE(contains(controls->channels[1].coefficients[0], Mp(0.5)));
  EXPECT_TRUE(contains(controls->channels[2].coefficients[0], Mp(3.0)));
  EXPECT_TRUE(contains(controls->channels[3].coefficients[0], Mp(-0.25)));
}

TEST(ValidatedControls, DerivativeCellsFilledOnTheWayAreKept) {
  // The constant phase is then overwritten through index 5 * r, channel 0 of node r, with values
  // from -9/32 at the first node to 10/32 at the last.
  NodeChannels5 nodes = constant_trajectory({0, 0, 0.5, 0, 1.0});
  // A phase that rises by 1/32 cycle per node: slope 20/32 over the nodes.
  for (std::size_t r = 0; r < 20; ++r) nodes.values[5 * r] = (static_cast<double>(r) - 9.0) / 32.0;
  const auto summary = summarize_phase_trajectory(nodes);
  ASSERT_TRUE(summary);
  const auto controls = validate_phase_controls(*summary);
  ASSERT_TRUE(controls);
  const ControlChannel& phase = controls->channels[0];
  // A rising phase needs a first-order coefficient; at degree 0 the comparison of d_1 with c_1
  // would show nothing.
  ASSERT_GE(phase.degree, 1u);
  // d_1 = 1 * c_1, filled by the rounding evaluation of the derivative.
  EXPECT_LE(phase.derivative_products[0].lo, phase.coefficients[1].lo);
  EXPECT_GE(phase.derivative_products[0].hi, phase.coefficients[1].hi);
  EXPECT_FALSE(same(phase.derivative_products[0], {0, 0}));
}

// An index of 32 lies past the end of both 32-entry arrays, so the test plants nothing there. The
// expected error is a pair: 0 for scalars or 1 for checked enclosures, then the index within that
// array.
struct StepCase {
  std::string name;
  std::size_t bad_scalar;     // 32: none
  std::size_t bad_enclosure;  // 32: none
  bool upper_only;
  StepShapeError expected;
};

class StepShape : public testing::TestWithParam<StepCase> {};

TEST_P(StepShape, ReportsTheFirstOffendingEntryScalarsFirst) {
  const StepCase& c = GetParam();
  std::array<Enclosure, 42> source{};
  std::array<double, 32> scalars{};
  std::array<Enclosure, 32> checked{};
  if (c.bad_scalar < 32) scalars[c.bad_scalar] = std::nan("");
  // upper_only chooses which end is infinite, so a check of just one end would fail one of the
  // cases.
  if (c.bad_enclosure < 32) checked[c.bad_enclosure] = c.upper_only ? Enclosure{0, kInf} : Enclosure{-kInf, 0};
  const auto result = validate_step_shape(source, scalars, checked);
  ASSERT_TRUE(std::holds_alternative<StepShapeError>(result));
  EXPECT_EQ(std::get<StepShapeError>(result), c.expected);
}

// With scalar 5 and enclosure 0 both bad, the answer is {0, 5}: the scalars are searched to the
// end first, even though the enclosure has the lower index.
INSTANTIATE_TEST_SUITE_P(
    ValidatedControls, StepShape,
    testing::Values(StepCase{"ScalarBeforeEnclosure", 5, 0, false, {0, 5}},
                    StepCase{"LastEnclosureUpperEnd", 32, 31, true, {1, 31}},
                    StepCase{"FirstScalar", 0, 32, false, {0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(ValidatedControls, AFiniteStepIsCopiedInTheRecordOrder) {
  std::array<Enclosure, 42> source{};
  std::array<double, 32> scalars{};
  std::array<Enclosure, 32> checked{};
  // Each array has its own range of values, up to 41.5 for source, from 100 for scalars and from
  // 200 for checked, so a misplaced entry tells where it came from.
  for (std::size_t i = 0; i < 42; ++i) source[i] = {double(i), double(i) + 0.5};
  for (std::size_t i = 0; i < 32; ++i) {
    scalars[i] = 100.0 + double(i);
    checked[i] = {200.0 + double(i), 201.0 + double(i)};
  }
  test::AllocationScope scope;
  const auto result = validate_step_shape(source, scalars, checked);
  // The count is read straight after the call, before later assertions could allocate.
  EXPECT_EQ(scope.allocations(), 0u);
  ASSERT_TRUE(std::holds_alternative<ValidatedStep>(result));
  const ValidatedStep& s = std::get<ValidatedStep>(result);
  // The head joins source 0 to 27 with checked 0 to 3, and the tails take the rest: source from
  // 28, checked and scalars from 4. The assertions sit at these borders, where an index off by one
  // would show.
  EXPECT_TRUE(same(s.head[27], source[27]));
  EXPECT_TRUE(same(s.head[28], checked[0]));
  EXPECT_TRUE(same(s.head[31], checked[3]));
  EXPECT_TRUE(same(s.source_tail[0], source[28]));
  EXPECT_TRUE(same(s.source_tail[13], source[41]));
  EXPECT_EQ(s.scalars_head[3], 103.0);
  EXPECT_TRUE(same(s.checked_tail[0], checked[4]));
  EXPECT_TRUE(same(s.checked_tail[27], checked[31]));
  EXPECT_EQ(s.scalars_tail[0], 104.0);
  EXPECT_EQ(s.scalars_tail[27], 131.0);
}

}  // namespace
}  // namespace velloran::synth
