/*
 * Tests that enclosures of eight moments per sub-interval of a phase sweep over periodic cell
 * tables hold the true values and stay narrow. The lower tests call read_affine_moments on one
 * sub-interval, with hand-made tables whose answers are known or with fixture tables checked
 * against an external Python script. The upper ones call integrate_affine_reader_cells over a
 * range of the 32 sub-intervals; it tries a certified run first and otherwise reads the
 * sub-intervals singly. The two routes are told apart by the counters in PhaseMixtureWork, which
 * the caller owns and the calls update, so tests use fresh records or preset ones on purpose.
 */
#include "synth-core/synth/phase_reconstruction/integration/reader/affine_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../affine/carrier_fixture.hpp"
#include "base/float_bits.hpp"
#include "support/python_reference.hpp"
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Presetting a counter to this value, or just below it, makes the next counts overflow without a
// long run.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Sixteen cells, all zero but the last, which holds the constant 1: a read
// that lands in it gives every moment 1/8 of the time it spends there.
std::vector<dsp::PeriodicCell> marked_table() {
  std::vector<dsp::PeriodicCell> cells(16);
  cells[15].c[0] = 1.0;
  return cells;
}

// Fills slot 1 and leaves slot 0 at its default, so the tests that use it also show that an empty
// slot ahead of a filled one does not end the read.
std::array<ReaderComponent, 4> one_slot(std::span<const dsp::PeriodicCell> table, Enclosure weight,
                                        const dsp::MomentTree* tree = nullptr) {
  std::array<ReaderComponent, 4> slots{};
  slots[1] = {table, tree, weight};
  return slots;
}

// One sweep over the marked table. A sweep wholly inside cell 15 must give 1/8 for each moment,
// since each weight C(7, m) t^m (1 - t)^(7 - m) integrates to 1/8 over [0, 1]; a sweep that stays
// in another cell gives 0.
struct WrapCase {
  const char* name;
  double start;    // fractions of the period
  double advance;
  double moment;   // expected value of every moment
};

class ReaderWrap : public ::testing::TestWithParam<WrapCase> {};

