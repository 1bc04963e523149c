/*
 * Tests the stages of panel completion one by one: sub-interval contexts, amplitude factors and
 * remainder bounds, which end up in component records, preflight tables and power rows, Taylor
 * batches, derivative anchors, and the final projection or completion. Later stages compare or
 * keep addresses of what earlier ones made, so contexts and components must stay in place while
 * records are in use. Results are enclosures: a known exact value must lie inside, and where no
 * rounding is due the ends are compared bit by bit. Refusals and the single use of slots are
 * tested too.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "panel_fixture.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/anchors/derivatives/derivative_anchors.hpp"
#include "synth-core/synth/phase_reconstruction/integration/taylor/projection/rows/panel_preflight.hpp"
#include "synth-core/synth/phase_reconstruction/periodic/taylor/batch/taylor_batch.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::contains;
using dsp::testing::Mp;
using panel_test::OwnedComponent;
using panel_test::PanelPartition;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares bit patterns: 0.0 and -0.0 differ here, and a NaN equals a NaN of the same bits. Checks
// that use it ask for exact ends, not only for an enclosing interval.
bool same(const Enclosure& a, const Enclosure& b) {
  return base::same_bits(a.lo, b.lo) && base::same_bits(a.hi, b.hi);
}

// ---- amplitude factors ----------------------------------------------------

TEST(AmplitudeFactors, OneFactorIsTheProductPadded) {
  ChannelSeries f{};
  for (std::size_t k = 0; k <= 3; ++k) f[k] = {1.0 + k, 1.5 + k};
  const auto set = pack_series_factors(std::span<const ChannelSeries>(&f, 1));
  ASSERT_TRUE(set);
  const auto a = multiply_amplitude_factors(*set);
  ASSERT_TRUE(a);
  // The 20 input coefficients come through bit for bit, so a single factor must not be widened by
  // a multiplication. Places 20 to 24 are zero padding.
  for (std::size_t k = 0; k < 25; ++k) EXPECT_TRUE(same((*a)[k], k < 20 ? f[k] : Enclosure{0, 0})) << k;
}

TEST(AmplitudeFactors, ThreeDegree19FactorsStopAtDegree24) {
  std::array<ChannelSeries, 3> f{};
  for (auto& s : f) s.fill({1, 1});
  const auto a = multiply_amplitude_factors(*pack_series_factors(f));
  ASSERT_TRUE(a);
  // Coefficient m of (1 + x + ... + x^19)^3 counts (i, j, k) <= 19 with sum m.
  for (std::size_t m : {0u, 1u, 19u, 24u}) {
    double count = 0;
    for (int i = 0; i < 20; ++i) {
      for (int j = 0; j < 20; ++j) {
        const int k = static_cast<int>(m) - i - j;
        if (k >= 0 && k < 20) count += 1;
      }
    }
    EXPECT_TRUE(contains((*a)[m], Mp(count))) << m;
  }
}

TEST(AmplitudeFactors, AffineFactorsPickTheirSourceBySelector) {
  ChannelSeries base{}, second{}, third{};
  base[0] = {1, 1};
  second[0] = {2, 2};
  third[0] = {3, 3};
  // Each factor is multiplier times source plus constant. Selector 1 takes the second series and 7
  // the third; the default factor at the end is only there to fill the array to three.
  const std::array<AffineSeriesFactor, 3> factors{AffineSeriesFactor{{1, 1}, {0, 0}, 1},
                                                  AffineSeriesFactor{{1, 1}, {0, 0}, 7},
                                                  AffineSeriesFactor{}};
  // The base takes a slot of its own, so two factors make three slots. A third factor is refused.
  EXPECT_FALSE(build_amplitude_factors(base, second, third, factors, 3));
  const auto set = build_amplitude_factors(base, second, third, factors, 2);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->count, 3u);
  EXPECT_TRUE(contains(set->slots[1][0], Mp(2.0)));
  EXPECT_TRUE(contains(set->slots[2][0], Mp(3.0)));
  const auto product = multiply_amplitude_factors(*set);
  ASSERT_TRUE(product);
  EXPECT_TRUE(contains((*product)[0], Mp(6.0)));
}

struct RemainderFixture : ::testing::Test {
  PanelPartition p{0.1, 0.02, 0.8, false};
  OwnedComponent c{{{0.5, 0.0}, {0.0, 0.25}}};
};

TEST_F(RemainderFixture, DirectBoundIsFiniteAndGrowsWithThePanel) {
  const SubIntervalContext narrow = p.context(3, 0.25, 0.5);
  const SubIntervalContext wide = p.context(3, 0.0, 1.0);
  // The base is channel 1, the amplitude. The selectable sources follow in the order position
  // (channel 3), then frequency (channel 2), which is not channel order; neither is used here, as
  // no factors are passed.
  const auto set_n = build_amplitude_factors(narrow.local_series[1], narrow.local_series[3],
                                             narrow.local_series[2], {}, 0);
  const auto set_w = build_amplitude_factors(wide.local_series[1], wide.local_series[3],
                                             wide.local_series[2], {}, 0);
  ASSERT_TRUE(set_n && set_w);
  const auto bn = bound_taylor_remainder(narrow, c.component, *set_n, {}, 0, {}, std::nullopt);
  const auto bw = bound_taylor_remainder(wide, c.component, *set_w, {}, 0, {}, std::nullopt);
  ASSERT_TRUE(bn && bw);
  EXPECT_GE(*bn, 0.0);
  EXPECT_LE(*bn, *bw);
  EXPECT_LT(*bw, 1e-6);
}

TEST_F(RemainderFixture, ComposedBoundIsZeroForADegenerateRangeAndAbsentForANaNRange) {
  SubIntervalContext context = p.context(3, 0.25, 0.5);
  // A NaN first bound refuses the direct certificate, so the composed
  // majorant answers.
  c.component.bounds[0] = std::nan("");
  const auto set = build_amplitude_factors(context.local_series[1], context.local_series[3],
                                           context.local_series[2], {}, 0);
  ASSERT_TRUE(set);
  // The local range normally runs from -1 to 1. Shrunk to the single point 0, there is no distance
  // from the expansion point left, so the remainder is exactly zero.
  context.local_begin = {0, 0};
  context.local_end = {0, 0};
  const auto zero = bound_taylor_remainder(context, c.component, *set, {}, 0, {}, std::nullopt);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0.0);
  context.local_begin = {std::nan(""), std::nan("")};
  context.local_end = {std::nan(""), std::nan("")};
  // The bounds are made finite again, so that the NaN range alone explains the missing result.
  c.component.bounds[0] = 1.0;
  c.component.bounds[24] = 1.0;
  EXPECT_FALSE(bound_taylor_remainder(context, c.component, *set, {}, 0, {}, std::nullopt));
}

// A cell of a 16-sample sine table read along a slow linear phase: the
// projected panel moments hold the exact integrals of the cell polynomial.
TEST(AmplitudeProjection, ReaderPanelMomentsHoldTheExactCellIntegrals) {
  constexpr std::size_t kTable = 16;
  std::vector<double> samples(kTable);
  for (std::size_t i = 0; i < kTable; ++i) samples[i] = std::sin(2.0 * M_PI * double(i) / kTable);
  const std::vector<dsp::PeriodicCell> cells = dsp::build_periodic_entry_table(kTable, samples);
  const std::size_t k = 5;
  // Starts the phase 0.375 into cell 5: 5.375 / 16 = 0.3359375. Over the panel the position in the
  // cell only moves from 0.3775 to 0.3825, so one cell polynomial covers the whole integral.
  const double p0 = (double(k) + 0.375) / kTable;
  const double slope = 0.02;
  for (bool packed : {false, true}) {
    PanelPartition p(p0, slope, 0.8, packed);
    const std::uint64_t index = 16;
    const double begin = 0.25;
    const double end = 0.75;
    const SubIntervalContext context = p.context(index, begin, end);
    const auto reader = prepare_reader_polynomial(context, std::span(cells).subspan(k, 1), kTable, double(k), {}, 0);
    ASSERT_TRUE(reader);
    ReaderPreflightSlot slot;
    const auto preflight = prepare_reader_preflight(context, slot);
    ASSERT_TRUE(std::holds_alternative<PanelPreflight>(preflight));
    const PanelProjection got = project_amplitude_panel(context, *reader, std::get<PanelPreflight>(preflight), {});
    ASSERT_TRUE(got.ok) << "packed " << packed;
    // t(u) = n (p0 + slope ((index + u) / 32 - 1/2)) - k = alpha + beta u.
    const Mp n(static_cast<double>(kTable));
    // Index 16 starts at the centre of the 32 sub-intervals, so the index term cancels the 1/2.
    // That leaves alpha = 0.375 and beta = 16 x 0.02 / 32 = 0.01.
    const Mp alpha = n * (Mp(p0) + Mp(slope) * (Mp(double(index)) / Mp(32.0) - Mp(0.5))) - Mp(double(k));
    const Mp beta = n * Mp(slope) / Mp(32.0);
    // The cell polynomial of t(u) as a polynomial in u (degree 7).
    std::vector<Mp> value(1, Mp(cells[k].c[7]));
    // Horner's scheme on coefficient lists: each round multiplies by alpha + beta u, which makes
    // the list one longer, and adds the next lower cell coefficient. The loop body sees j from 6
    // down to 0.
    for (std::size_t j = 7; j-- > 0;) {
      std::vector<Mp> next(value.size() + 1, Mp(0.0));
      for (std::size_t i = 0; i < value.size(); ++i) {
        next[i] += value[i] * alpha;
        next[i + 1] += value[i] * beta;
      }
      next[0] += Mp(cells[k].c[j]);
      value = next;
    }
    for (std::size_t m = 0; m < 8; ++m) {
      // C(7, m) u^m (1 - u)^(7 - m), expanded.
      std::vector<Mp> basis(8, Mp(0.0));
      // Expanding (1 - u)^(7 - m) gives alternating signs. For m = 6 the result is 7 u^6 - 7 u^7.
      for (std::size_t i = 0; i + m <= 7; ++i) {
        const double c = double(dsp::binomial_table()[7][m]) * double(dsp::binomial_table()[7 - m][i]);
        basis[m + i] = Mp((i % 2 == 0 ? 1.0 : -1.0) * c);
      }
      Mp integral(0.0);
      for (std::size_t a = 0; a < value.size(); ++a) {
        for (std::size_t b = 0; b < basis.size(); ++b) {
          // u^a times u^b integrates to (end^e - begin^e) / e with e = a + b + 1; for a = b = 0
          // that is 0.75 - 0.25 = 0.5.
          const std::size_t e = a + b + 1;
          Mp hi(1.0), lo(1.0);
          for (std::size_t q = 0; q < e; ++q) {
            hi = hi * Mp(end);
            lo = lo * Mp(begin);
          }
          integral += value[a] * basis[b] * (hi - lo) / Mp(double(e));
        }
      }
      integral = integral * Mp(0.8);
      EXPECT_TRUE(contains(got.moments[m], integral)) << "packed " << packed << " moment " << m;
      EXPECT_LT(got.moments[m].hi - got.moments[m].lo, 1e-12);
    }
  }
}

TEST(AmplitudeProjection, RecordsOfAnotherContextAreNotOk) {
  PanelPartition p(0.3, 0.02, 0.8, false);
  const SubIntervalContext a = p.context(1, 0.0, 1.0);
  const SubIntervalContext b = p.context(2, 0.0, 1.0);
  std::vector<double> samples(16, 0.5);
  const std::vector<dsp::PeriodicCell> cells = dsp::build_periodic_entry_table(16, samples);
  const auto reader = prepare_reader_polynomial(a, std::span(cells).first(1), 16, 4.0, {}, 0);
  ASSERT_TRUE(reader);
  ReaderPreflightSlot slot;
  const auto preflight = std::get<PanelPreflight>(prepare_reader_preflight(b, slot));
  // Each call mixes one foreign record with a matching one: first the reader belongs to a while
  // the preflight fits b, then the reader fits a but the preflight belongs to b.
  EXPECT_FALSE(project_amplitude_panel(b, *reader, preflight, {}).ok);
  EXPECT_FALSE(project_amplitude_panel(a, *reader, preflight, {}).ok);
}

// ---- preflight tables -----------------------------------------------------

TEST(PanelPreflight, TheWholeSpanUsesTheSharedTableAndANegativeZeroBeginAFreshOne) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  const SubIntervalContext whole = p.context(4, 0.0, 1.0);
  PanelPreflightSlot slot;
  for (int i = 0; i < 2; ++i) {
    const auto pre = prepare_panel_preflight(whole, slot);
    ASSERT_TRUE(std::holds_alternative<PanelPreflight>(pre));
    EXPECT_EQ(std::get<PanelPreflight>(pre).table, &p.shared.table);
    EXPECT_EQ(slot.state, kTableBuilt);
  }
  EXPECT_EQ(p.shared.state, kTableBuilt);
  // -0.0 equals 0.0 as a number but has other bits, and that is enough to keep the panel off the
  // shared table.
  const SubIntervalContext signed_zero = p.context(4, -0.0, 1.0);
  const auto fresh = prepare_panel_preflight(signed_zero, slot);
  ASSERT_TRUE(std::holds_alternative<PanelPreflight>(fresh));
  EXPECT_EQ(std::get<PanelPreflight>(fresh).table, &slot.table);
  EXPECT_EQ(slot.state, kTableFailed);
  // Built the same way, the fresh table of the same span equals the shared one.
  for (std::size_t m = 0; m < 8; ++m) {
    for (std::size_t k = 0; k < 24; ++k) EXPECT_TRUE(same(slot.table[m][k], p.shared.table[m][k]));
  }
}

TEST(PanelPreflight, ProjectionRowsIntegrateThePowersAgainstTheBasis) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  const SubIntervalContext context = p.context(4, 0.25, 0.75);
  const auto table = build_projection_table(context);
  ASSERT_TRUE(std::holds_alternative<MomentRows>(table));
  const MomentRows& rows = std::get<MomentRows>(table);
  // The basis sums to one: sum over m of row m, entry k, is the integral of
  // W s^k over [-1, 1] with W = 0.25.
  for (std::size_t k = 0; k < 24; ++k) {
    Enclosure sum{0, 0};
    for (std::size_t m = 0; m < 8; ++m) sum = add_enclosure(sum, rows[m][k]);
    // This is 2 W / (k + 1) for even k: 0.5 at k = 0, which is the panel length, and 0.5 / 3 at k
    // = 2. Odd powers cancel over the symmetric range.
    const double exact = k % 2 == 0 ? 0.5 / static_cast<double>(k + 1) : 0.0;
    EXPECT_TRUE(contains(sum, Mp(exact))) << k;
  }
  // Entry 0 of row m is the basis integral over the panel.
  const BernsteinIntegrals b = integrate_bernstein_basis(0.25, 0.75);
  for (std::size_t m = 0; m < 8; ++m) {
    // Two enclosures of the same number must overlap, though neither has to contain the other: the
    // larger lower end may not pass the smaller upper end.
    EXPECT_LE(std::max(rows[m][0].lo, b[m].lo), std::min(rows[m][0].hi, b[m].hi)) << m;
  }
}

TEST(PanelPreflight, AConstantPhaseHasZeroPowerRows) {
  PanelPartition p(0.1, 0.0, 0.8, true);
  const SubIntervalContext context = p.context(0, 0.0, 1.0);
  PanelPreflightSlot slot;
  ASSERT_TRUE(std::holds_alternative<PanelPreflight>(prepare_panel_preflight(context, slot)));
  // Slope 0 leaves no deviation from the centre phase. Its power 0 is the constant 1, and the
  // higher powers are zero.
  EXPECT_TRUE(same(slot.rows[0][0], {1, 1}));
  for (std::size_t r = 1; r < 24; ++r) {
    for (const Enclosure& e : slot.rows[r]) EXPECT_TRUE(same(e, {0, 0})) << r;
  }
}

TEST(PanelPreflight, PowerRowsHoldThePowersOfTheDeviation) {
  PanelPartition p(0.1, 0.5, 0.8, false);
  const SubIntervalContext context = p.context(6, 0.0, 0.5);
  ReaderPreflightSlot slot;
  const auto pre = prepare_reader_preflight(context, slot);
  ASSERT_TRUE(std::holds_alternative<PanelPreflight>(pre));
  EXPECT_EQ(std::get<PanelPreflight>(pre).rows.size(), 8u);
  // P = c1 s with c1 = 0.5 * (0.25 / 32): row r is c1^r s^r.
  const Mp c1 = Mp(0.5) * Mp(0.25) / Mp(32.0);
  Mp power(1.0);
  for (std::size_t r = 0; r < 8; ++r) {
    EXPECT_TRUE(contains(slot.rows[r][r], power)) << r;
    power = power * c1;
  }
}

TEST(PanelPreflight, ReaderPolynomialNeedsAPowerOfTwoAndClampsItsStart) {
  PanelPartition p(-0.25, 0.02, 0.8, false);
  const SubIntervalContext context = p.context(16, 0.0, 1.0);
  EXPECT_FALSE(prepare_reader_polynomial(context, {}, 3, 0.0, {}, 0));
  EXPECT_FALSE(prepare_reader_polynomial(context, {}, 0, 0.0, {}, 0));
  const auto poly = prepare_reader_polynomial(context, {}, 8, 0.0, {}, 0);
  ASSERT_TRUE(poly);
  EXPECT_TRUE(same(poly->start, {0, 0}));  // 8 x -0.25 lies below 0
  EXPECT_TRUE(same(poly->scale, {8, 8}));
  // The constant part of the phase has moved into start, so the deviation begins with the slope: 8
  // x 0.02 x 0.5 / 32 = 0.0025 per unit of s.
  EXPECT_TRUE(same(poly->deviation[0], {0, 0}));
  EXPECT_TRUE(contains(poly->deviation[1], Mp(8.0) * Mp(0.02) * Mp(0.5) / Mp(32.0)));
  EXPECT_TRUE(contains(poly->amplitude[0], Mp(0.8)));
  // An offset of -4 moves the start to about 2, above the cell, so it is clamped to 1.
  const auto above = prepare_reader_polynomial(context, {}, 8, -4.0, {}, 0);
  ASSERT_TRUE(above);
  EXPECT_TRUE(same(above->start, {1, 1}));
}

TEST(PanelPreflight, PhaseEnclosureHoldsThePhaseOverThePanel) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  const SubIntervalContext context = p.context(31, 0.5, 1.0);
  const auto phase = panel_phase_enclosure(context);
  ASSERT_TRUE(phase);
  // A linear phase takes its extremes at the panel ends, so the two ends are enough: 0.1096875 at
  // 0.5 and 0.11 at 1.
  for (double f : {0.5, 1.0}) {
    EXPECT_TRUE(contains(*phase, Mp(0.1) + Mp(0.02) * (Mp((31.0 + f) / 32.0) - Mp(0.5)))) << f;
  }
}

TEST(PanelPreflight, TheSharedTableIsBuiltOnceUnderConcurrentFirstUse) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  const SubIntervalContext context = p.context(2, 0.0, 1.0);
  // Each thread needs its own slot, because a preflight writes to the slot it is given. Only the
  // shared table may be reached by both at once.
  PanelPreflightSlot first_slot;
  PanelPreflightSlot second_slot;
  const MomentRows* seen[2] = {};
  std::thread other([&] {
    seen[1] = std::get<PanelPreflight>(prepare_panel_preflight(context, second_slot)).table;
  });
  seen[0] = std::get<PanelPreflight>(prepare_panel_preflight(context, first_slot)).table;
  other.join();
  EXPECT_EQ(seen[0], &p.shared.table);
  EXPECT_EQ(seen[1], &p.shared.table);
  EXPECT_EQ(p.shared.state, kTableBuilt);
  // The earlier calls already spent the one permitted build, so a direct second one stops the
  // program. The other thread is joined by then, which matters because a death test may fork the
  // process.
  EXPECT_DEATH(init_reconstruction_table_once(p.shared, context), "initialised twice");
}

TEST(PanelPreflight, GaussRowsAreBuiltOnFirstUseAndKept) {
  GaussRowsCell cell;
  EXPECT_FALSE(cell.rule.has_value());
  const dsp::AffineGaussRule& first = gauss_rows_for_view(cell);
  const dsp::AffineGaussRule& again = gauss_rows_for_view(cell);
  EXPECT_EQ(&first, &again);
  EXPECT_TRUE(same(first.nodes[0], dsp::build_affine_gauss_rows().nodes[0]));
}

// ---- sub-interval contexts and component records --------------------------

struct ContextCase {
  std::string name;
  std::uint64_t n;
  double begin;
  double end;
  SubIntervalContextFailure failure;
};

class ContextRefusal : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextRefusal, NamesTheFirstFailingCheck) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  const ContextCase& c = GetParam();
  const auto got = prepare_panel_context(p.partition, c.n, {}, c.begin, c.end);
  ASSERT_TRUE(std::holds_alternative<SubIntervalContextFailure>(got));
  EXPECT_EQ(std::get<SubIntervalContextFailure>(got), c.failure);
}

// IndexBeforeEnds breaks two rules, index 32 and an empty panel, and the index is the one
// reported. In HalfWidthUnderflows the end is the smallest positive double: begin < end holds, but
// half the width rounds to zero.
INSTANTIATE_TEST_SUITE_P(
    SubIntervalContexts, ContextRefusal,
    testing::Values(ContextCase{"EmptyPanel", 3, 0.5, 0.5, SubIntervalContextFailure::PanelEnds},
                    ContextCase{"IndexBeforeEnds", 32, 0.5, 0.5, SubIntervalContextFailure::IntervalIndex},
                    ContextCase{"EndAboveOne", 3, 0.5, 1.5, SubIntervalContextFailure::PanelEnds},
                    ContextCase{"NaNBegin", 3, std::nan(""), 0.5, SubIntervalContextFailure::PanelEnds},
                    ContextCase{"NegativeBegin", 3, -0.25, 0.5, SubIntervalContextFailure::PanelEnds},
                    ContextCase{"HalfWidthUnderflows", 3, 0.0, 4.9406564584124654e-324,
                                SubIntervalContextFailure::Geometry}),
    [](const auto& info) { return info.param.name; });

TEST(SubIntervalContexts, TheWholeSubIntervalIsCentredOnAHalf) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  const SubIntervalContext c = p.context(7, 0.0, 1.0);
  EXPECT_EQ(c.midpoint, 0.5);
  EXPECT_EQ(c.half_width, 0.5);
  EXPECT_TRUE(contains(c.local_begin, Mp(-1.0)));
  EXPECT_TRUE(contains(c.local_end, Mp(1.0)));
  // Sub-interval 7 has its centre at 7.5 / 32 = 0.234375, so the constant term is 0.1 + 0.02 x
  // (0.234375 - 0.5) = 0.0946875.
  EXPECT_TRUE(contains(c.local_series[0][0], Mp(0.1) + Mp(0.02) * (Mp(7.5 / 32.0) - Mp(0.5))));
}

TEST(SubIntervalContexts, TheSlotIsFilledOnceWithSuccessOrFailure) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  SubIntervalContextSlot slot;
  // Index 40 is outside 0 to 31. The failure uses up the slot just as a success would, so a
  // further init stops the program, and the successful case needs a slot of its own.
  const SubIntervalRequest bad{&p.partition, 40, {}, 0.0, 1.0};
  EXPECT_TRUE(std::holds_alternative<SubIntervalContextFailure>(init_sub_interval_context(slot, bad)));
  EXPECT_DEATH(init_sub_interval_context(slot, bad), "reentrant init");
  SubIntervalContextSlot good_slot;
  const SubIntervalRequest good{&p.partition, 2, {}, 0.25, 0.5};
  EXPECT_TRUE(std::holds_alternative<SubIntervalContext>(init_sub_interval_context(good_slot, good)));
}

struct ComponentRecords : ::testing::Test {
  PanelPartition p{0.1, 0.02, 0.8, false};
  OwnedComponent c{{{0.5, 0.0}, {0.0, 0.25}}};
  // Made from p, so it has to be declared after it: members are initialised in order of
  // declaration.
  SubIntervalContext context = p.context(5, 0.25, 0.75);
};

TEST_F(ComponentRecords, ARecordCarriesTheAmplitudeAndTheScaledRemainder) {
  const auto got = prepare_panel_component(p.partition, context, c.component, {}, {},
                                           context.local_series[0]);
  ASSERT_TRUE(std::holds_alternative<PanelComponentRecord>(got));
  const PanelComponentRecord& r = std::get<PanelComponentRecord>(got);
  // The record holds plain addresses, so the context and the component must outlive it.
  EXPECT_EQ(r.context, &context);
  EXPECT_EQ(r.component, &c.component);
  EXPECT_TRUE(contains(r.amplitude_series[0], Mp(0.8)));
  for (double radius : r.radii) {
    // The fixture sets each moment factor to 0.125. A radius is the remainder bound times this
    // factor, rounded up: not smaller, and larger only by a tiny relative part. The 1e-300 leaves
    // room when the product is close to zero.
    EXPECT_GE(radius, 0.125 * r.remainder_bound);
    EXPECT_LE(radius, 0.125 * r.remainder_bound * (1 + 1e-15) + 1e-300);
  }
}

TEST_F(ComponentRecords, RefusalsNameMismatchOrNumericFailure) {
  // Equal contents at another address. The check is on identity, so the series must be the
  // context's own.
  ChannelSeries copy = context.local_series[0];
  EXPECT_EQ(std::get<PanelComponentFailure>(
                prepare_panel_component(p.partition, context, c.component, {}, {}, copy)),
            PanelComponentFailure::Mismatch);
  const std::array<AffineSeriesFactor, 3> three{};
  EXPECT_EQ(std::get<PanelComponentFailure>(prepare_panel_component(
                p.partition, context, c.component, three, {}, context.local_series[0])),
            PanelComponentFailure::Mismatch);
  // Built from the same numbers, yet not the partition the context came from.
  PanelPartition other(0.1, 0.02, 0.8, false);
  EXPECT_EQ(std::get<PanelComponentFailure>(prepare_panel_component(
                other.partition, context, c.component, {}, {}, context.local_series[0])),
            PanelComponentFailure::Mismatch);
  const std::array<AffineSeriesFactor, 1> infinite{AffineSeriesFactor{{0, kInf}, {0, 0}, 0}};
  EXPECT_EQ(std::get<PanelComponentFailure>(prepare_panel_component(
                p.partition, context, c.component, infinite, {}, context.local_series[0])),
            PanelComponentFailure::Numeric);
  c.component.bounds[3] = -1.0;
  EXPECT_EQ(std::get<PanelComponentFailure>(prepare_panel_component(
                p.partition, context, c.component, {}, {}, context.local_series[0])),
            PanelComponentFailure::Numeric);
}

// ---- Taylor batch clamp ---------------------------------------------------

struct ClampCase {
  std::string name;
  double bound;
  Enclosure in;
  Enclosure out;
};

class BatchClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(BatchClamp, ClampsEachOrderIntoItsBound) {
  HarmonicComponent component;
  component.bounds.fill(10.0);
  component.bounds[6] = GetParam().bound;
  std::array<Series25, 1> acc{};
  acc[0][6] = GetParam().in;
  const HarmonicComponent* lanes[1] = {&component};
  const ComponentTaylorBatch batch = clamp_taylor_batch_lane(0, lanes, {}, acc);
  // An unusable bound widens the coefficient to the whole line, and the batch still counts as
  // valid.
  EXPECT_TRUE(batch.valid);
  EXPECT_TRUE(same(batch.coefficients[6], GetParam().out));
}

// With a usable bound b the result lies in [-b, b]: [-3, 0.5] with 1 becomes [-1, 0.5], while [2,
// 3] lies wholly above that range and collapses to [1, 1].
INSTANTIATE_TEST_SUITE_P(
    TaylorBatch, BatchClamp,
    testing::Values(ClampCase{"ZeroBound", 0.0, {-0.5, 2}, {0, 0}},
                    ClampCase{"LowerEndOnly", 1.0, {-3, 0.5}, {-1, 0.5}},
                    ClampCase{"BothEndsToOnePoint", 1.0, {2, 3}, {1, 1}},
                    ClampCase{"NegativeBound", -1.0, {0, 0}, dsp::kWholeLine},
                    ClampCase{"NaNBound", std::nan(""), {0, 0}, dsp::kWholeLine}),
    [](const auto& info) { return info.param.name; });

TEST(TaylorBatch, SilentLanesTakeTheFixedEnclosureAndNonFiniteLanesAreInvalid) {
  HarmonicComponent silent;
  silent.silent = true;
  HarmonicComponent loud;
  loud.bounds.fill(1.0);
  std::array<Series25, 2> acc{};
  acc[0].fill({std::nan(""), 1});
  // The bound of 1 would clamp this to [0, 1], but the infinite end makes the lane invalid all the
  // same.
  acc[1][17] = {0, kInf};
  const HarmonicComponent* lanes[2] = {&silent, &loud};
  const ComponentTaylorBatch s = clamp_taylor_batch_lane(0, lanes, {0.25, 0.5}, acc);
  EXPECT_TRUE(s.valid);
  for (const Enclosure& e : s.coefficients) EXPECT_TRUE(same(e, {0.25, 0.5}));
  const ComponentTaylorBatch l = clamp_taylor_batch_lane(1, lanes, {0.25, 0.5}, acc);
  // One bad order voids the whole batch. Its coefficients are then zeros, which look like a silent
  // signal, so a reader has to check the flag first.
  EXPECT_FALSE(l.valid);
  for (const Enclosure& e : l.coefficients) EXPECT_TRUE(same(e, {0, 0}));
  EXPECT_DEATH(clamp_taylor_batch_lane(2, lanes, {}, acc), "lane 2");
  EXPECT_TRUE(fill_constant_taylor_batch(silent, {1, 1}, {0, 0}).valid);
  EXPECT_FALSE(fill_constant_taylor_batch(loud, {1, 1}, {0, 0}).valid);
}

// ---- derivative anchors ---------------------------------------------------

TEST(DerivativeAnchors, AFifthComponentReplacesInRoundRobinOrder) {
  std::array<HarmonicComponent, 5> cs{};
  Series25 coefficients{};
  DerivativeAnchorSlots slots;
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(store_derivative_anchor(slots, cs[i], 0.0, 0.0, coefficients));
  EXPECT_EQ(slots.replacement, 0);
  // Re-storing an owner overwrites its slot and leaves the index.
  coefficients[0] = {1, 1};
  ASSERT_TRUE(store_derivative_anchor(slots, cs[2], 0.5, 0.5, coefficients));
  EXPECT_EQ(slots.replacement, 0);
  EXPECT_EQ(slots.slots[2].position, 0.5);
  // All four slots are taken, so the fifth component displaces cs[0] from slot 0 and the index
  // moves to 1.
  ASSERT_TRUE(store_derivative_anchor(slots, cs[4], 0.25, 0.25, coefficients));
  EXPECT_EQ(slots.slots[0].component, &cs[4]);
  EXPECT_EQ(slots.replacement, 1);
  // Equal contents are a different component.
  HarmonicComponent twin = cs[1];
  ASSERT_TRUE(store_derivative_anchor(slots, twin, 0.0, 0.0, coefficients));
  EXPECT_EQ(slots.slots[1].component, &twin);
  cs[3].bounds[5] = -1;
  // The three refusals have one fault each: a negative bound, an infinite coefficient and a NaN
  // position. The last passes fresh zeros because coefficients already holds the infinity.
  EXPECT_FALSE(store_derivative_anchor(slots, cs[3], 0.0, 0.0, coefficients));
  coefficients[9] = {0, kInf};
  EXPECT_FALSE(store_derivative_anchor(slots, cs[0], 0.0, 0.0, coefficients));
  EXPECT_FALSE(store_derivative_anchor(slots, cs[0], std::nan(""), 0.0, Series25{}));
}

struct AnchorShift : ::testing::Test {
  HarmonicComponent component;
  Series25 coefficients{};
  DerivativeAnchorSlots slots;
  AnchorShift() {
    component.bounds.fill(1.0);
    component.bounds[24] = 0.5;
    for (std::size_t k = 0; k < 25; ++k) {
      const double v = (k % 3 == 0 ? 1.0 : -0.5) / static_cast<double>(k + 1);
      coefficients[k] = {v, v};
    }
    store_derivative_anchor(slots, component, 0.1, 0.1, coefficients);
  }
};

TEST_F(AnchorShift, TheAnchorPositionItselfShiftsWithoutWidening) {
  const auto shifted = shift_derivative_anchor(slots, component, 0.1, 0.1);
  ASSERT_TRUE(shifted);
  for (std::size_t k = 0; k < 24; ++k) EXPECT_TRUE(same((*shifted)[k], coefficients[k])) << k;
  // Order 24 is taken from the bound, 0.5 to either side, and not from the stored 1/25.
  EXPECT_TRUE(same((*shifted)[24], {-0.5, 0.5}));
}

TEST_F(AnchorShift, ShiftedCoefficientsHoldTheRecentredPolynomial) {
  const double a = 0.1 + 0x1p-10;
  const double b = 0.1 + 0x1.8p-10;
  const auto shifted = shift_derivative_anchor(slots, component, a, b);
  ASSERT_TRUE(shifted);
  // Every centre q in [a, b] is held: coefficient i of P(h + t), h = q - 0.1.
  for (double q : {a, b}) {
    const Mp h = Mp(q) - Mp(0.1);
    for (std::size_t i = 0; i < 24; ++i) {
      Mp sum(0.0);
      for (std::size_t k = i; k < 24; ++k) {
        Mp term = Mp(coefficients[k].lo);
        // Builds the binomial C(k, i) factor by factor, and the next loop multiplies by h^(k - i):
        // for i = 1 and k = 3 the term is 3 c[3] h^2.
        for (std::size_t j = 0; j < i; ++j) term = term * Mp(double(k - j)) / Mp(double(j + 1));
        for (std::size_t j = i; j < k; ++j) term = term * h;
        sum += term;
      }
      EXPECT_TRUE(contains((*shifted)[i], sum)) << "order " << i;
    }
  }
}

struct ShiftRefusal {
  std::string name;
  double a;
  double b;
  double b24;
  double stored_hi;
};

class AnchorShiftRefusal : public ::testing::TestWithParam<ShiftRefusal> {};

TEST_P(AnchorShiftRefusal, GivesNothing) {
  HarmonicComponent component;
  component.bounds.fill(1.0);
  Series25 coefficients{};
  DerivativeAnchorSlots slots;
  ASSERT_TRUE(store_derivative_anchor(slots, component, 0.1, 0.1, coefficients));
  // Spoiled only after storing, because storing checks bounds and coefficients itself.
  component.bounds[24] = GetParam().b24;
  slots.slots[0].coefficients[3].hi = GetParam().stored_hi;
  EXPECT_FALSE(shift_derivative_anchor(slots, component, GetParam().a, GetParam().b));
}

INSTANTIATE_TEST_SUITE_P(DerivativeAnchors, AnchorShiftRefusal,
                         testing::Values(ShiftRefusal{"NaNPanelEnd", 0.1, std::nan(""), 1.0, 0.0},
                                         ShiftRefusal{"NegativeOrder24Bound", 0.1, 0.2, -1.0, 0.0},
                                         ShiftRefusal{"InfiniteOrder24Bound", 0.1, 0.2, kInf, 0.0},
                                         ShiftRefusal{"InfiniteStoredEnd", 0.1, 0.2, 1.0, kInf}),
                         [](const auto& info) { return info.param.name; });

TEST(DerivativeAnchors, ASilentFirstBoundShiftsToZerosAndAnUnknownComponentToNothing) {
  HarmonicComponent component;
  Series25 coefficients{};
  // Non-zero on purpose: the shift gives zeros for this component although [3, 4] is stored at
  // every order.
  coefficients.fill({3, 4});
  DerivativeAnchorSlots slots;
  ASSERT_TRUE(store_derivative_anchor(slots, component, 0.1, 0.1, coefficients));
  const auto shifted = shift_derivative_anchor(slots, component, 0.3, 0.4);
  ASSERT_TRUE(shifted);
  for (const Enclosure& e : *shifted) EXPECT_TRUE(same(e, {0, 0}));
  // Has the same default contents, but anchors are found by address, so nothing is returned.
  HarmonicComponent stranger;
  EXPECT_FALSE(shift_derivative_anchor(slots, stranger, 0.3, 0.4));
}

TEST(DerivativeAnchors, ANegativeRecordRadiusFailsTheCompletion) {
  PanelPartition p(0.1, 0.02, 0.8, false);
  OwnedComponent c({{0.5, 0.0}});
  const SubIntervalContext context = p.context(5, 0.0, 1.0);
  auto record = std::get<PanelComponentRecord>(
      prepare_panel_component(p.partition, context, c.component, {}, {}, context.local_series[0]));
  PanelPreflightSlot slot;
  const PanelPreflight preflight = std::get<PanelPreflight>(prepare_panel_preflight(context, slot));
  ComponentTaylorBatch batch{true, {}};
  // Only order 0 is non-zero, so the batch is the constant 0.5. Over [0, 1] each basis function
  // integrates to 1/8, which gives 0.5 x 0.8 / 8 = 0.05.
  batch.coefficients[0] = {0.5, 0.5};
  const auto done = complete_component_from_batch(p.partition, record, c.component, preflight, batch);
  ASSERT_TRUE(done);
  // A constant batch value v integrates to v A / 8 per moment.
  for (std::size_t m = 0; m < 8; ++m) EXPECT_TRUE(contains(done->widened[m], Mp(0.5) * Mp(0.8) / Mp(8.0)));
  // Far too small to matter as a width; the sign alone causes the refusal.
  record.radii[4] = -1e-300;
  EXPECT_FALSE(complete_component_from_batch(p.partition, record, c.component, preflight, batch));
  // Reset first, so that the next refusal can come only from the invalid batch.
  record.radii[4] = 0.0;
  batch.valid = false;
  EXPECT_FALSE(complete_component_from_batch(p.partition, record, c.component, preflight, batch));
}

TEST(PanelStages, PreparingAndCompletingAPanelDoesNotAllocate) {
  PanelPartition p(0.1, 0.02, 0.8, true);
  OwnedComponent c({{0.5, 0.0}, {0.0, 0.25}});
  PanelPreflightSlot slot;
  // Each count is saved right after its stage and checked at the end, so that nothing the checks
  // do is counted and a failure names its stage.
  std::size_t allocations[4] = {};
  test::AllocationScope context_scope;
  const auto context_or = prepare_panel_context(p.partition, 9, {}, 0.25, 0.625);
  allocations[0] = context_scope.allocations();
  const SubIntervalContext& context = std::get<SubIntervalContext>(context_or);
  test::AllocationScope record_scope;
  const auto record = prepare_panel_component(p.partition, context, c.component, {}, {},
                                              context.local_series[0]);
  allocations[1] = record_scope.allocations();
  test::AllocationScope preflight_scope;
  const auto preflight = prepare_panel_preflight(context, slot);
  allocations[2] = preflight_scope.allocations();
  test::AllocationScope completion_scope;
  // std::get throws if an earlier stage was refused, so a refusal cannot pass as a stage without
  // allocations.
  const auto done = complete_component_from_batch(p.partition, std::get<PanelComponentRecord>(record),
                                                  c.component, std::get<PanelPreflight>(preflight),
                                                  ComponentTaylorBatch{true, {}});
  allocations[3] = completion_scope.allocations();
  EXPECT_EQ(allocations[0], 0u) << "context";
  EXPECT_EQ(allocations[1], 0u) << "component record";
  EXPECT_EQ(allocations[2], 0u) << "preflight";
  EXPECT_EQ(allocations[3], 0u) << "completion";
  EXPECT_TRUE(done.has_value());
}

}  // namespace
}  // namespace velloran::synth