// Checks which cell a sweep picks when it starts on a period edge. From start 0 with advance
// -0.5/16 the phase ends half a cell below zero, so the read must come from cell 15, not cell 0.
// The same start with a positive advance stays in cell 0 and gives 0, so direction decides the
// cell at the edge.
TEST_P(ReaderWrap, ReadsTheCellTheDirectionLandsIn) {
  const std::vector<dsp::PeriodicCell> table = marked_table();
  PhaseMixtureWork work;
  const AffineReadAnswer a =
      read_affine_moments(nullptr, one_slot(table, {1.0, 1.0}), {GetParam().start, GetParam().advance}, 3, false, work, true);
  ASSERT_EQ(a.kind, AffineReadKind::Moments);
  for (const Enclosure& m : a.moments) {
    EXPECT_LE(m.lo, GetParam().moment);
    EXPECT_GE(m.hi, GetParam().moment);
    // Containment alone would pass for a very wide enclosure, so the width is bounded too.
    EXPECT_LT(m.hi - m.lo, 1e-12);
  }
  // One cell, read from time 0 to time 1: no boundary inside the sub-interval.
  EXPECT_EQ(work.reader_cell_pieces, 1u);
  EXPECT_EQ(work.reader_cell_boundaries, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderWrap,
                         ::testing::Values(WrapCase{"BackwardsFromIndexZeroWraps", 0.0, -0.5 / 16.0, 0.125},
                                           WrapCase{"BackwardsFromTheTopEdge", 1.0, -0.5 / 16.0, 0.125},
                                           WrapCase{"ForwardsInsideTheLastCell", 15.25 / 16.0, 0.5 / 16.0, 0.125},
                                           WrapCase{"ForwardsFromIndexZero", 0.0, 0.5 / 16.0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AffineReader, CrossingACellBoundaryCountsItAndSplitsTheTime) {
  const std::vector<dsp::PeriodicCell> table = marked_table();
  // Weight 2 makes up for spending only half the time in the marked cell: the eight weights add up
  // to 1 at each t, so the moments must sum to 2 * 1/2 = 1.
  PhaseMixtureWork work;
  // From 14.5 to 15.5 cells: the second half of the time lies in the marked cell.
  const AffineReadAnswer a = read_affine_moments(nullptr, one_slot(table, {2.0, 2.0}), {14.5 / 16.0, 1.0 / 16.0}, 0,
                                                 false, work, true);
  ASSERT_EQ(a.kind, AffineReadKind::Moments);
  EXPECT_EQ(work.reader_cell_pieces, 2u);
  EXPECT_EQ(work.reader_cell_boundaries, 1u);
  // 2 C(7, m) times the integral of t^m (1 - t)^(7 - m) over [1/2, 1]: the
  // moments rise from almost nothing to almost 1/4 and sum to 1.
  double sum = 0.0;
  for (std::size_t m = 0; m < 8; ++m) {
    sum += 0.5 * (a.moments[m].lo + a.moments[m].hi);
    if (m > 0) {
      // The lower end is compared with the previous upper end, so the enclosures themselves must
      // be disjoint and ordered, not just their midpoints.
      EXPECT_GT(a.moments[m].lo, a.moments[m - 1].hi);
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // For m = 7 the integral is that of t^7 over [1/2, 1], which is (1 - 1/256) / 8; twice that is
  // 0.2490234375.
  EXPECT_NEAR(0.5 * (a.moments[7].lo + a.moments[7].hi), 2.0 * (1.0 - 1.0 / 256.0) / 8.0, 1e-12);
}

// A slot whose weight is exactly zero must be skipped before its table is looked at. The table
// here has a length that would decline the read, so getting moments back proves the skip, and the
// second call with weight 1 proves that the table really would have declined.
TEST(AffineReader, ZeroWeightTouchesNoCounterAndNoGeometry) {
  // Twelve cells is no table length the geometry accepts.
  const std::vector<dsp::PeriodicCell> odd(12);
  PhaseMixtureWork work;
  // Nonzero starting counts let the comparison below catch a reset to zero as well as an
  // increment.
  work.reader_cell_pieces = 7;
  work.reader_moment_blocks = 2;
  const PhaseMixtureWork before = work;
  const AffineReadAnswer skipped = read_affine_moments(nullptr, one_slot(odd, {0.0, 0.0}), {0.5, 0.25}, 0, false, work, true);
  ASSERT_EQ(skipped.kind, AffineReadKind::Moments);
  for (const Enclosure& m : skipped.moments) {
    EXPECT_EQ(m.lo, 0.0);
    EXPECT_EQ(m.hi, 0.0);
  }
  EXPECT_EQ(work, before);
  // With a weight the same slot reaches the geometry, which declines.
  EXPECT_EQ(read_affine_moments(nullptr, one_slot(odd, {1.0, 1.0}), {0.5, 0.25}, 0, false, work, true).kind,
            AffineReadKind::Declined);
}

// Sweeps that the reader must turn down rather than report as a failure. On the 16-cell table an
// advance of 8.5 periods covers 136 cells, over the limit of 128. Starts are accepted at 0 and at
// 1, as the wrap cases show, but not at -0.01 or 1.01.
struct UnusableGeometry {
  const char* name;
  double start;
  double advance;
};

class ReaderGeometry : public ::testing::TestWithParam<UnusableGeometry> {};

TEST_P(ReaderGeometry, DeclinesWithoutCounting) {
  const std::vector<dsp::PeriodicCell> table = marked_table();
  PhaseMixtureWork work;
  const AffineReadAnswer a =
      read_affine_moments(nullptr, one_slot(table, {1.0, 1.0}), {GetParam().start, GetParam().advance}, 0, false, work, true);
  EXPECT_EQ(a.kind, AffineReadKind::Declined);
  // A declined read must leave the record as it was, so that a caller can go on to another method
  // without counting work that was never done.
  EXPECT_EQ(work, PhaseMixtureWork{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderGeometry,
                         ::testing::Values(UnusableGeometry{"NanStart", kNan, 0.1}, UnusableGeometry{"NanAdvance", 0.2, kNan},
                                           UnusableGeometry{"InfiniteAdvance", 0.2, kInf},
                                           UnusableGeometry{"StartBeforeThePeriod", -0.01, 0.1},
                                           UnusableGeometry{"StartAfterThePeriod", 1.01, 0.1},
                                           UnusableGeometry{"MoreThan128Cells", 0.0, 8.5},
                                           UnusableGeometry{"HugeStart", 1e308, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs a counter with a sweep that is sure to advance it. The member pointer lets one test body
// preset and check whichever counter the case names.
struct CounterCase {
  const char* name;
  std::uint32_t PhaseMixtureWork::*counter;
  double start;
  double advance;
};

class ReaderCounters : public ::testing::TestWithParam<CounterCase> {};

// A full counter must stop the read with an error and must not wrap round to 0. Even an advance of
// 0.0 reads one cell, enough for the piece counter; an advance of 0.05 covers 6.4 of 128 cells and
// so crosses boundaries; the tree counters need the half-period sweep.
TEST_P(ReaderCounters, FullCounterFailsAtTheGivenSubInterval) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  const HarmonicComponent& c = m.component(0);
  PhaseMixtureWork work;
  work.*GetParam().counter = kMax;
  const AffineReadAnswer a = read_affine_moments(nullptr, one_slot(c.cells, {1.0, 1.0}, &c.moment_tree->tree),
                                                 {GetParam().start, GetParam().advance}, 7, false, work, true);
  ASSERT_EQ(a.kind, AffineReadKind::Failed);
  EXPECT_EQ(a.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
  // The index passed to the call, 7, has to come back in the error, so that a caller looping over
  // sub-intervals can tell which one ran out.
  EXPECT_EQ(a.error.interval_index, 7u);
  EXPECT_EQ(a.error.begin, 0.0);
  EXPECT_EQ(a.error.end, 1.0);
  // The record in the error must match the caller's record at the moment of failure, with the full
  // counter still at its maximum.
  EXPECT_EQ(a.error.work, work);
  EXPECT_EQ(work.*GetParam().counter, kMax);
}

// 0.1 + 0.5 of a 128-cell table sweeps 64 cells, enough for tree blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderCounters,
    ::testing::Values(CounterCase{"CellPieces", &PhaseMixtureWork::reader_cell_pieces, 0.3, 0.0},
                      CounterCase{"CellBoundaries", &PhaseMixtureWork::reader_cell_boundaries, 0.3, 0.05},
                      CounterCase{"MomentBlocks", &PhaseMixtureWork::reader_moment_blocks, 0.1, 0.5},
                      CounterCase{"MomentCells", &PhaseMixtureWork::reader_moment_cells, 0.1, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Tree blocks and single cells against mpmath.

struct SweepCase {
  const char* name;
  double start;
  double advance;
};

// No sweep here covers a whole number of cells: with 128 cells, Forwards runs from 12.8 to 76.8,
// Backwards from 102.4 to 25.6, and FromZeroBackwards from 0 down through the wrap to 83.2.
// Partial cells at the ends and tree blocks in the middle are therefore both exercised.
const SweepCase kSweeps[] = {{"Forwards", 0.1, 0.5}, {"Backwards", 0.8, -0.6}, {"FromZeroBackwards", 0.0, -0.35}};

// Reads the same sweeps twice, once with tree blocks and once cell by cell, and holds both answers
// to one independent reference. The counters prove that the two reads really took different paths;
// without them, two identical reads would pass.
TEST(AffineReader, TreeBlocksAndSingleCellsBothContainTheMpmathIntegral) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  const HarmonicComponent& c = m.component(0);
  const double gain = 0.75;

  // Sub-interval 0 of a sample whose phase is start + 32 advance tau.
  std::string input;
  // Writes one request line per sweep. The script takes the slope per sample, and a sub-interval
  // is 1/32 of a sample, hence the factor 32, which is exact in binary. Hexadecimal floats carry
  // the doubles without rounding, so both sides integrate the same function.
  for (const SweepCase& s : kSweeps) {
    input += fmt::format("0 {:a} {:a} {:a} {:a} {}", s.start, 0.0, 32.0 * s.advance, gain, c.harmonic_count());
    for (const auto& pr : c.harmonics) input += fmt::format(" {:a} {:a}", pr.a, pr.b);
    input += "\n";
  }
  const velloran::test::ProgramRun run = velloran::test::run_program(
      velloran::test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + velloran::test::shell_quote(VELLORAN_AFFINE_READ_REFERENCE_SCRIPT), input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::istringstream words(run.output);

  // The reference integrates the harmonic series while the reader integrates the table, which may
  // differ from it by table_deviation. A moment's weight integrates to 1/8, so that difference
  // moves a moment by at most gain * deviation / 8.
  const double slack = gain * c.table_deviation * 0.125;
  for (const SweepCase& s : kSweeps) {
    SCOPED_TRACE(s.name);
    // The script's output is read in the order the requests were written, eight words per sweep,
    // so this loop has to visit kSweeps in the same order as the one above.
    std::array<Mp, 8> exact;
    for (Mp& x : exact) {
      std::string w;
      words >> w;
      x = Mp(w);
    }
    PhaseMixtureWork with_tree;
    PhaseMixtureWork cell_by_cell;
    const auto slots = one_slot(c.cells, {gain, gain}, &c.moment_tree->tree);
    const AffineReadAnswer a = read_affine_moments(nullptr, slots, {s.start, s.advance}, 0, false, with_tree, true);
    const AffineReadAnswer b = read_affine_moments(nullptr, slots, {s.start, s.advance}, 0, true, cell_by_cell, false);
    ASSERT_EQ(a.kind, AffineReadKind::Moments);
    ASSERT_EQ(b.kind, AffineReadKind::Moments);
    EXPECT_GT(with_tree.reader_moment_blocks, 0u);
    EXPECT_GT(with_tree.reader_moment_cells, 8u);
    EXPECT_EQ(with_tree.reader_moment_fallbacks, 0u);
    // A tree block stands for several cells at once, so the read that uses blocks must be left
    // with fewer single pieces.
    EXPECT_LT(with_tree.reader_cell_pieces, cell_by_cell.reader_cell_pieces);
    EXPECT_EQ(cell_by_cell.reader_moment_blocks, 0u);
    // Every cell the sweep touches is one piece without the tree.
    const auto span = scale_affine_cell_bounds(s.start, s.advance, 128);
    ASSERT_TRUE(span.has_value());
    // The Forwards sweep from 12.8 to 76.8 touches cells 12 to 76, which makes 65 pieces and 64
    // boundaries between them.
    EXPECT_EQ(cell_by_cell.reader_cell_pieces, span->cells);
    EXPECT_EQ(cell_by_cell.reader_cell_boundaries, span->cells - 1);
    for (std::size_t k = 0; k < 8; ++k) {
      for (const AffineReadAnswer* r : {&a, &b}) {
        const Enclosure e{r->moments[k].lo - slack, r->moments[k].hi + slack};
        // Subtracting and adding the slack rounds to nearest, which could move an end inwards, so
        // each end is pushed out by one more double before the comparison.
        EXPECT_TRUE(dsp::testing::contains({dsp::next_down(e.lo), dsp::next_up(e.hi)}, exact[k]))
            << "moment " << k << ": [" << r->moments[k].lo << ", " << r->moments[k].hi << "] vs " << exact[k].to_double();
        EXPECT_LT(r->moments[k].hi - r->moments[k].lo, 1e-9);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The sub-interval loop over carrier components.

TEST(AffineReaderCells, ComponentWithoutItsTableDeclinesBeforeCounting) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  // Emptying the table of a copy leaves the fixture's own component as it was.
  HarmonicComponent harmonics_only = m.component(0);
  harmonics_only.cells = {};
  const CarrierComponent components[] = {{&harmonics_only, {1.0, 1.0}}};
  PhaseMixtureWork work;
  const CarrierOutcome o =
      integrate_affine_reader_cells(0.0, s.context, {{0.25, 0.25}, 0.5, 1.0}, components, 0, 32, work);
  // A missing table is no failure: the outcome is NotApplicable, and not even the attempt is
  // counted.
  EXPECT_EQ(o.kind, CarrierOutcomeKind::NotApplicable);
  EXPECT_EQ(work, PhaseMixtureWork{});
}

// The attempt has to be counted before the first cell is read: with that counter full the call
// fails, the piece counter stays at 0, and the error names the first sub-interval of the range, 6.
TEST(AffineReaderCells, FullAttemptCounterFailsAtBegin) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const CarrierComponent components[] = {{&m.component(0), {1.0, 1.0}}};
  PhaseMixtureWork work;
  work.reader_affine_attempts = kMax;
  const CarrierOutcome o =
      integrate_affine_reader_cells(0.0, s.context, {{0.25, 0.25}, 0.5, 1.0}, components, 6, 32, work);
  ASSERT_EQ(o.kind, CarrierOutcomeKind::Failed);
  EXPECT_EQ(o.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
  EXPECT_EQ(o.error.interval_index, 6u);
  EXPECT_EQ(work.reader_cell_pieces, 0u);
}

TEST(AffineReaderCells, AFailureInsideASubIntervalNamesIt) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const CarrierComponent components[] = {{&m.component(0), {1.0, 1.0}}};
  PhaseMixtureWork work;
  // Each sub-interval of a half-cycle-per-sample phase sweeps two cells from
  // one exact edge to the next and touches the third at its edge: three
  // pieces, so the counter runs out in the third sub-interval.
  work.reader_cell_pieces = kMax - 7;
  const CarrierOutcome o =
      integrate_affine_reader_cells(0.0, s.context, {{0.25, 0.25}, 0.5, 1.0}, components, 0, 32, work);
  ASSERT_EQ(o.kind, CarrierOutcomeKind::Failed);
  // Seven counts are left. Sub-intervals 0 and 1 take three each, and the third finds only one, so
  // index 2 is reported. The two that were read are not added to the admitted total, because the
  // request as a whole failed.
  EXPECT_EQ(o.error.interval_index, 2u);
  EXPECT_EQ(work.reader_affine_admitted_intervals, 0u);
}

// The bound passed is 0.0 in both calls, so the extra width measured below can come only from the
// uncertainty in the start phase.
TEST(AffineReaderCells, InexactStartPhaseIsWidenedByItsSlack) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const CarrierComponent components[] = {{&m.component(0), {1.0, 1.0}}};
  PhaseMixtureWork exact_work;
  PhaseMixtureWork offset_work;
  const CarrierOutcome exact =
      integrate_affine_reader_cells(0.0, s.context, {{0.25, 0.25}, 0.5, 1.0}, components, 0, 32, exact_work);
  // The same phase as an enclosure one ulp wide each side.
  const CarrierOutcome offset = integrate_affine_reader_cells(
      0.0, s.context, {{dsp::next_down(0.25), dsp::next_up(0.25)}, 0.5, 1.0}, components, 0, 32, offset_work);
  ASSERT_EQ(exact.kind, CarrierOutcomeKind::Admitted);
  ASSERT_EQ(offset.kind, CarrierOutcomeKind::Admitted);
  for (std::size_t i = 0; i < 32; ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      const Enclosure& e = exact.result.intervals[i].moments[k];
      const Enclosure& w = offset.result.intervals[i].moments[k];
      // The widened read still holds the exact read's value, and is wider
      // by at least the table's deviation.
      EXPECT_LE(w.lo, 0.5 * (e.lo + e.hi));
      EXPECT_GE(w.hi, 0.5 * (e.lo + e.hi));
      EXPECT_GT(w.hi - w.lo, e.hi - e.lo);
      EXPECT_LT(w.hi - w.lo, 1e-9);
    }
  }
  EXPECT_EQ(exact_work.reader_affine_admitted_intervals, 32u);
}

// ---------------------------------------------------------------------------
// The run route (certified cells) and the single sub-interval route.

// The phase of sub-interval i when start and slope / 32 are exact dyadics.
ReaderGeometryRequest exact_geometry(double start, double slope, std::uint64_t i) {
  // Wraps the phase into [0, 1), the range of starts the reader accepts; using floor keeps this
  // right for negative slopes too. With start 0.25, slope 2.75 and i = 10 the phase is 1.109375,
  // so the result is start 0.109375 and advance 0.0859375, which is 11 of 128 cells.
  const double at = start + static_cast<double>(i) * (slope / 32.0);
  return {at - std::floor(at), slope / 32.0};
}

// What reading each sub-interval on its own, with the tree blocks, and
// admitting it with radius B / 8 gives: the reader's answer before the run
// certification existed.
std::array<SubIntervalResult, 32> read_singly(const carrier_test::CarrierSetup& s,
                                              std::span<const CarrierComponent> components, double start,
                                              double slope, double bound) {
  std::array<ReaderComponent, 4> slots{};
  // There are four slots, so components must hold at most four entries. Unlike in one_slot, they
  // are filled from slot 0 on, in the order given.
  for (std::size_t k = 0; k < components.size(); ++k) slots[k] = reader_component(*components[k].component, components[k].gain);
  // The upper end of the radius enclosure is used so that rounding cannot make the widening
  // smaller than B / 8.
  const double r = admission_radius(bound)->hi;
  std::array<SubIntervalResult, 32> out{};
  for (std::uint64_t i = 0; i < 32; ++i) {
    // The counts of these reads are thrown away; a new record for each sub-interval keeps them out
    // of the one under test.
    PhaseMixtureWork scratch;
    const AffineReadAnswer a = read_affine_moments(nullptr, slots, exact_geometry(start, slope, i), i, false, scratch, true);
    EXPECT_EQ(a.kind, AffineReadKind::Moments) << i;
    EXPECT_TRUE(admit_affine_sub_interval(s.context.limits.tolerance, a.moments, {-r, r}, out[i])) << i;
  }
  return out;
}

// Compares bit patterns instead of values, so 0.0 and -0.0 count as different. Tests use it to
// show that two paths did the same arithmetic, which agreement within a tolerance would not prove.
bool same_record(const SubIntervalResult& a, const SubIntervalResult& b) {
  for (std::size_t k = 0; k < 8; ++k) {
    if (!base::same_bits(a.moments[k].lo, b.moments[k].lo) || !base::same_bits(a.moments[k].hi, b.moments[k].hi) ||
        !base::same_bits(a.midpoints[k], b.midpoints[k]) || !base::same_bits(a.radii[k], b.radii[k])) {
      return false;
    }
  }
  return a.candidate_panels == b.candidate_panels;
}

// A request whose components all belong to the mixture must go through the certified run, even
// where the single route could have used the tree. Using the part range [3, 29) also checks that
// the sub-intervals outside it are left alone.
TEST(AffineReaderCells, TakesTheCertifiedRunFirst) {
  const carrier_test::MixtureFixture m = carrier_test::two_frames();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const CarrierComponent components[] = {{&m.component(0), {0.5, 0.5}}, {&m.component(1), {0.25, 0.25}}};
  // Eleven table cells per sub-interval: the single route would take tree blocks.
  const AffineCarrierData carrier{{0.25, 0.25}, 2.75, 1.0};
  PhaseMixtureWork work;
  // A nonzero start shows that the result reports the record's running total: it must come back as
  // 40, not as 0 or as a count of this call.
  work.candidate_panels = 40;
  const CarrierOutcome o = integrate_affine_reader_cells(1e-9, s.context, carrier, components, 3, 29, work);
  ASSERT_EQ(o.kind, CarrierOutcomeKind::Admitted);
  EXPECT_EQ(o.result.candidate_panels, 40u);
  EXPECT_EQ(work.reader_affine_attempts, 1u);
  EXPECT_EQ(work.reader_affine_admitted_intervals, 26u);
  EXPECT_EQ(work.affine_admitted_intervals, 26u) << "the certification adds both cell totals";
  EXPECT_EQ(work.reader_moment_blocks, 0u) << "certified cells are read cell by cell, not from the tree";
  EXPECT_EQ(work.reader_moment_fallbacks, 0u) << "every fast reading certified";
  // A lower limit only: 26 sub-intervals of 11 cells are 286 pieces for one component, and two
  // components are read.
  EXPECT_GT(work.reader_cell_pieces, 26u * 11u);

  // The single route encloses the same moments: the two must meet, and the
  // certified ones are widened by at least B / 8.
  const std::array<SubIntervalResult, 32> single = read_singly(s, components, 0.25, 2.75, 1e-9);
  for (std::size_t i = 0; i < 32; ++i) {
    const SubIntervalResult& sub = o.result.intervals[i];
    const bool inside = i >= 3 && i < 29;
    EXPECT_EQ(sub.candidate_panels, inside ? 1u : 0u) << i;
    for (std::size_t k = 0; k < 8 && inside; ++k) {
      // Two enclosures of the same number must overlap, so each lower end may not pass the other's
      // upper end. Equality is not asked for, because the two routes round differently.
      EXPECT_LE(sub.moments[k].lo, single[i].moments[k].hi) << i << " " << k;
      EXPECT_GE(sub.moments[k].hi, single[i].moments[k].lo) << i << " " << k;
      // With B = 1e-9 the radius must be at least 1.25e-10, the share added on admission, and the
      // limit of 1e-9 below leaves little room for the reading's own error.
      EXPECT_GE(sub.radii[k], 1e-9 / 8.0) << i << " " << k;
      EXPECT_LT(sub.radii[k], 1e-9) << i << " " << k;
      EXPECT_EQ(sub.midpoints[k], 0.5 * sub.moments[k].hi + 0.5 * sub.moments[k].lo) << i << " " << k;
    }
    // Entries outside the requested range must still hold zero moments.
    for (std::size_t k = 0; k < 8 && !inside; ++k) {
      EXPECT_EQ(sub.moments[k].lo, 0.0);
      EXPECT_EQ(sub.moments[k].hi, 0.0);
    }
  }
}

struct FallbackCase {
  const char* name;
  std::size_t copies;  // of the first frame, each at gain 1 / copies
  bool outside_plan;   // read a copy of the component, not the mixture's own record
  double slope;        // cycles per sample interval
  bool certified;      // whether the run certifies
};

class ReaderFallback : public ::testing::TestWithParam<FallbackCase> {};

// When the run cannot be certified, the result must match read_singly bit for bit, so falling back
// may not change a number. Two causes are covered: a component that is not the mixture's own
// record, and too many sub-cells in one run.
TEST_P(ReaderFallback, UncertifiableRunsReadEachSubIntervalAsBefore) {
  const FallbackCase& c = GetParam();
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  // The copy has the same contents as the mixture's component but is a separate object, and that
  // alone must keep the run from being certified.
  const HarmonicComponent outside = m.component(0);
  const HarmonicComponent* read = c.outside_plan ? &outside : &m.component(0);
  const double gain = 1.0 / static_cast<double>(c.copies);
  // All copies read the same component, and the gains add up to about 1. At slope 31.875 four
  // copies need 4 * 4112 = 16448 sub-cells, just over the limit of 16384, while three need 12336.
  std::vector<CarrierComponent> components(c.copies, CarrierComponent{read, {gain, gain}});
  const double bound = 1e-6;
  PhaseMixtureWork work;
  const CarrierOutcome o = integrate_affine_reader_cells(bound, s.context, {{0.25, 0.25}, c.slope, 1.0}, components, 0, 32, work);
  ASSERT_EQ(o.kind, CarrierOutcomeKind::Admitted);
  EXPECT_EQ(work.reader_affine_attempts, 1u) << "one request, whichever route reads";
  EXPECT_EQ(work.reader_affine_admitted_intervals, 32u);
  // This total grows only when the run certifies, while the reader's own total above grows on
  // either route, so it is the one that tells which route was taken.
  EXPECT_EQ(work.affine_admitted_intervals, c.certified ? 32u : 0u);
  if (c.certified) {
    EXPECT_EQ(work.reader_moment_blocks, 0u);
    // A certified run reads with other arithmetic than read_singly, so the bitwise comparison
    // below does not apply to it.
    return;
  }
  EXPECT_GT(work.reader_moment_blocks, 0u) << "the single route takes the tree blocks";
  const std::array<SubIntervalResult, 32> before = read_singly(s, components, 0.25, c.slope, bound);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(same_record(o.result.intervals[i], before[i])) << i;
}

// 31.875 cycles per sample is 127.5 cells of the 128-cell table per
// sub-interval, 128 or 129 cells each: 4112 per component over the sample, so
// four components pass the 16384 scaled sub-cells of one run and three do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFallback,
    ::testing::Values(FallbackCase{"ComponentOutsideThePlan", 1, true, 2.75, false},
                      FallbackCase{"ComponentInThePlan", 1, false, 2.75, true},
                      FallbackCase{"FourComponentsPassTheSubCellLimit", 4, false, 31.875, false},
                      FallbackCase{"ThreeComponentsStayWithinIt", 3, false, 31.875, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends the same inexact phase through both routes and expects nearly the same radii and
// midpoints. With a bound of 0.0 there is no B / 8 share in the radii to hide a route that left
// out the widening.
TEST(AffineReaderCells, AnInexactPhaseWidensBothRoutesAlike) {
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const HarmonicComponent outside = m.component(0);
  const CarrierComponent certified[] = {{&m.component(0), {0.75, 0.75}}};
  const CarrierComponent single[] = {{&outside, {0.75, 0.75}}};
  // The start phase one ulp wide each side: each sub-interval is read at a
  // point within a slack of the exact phase and must be widened for it.
  const AffineCarrierData carrier{{dsp::next_down(0.25), dsp::next_up(0.25)}, 1.5, 1.0};
  PhaseMixtureWork run;
  PhaseMixtureWork singly;
  const CarrierOutcome a = integrate_affine_reader_cells(0.0, s.context, carrier, certified, 0, 32, run);
  const CarrierOutcome b = integrate_affine_reader_cells(0.0, s.context, carrier, single, 0, 32, singly);
  ASSERT_EQ(a.kind, CarrierOutcomeKind::Admitted);
  ASSERT_EQ(b.kind, CarrierOutcomeKind::Admitted);
  // Confirms that the two calls took different routes; otherwise the comparison below would set
  // one route against itself.
  ASSERT_EQ(run.affine_admitted_intervals, 32u);
  ASSERT_EQ(singly.affine_admitted_intervals, 0u);
  for (std::size_t i = 0; i < 32; ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      const SubIntervalResult& x = a.result.intervals[i];
      const SubIntervalResult& y = b.result.intervals[i];
      // The slack's widening dominates both radii; the fast reading's own
      // error bound adds a few per cent.
      EXPECT_NEAR(x.radii[k], y.radii[k], 0.1 * y.radii[k]) << i << " " << k;
      EXPECT_NEAR(x.midpoints[k], y.midpoints[k], 0.1 * y.radii[k]) << i << " " << k;
    }
  }
}

// Starting values for the two totals that an admitted request raises, and what the reader's total
// must be afterwards. The range used is [4, 12), so each total grows by 8: kMax - 8 fills up
// exactly, and kMax - 7 is one too high.
struct TotalCase {
  const char* name;
  std::uint32_t reader_total;   // reader_affine_admitted_intervals before
  std::uint32_t carrier_total;  // affine_admitted_intervals before
  bool fails;
  std::uint32_t reader_after;
};

class ReaderCellTotals : public ::testing::TestWithParam<TotalCase> {};

// Pins the order of the two additions. The reader's total goes first: if it overflows it keeps its
// old value, kMax - 7. If the carrier's total overflows instead, the reader's has already grown
// from 0 to 8 and is not taken back.
TEST_P(ReaderCellTotals, OverflowFailsAtBeginAfterTheFirstTotal) {
  const TotalCase& c = GetParam();
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const CarrierComponent components[] = {{&m.component(0), {1.0, 1.0}}};
  PhaseMixtureWork work;
  work.reader_affine_admitted_intervals = c.reader_total;
  work.affine_admitted_intervals = c.carrier_total;
  const CarrierOutcome o = integrate_affine_reader_cells(0.0, s.context, {{0.25, 0.25}, 0.5, 1.0}, components, 4, 12, work);
  ASSERT_EQ(o.kind, c.fails ? CarrierOutcomeKind::Failed : CarrierOutcomeKind::Admitted);
  EXPECT_EQ(work.reader_affine_admitted_intervals, c.reader_after);
  if (c.fails) {
    EXPECT_EQ(o.error.failure, PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(o.error.interval_index, 4u);
    // The error's record has to include the first addition, so it equals the caller's record even
    // when only the second total overflowed.
    EXPECT_EQ(o.error.work, work);
  } else {
    EXPECT_EQ(work.affine_admitted_intervals, c.carrier_total + 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderCellTotals,
                         ::testing::Values(TotalCase{"BothFillExactly", kMax - 8, kMax - 8, false, kMax},
                                           TotalCase{"ReaderTotalOverflows", kMax - 7, 0, true, kMax - 7},
                                           TotalCase{"CarrierTotalOverflows", 0, kMax - 7, true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random starts, slopes and gains: the certified run must still contain
// mpmath's moments, up to the tables' distance from their series.
TEST(AffineReaderCells, CertifiedRunsOfRandomPhasesContainTheMpmathIntegrals) {
  const carrier_test::MixtureFixture single = carrier_test::single_harmonic();
  const carrier_test::MixtureFixture two = carrier_test::two_frames();
  carrier_test::CarrierSetup setup_single(single, carrier_test::Trajectory{});
  carrier_test::CarrierSetup setup_two(two, carrier_test::Trajectory{});
  // One random request: which fixture it reads, its phase, the gains, and the single sub-interval
  // whose moments are compared with the reference.
  struct Draw {
    bool two;
    double start;
    double slope;
    std::array<double, 2> gains;
    std::uint64_t pick;
  };
  // A fixed seed makes the engine give the same sequence each time, so a failing draw can be
  // reproduced.
  std::mt19937_64 random(35);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Draw> draws;
  std::vector<std::string> requests;
  for (int d = 0; d < 12; ++d) {
    // Braced initialisers are evaluated from left to right, which fixes the order in which random
    // numbers are taken. Both gains are drawn even when only one component is read. Slopes lie
    // between -4 and 4 cycles per sample, and gains between -1 and 1, so backward sweeps and
    // negative weights occur.
    const Draw draw{d % 2 == 1, unit(random), 8.0 * unit(random) - 4.0, {2.0 * unit(random) - 1.0, 2.0 * unit(random) - 1.0},
                    random() % 32};
    const carrier_test::MixtureFixture& m = draw.two ? two : single;
    // Here the slope is already per sample, so no factor of 32 is needed. The draw's own
    // sub-interval index leads the line, and each component adds its gain, its harmonic count and
    // its coefficient pairs.
    std::string line = fmt::format("{} {:a} {:a} {:a}", draw.pick, draw.start, 0.0, draw.slope);
    for (std::size_t j = 0; j < (draw.two ? 2u : 1u); ++j) {
      const HarmonicComponent& hc = m.component(j);
      line += fmt::format(" {:a} {}", draw.gains[j], hc.harmonic_count());
      for (const auto& pr : hc.harmonics) line += fmt::format(" {:a} {:a}", pr.a, pr.b);
    }
    draws.push_back(draw);
    requests.push_back(line);
  }
  const std::vector<std::string> exact = synth::test::run_python_reference(VELLORAN_AFFINE_READ_REFERENCE_SCRIPT, requests);
  // Eight moments for each of the 12 draws make 96 values; those of draw d start at 8 * d, so
  // draws and requests must stay in step.
  ASSERT_EQ(exact.size(), 8 * draws.size());

  for (std::size_t d = 0; d < draws.size(); ++d) {
    const Draw& draw = draws[d];
    SCOPED_TRACE(requests[d]);
    const carrier_test::MixtureFixture& m = draw.two ? two : single;
    const std::size_t count = draw.two ? 2 : 1;
    std::vector<CarrierComponent> components;
    double deviation = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      components.push_back({&m.component(j), {draw.gains[j], draw.gains[j]}});
      // The absolute value matters because gains may be negative: the table errors of two
      // components can add up, so their bounds must not cancel. A gain of -0.5 contributes 0.0625
      // times the deviation.
      deviation += std::fabs(draw.gains[j]) * m.component(j).table_deviation * 0.125;
    }
    PhaseMixtureWork work;
    const CarrierOutcome o = integrate_affine_reader_cells(0.0, (draw.two ? setup_two : setup_single).context,
                                                           {{draw.start, draw.start}, draw.slope, 1.0}, components, 0, 32,
                                                           work);
    ASSERT_EQ(o.kind, CarrierOutcomeKind::Admitted);
    // The single route would also give enclosures that hold the reference, so this check is what
    // ties the test to the certified run.
    EXPECT_EQ(work.affine_admitted_intervals, 32u) << "the run was certified";
    for (std::size_t k = 0; k < 8; ++k) {
      const Enclosure& e = o.result.intervals[draw.pick].moments[k];
      const Mp x(exact[8 * d + k]);
      EXPECT_TRUE(dsp::testing::contains({dsp::next_down(e.lo - deviation), dsp::next_up(e.hi + deviation)}, x))
          << "moment " << k << ": [" << e.lo << ", " << e.hi << "] vs " << x.to_double();
      EXPECT_LT(e.hi - e.lo, 1e-9);
    }
  }
}

// The Gauss rows in the context are the ones the single route integrates
// partial cells with; a certified run reads with the fast form and takes none.
TEST(AffineReaderCells, HandedGaussRowsAreReadSubIntervalBySubInterval) {
  // Hands the context a set of Gauss rows with all weights zero, so that a sub-interval that
  // integrates with them must come out different. Comparing with a call without them shows which
  // route uses the handed rows.
  const carrier_test::MixtureFixture m = carrier_test::single_harmonic();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  GaussRowsCell weightless;
  gauss_rows_for_view(weightless);
  // The weights are cleared after the rows have been built, so the rest of the rule stays as the
  // builder left it.
  weightless.rule->weights.fill({0.0, 0.0});
  const HarmonicComponent outside = m.component(0);
  const AffineCarrierData carrier{{0.1, 0.1}, 2.75, 1.0};
  for (const bool certified : {true, false}) {
    SCOPED_TRACE(certified);
    const CarrierComponent components[] = {{certified ? &m.component(0) : &outside, {1.0, 1.0}}};
    PhaseMixtureWork own_work;
    const CarrierOutcome own = integrate_affine_reader_cells(0.0, s.context, carrier, components, 0, 32, own_work);
    s.context.gauss_rows = &weightless;
    PhaseMixtureWork handed_work;
    const CarrierOutcome handed = integrate_affine_reader_cells(0.0, s.context, carrier, components, 0, 32, handed_work);
    // The context is shared by both passes of the loop, so the pointer is cleared again before the
    // next pass makes its call without handed rows.
    s.context.gauss_rows = nullptr;
    ASSERT_EQ(own.kind, CarrierOutcomeKind::Admitted);
    ASSERT_EQ(handed.kind, CarrierOutcomeKind::Admitted);
    EXPECT_EQ(own_work.affine_admitted_intervals, certified ? 32u : 0u);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < 32; ++i) changed += same_record(own.result.intervals[i], handed.result.intervals[i]) ? 0 : 1;
    if (certified) {
      EXPECT_EQ(changed, 0u);
    } else {
      // The phase starts at 0.1 * 128 = 12.8 cells and moves 11 cells per sub-interval, so each
      // one begins and ends about 0.8 of the way through a cell and has a partial cell at both
      // ends.
      EXPECT_EQ(changed, 32u) << "every sub-interval has partial cells";
    }
  }
}

TEST(AffineReaderCells, NeitherRouteAllocates) {
  const carrier_test::MixtureFixture m = carrier_test::two_frames();
  carrier_test::CarrierSetup s(m, carrier_test::Trajectory{});
  const HarmonicComponent outside = m.component(1);
  const CarrierComponent certified[] = {{&m.component(0), {0.5, 0.5}}, {&m.component(1), {0.25, 0.25}}};
  // One component from outside the mixture is enough to send the whole request down the single
  // route, even though the other belongs to it.
  const CarrierComponent single[] = {{&m.component(0), {0.5, 0.5}}, {&outside, {0.25, 0.25}}};
  const AffineCarrierData carrier{{0.1, 0.1}, 2.75, 1.0};
  // A first call outside the counted scope keeps allocations made once, on first use, from being
  // charged to the calls measured below.
  PhaseMixtureWork warm;
  ASSERT_EQ(integrate_affine_reader_cells(0.0, s.context, carrier, single, 0, 32, warm).kind,
            CarrierOutcomeKind::Admitted);
  PhaseMixtureWork run;
  PhaseMixtureWork singly;
  velloran::test::AllocationScope scope;
  const CarrierOutcome a = integrate_affine_reader_cells(0.0, s.context, carrier, certified, 0, 32, run);
  const CarrierOutcome b = integrate_affine_reader_cells(0.0, s.context, carrier, single, 0, 32, singly);
  // The count is read before the later checks, so that nothing they might allocate can enter it.
  // Those checks then confirm that one call was certified and the other used tree blocks, so both
  // routes were measured.
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(a.kind, CarrierOutcomeKind::Admitted);
  EXPECT_EQ(b.kind, CarrierOutcomeKind::Admitted);
  EXPECT_EQ(run.affine_admitted_intervals, 32u);
  EXPECT_GT(singly.reader_moment_blocks, 0u);
}

}  // namespace
}  // namespace velloran::synth
