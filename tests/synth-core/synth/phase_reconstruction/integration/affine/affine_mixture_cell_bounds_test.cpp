/*
 * Tests the certified moment bounds of affine mixture cells on a table simple enough to integrate
 * by hand. Request holds a complete valid call; a BoundsCase edits it, runs it and compares the
 * answer kind and the work counters with the expected ones. A second group checks the numbers of
 * the fast reading against the closed-form moments, and the last test shows that neither the fast
 * nor the exact reading allocates. Counters are part of the contract here: an attempt, an admitted
 * cell and a retry are each counted, and a counter that cannot take its addition makes the call
 * fail.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_mixture_cell_bounds.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// A 16-cell table whose cell 15 holds p(x) = c0 + c1 x; every request cell
// reads exactly that table cell from x = 0 to 1 over its whole time, so its
// moments are M_j = w (c0 / 8 + c1 (j + 1) / 72) (Beta integrals).
struct Request {
  std::vector<dsp::PeriodicCell> table = std::vector<dsp::PeriodicCell>(16);
  std::vector<HarmonicComponent> plan = std::vector<HarmonicComponent>(1);
  std::vector<AffineSpanCell> cells;
  // A single component reading plan item 0 with both factors fixed at one, so the moments depend
  // on the table and the span value alone.
  std::vector<AffineMixtureComponent> components{{0, {1.0, 1.0}, {1.0, 1.0}}};
  AffineMixtureSpan span{{1.0, 1.0}, {}};
  // The requested cells are the half-open range from first to last, so the default asks for cells
  // 0 and 1.
  std::uint64_t first = 0;
  std::uint64_t last = 2;
  F64Interval bound{0.0, 0.0};
  double tolerance = 1e-6;
  PhaseMixtureWork work{};

  explicit Request(double c0 = 1.0, double c1 = 0.0) {
    table[15].c[0] = c0;
    table[15].c[1] = c1;
    // Set after the coefficients, so the plan entry describes the finished table.
    plan[0].cells = table;
    plan[0].bounds[0] = 1.0;
    plan[0].bounds[1] = 1.0;
    // Start 15/16 and advance 1/16 of a cycle, times 16 table cells, run from 15 to 16: exactly
    // table cell 15. One cell more than the limit is supplied, so a request that is too long is
    // refused for its length and not for a cell that does not exist.
    cells.assign(kAffineMixtureCellLimit + 1, AffineSpanCell{{15.0 / 16.0, 1.0 / 16.0}, 0.0, true});
  }

  AffineCellBoundsResult run() {
    // Taken anew at the call because a case may have resized cells after construction; a span
    // stored earlier would not follow that change.
    span.cells = cells;
    return affine_mixture_cell_bounds(AffineMixturePlanView{plan}, span, components, first, last, bound, tolerance, work);
  }
};

// Moment j weights p(x) with the degree-7 Bernstein polynomial j on [0, 1]. The constant part
// gives 1/8 for every j, the linear part (j + 1) / 72: with c0 = 0 and c1 = 1 the moments run from
// 1/72 at j = 0 to 8/72 at j = 7.
double exact_moment(double c0, double c1, std::size_t j) {
  return c0 / 8.0 + c1 * static_cast<double>(j + 1) / 72.0;
}

// One edited request with its expected answer. Certified and NotCertifiable rows pass an empty
// failure, which is never compared; a row without expect_work demands unchanged counters.
struct BoundsCase {
  std::string name;
  std::function<void(Request&)> setup;
  AffineCellBoundsKind kind;
  PhaseMixtureFailure failure = PhaseMixtureFailure::InvalidInterval;  // when Failed
  // The work counters after the call, from the ones before it.
  std::function<void(PhaseMixtureWork&)> expect_work = [](PhaseMixtureWork&) {};
};

class AffineMixtureCellBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(AffineMixtureCellBounds, AnswersAndCounts) {
  const BoundsCase& c = GetParam();
  Request r;
  c.setup(r);
  const PhaseMixtureWork before = r.work;
  const AffineCellBoundsResult result = r.run();
  ASSERT_EQ(result.kind, c.kind);
  // The expectation is built from the counters before the call, so rows that preset a counter
  // close to its maximum use the same helpers as rows that start at zero.
  PhaseMixtureWork expected = before;
  c.expect_work(expected);
  // Cell reads are counted by the reader itself; compare the rest.
  PhaseMixtureWork seen = r.work;
  seen.reader_cell_pieces = expected.reader_cell_pieces;
  seen.reader_cell_boundaries = expected.reader_cell_boundaries;
  EXPECT_EQ(seen, expected) << debug_text(r.work);
  if (c.kind == AffineCellBoundsKind::Failed) {
    EXPECT_EQ(result.error.failure, c.failure);
    EXPECT_EQ(result.error.work, r.work) << "the failure carries a copy of the counters";
  }
  if (c.kind == AffineCellBoundsKind::Certified) {
    // admitted_cells is the running total and not the size of this request: TotalsFillExactly
    // starts at kMax - 2, admits two cells and must report kMax.
    EXPECT_EQ(result.admitted_cells, r.work.reader_affine_admitted_intervals);
    // The guard keeps the unsigned difference from wrapping: first 5 and last 2 give n = 0, not a
    // huge count. Results are indexed from the start of the request, so exactly the first n
    // entries are present.
    const std::uint64_t n = r.first < r.last ? r.last - r.first : 0;
    for (std::size_t i = 0; i < result.cells.size(); ++i) EXPECT_EQ(result.cells[i].present, i < n) << i;
  }
}

// A request that is refused or fails later has still been counted as an attempt.
void counted_request(PhaseMixtureWork& w) { ++w.reader_affine_attempts; }
std::function<void(PhaseMixtureWork&)> certified_cells(std::uint32_t n) {
  return [n](PhaseMixtureWork& w) {
    ++w.reader_affine_attempts;
    w.reader_affine_admitted_intervals += n;
    w.affine_admitted_intervals += n;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AffineMixtureCellBounds,
    testing::Values(
        BoundsCase{"TwoCellsCertified", [](Request&) {}, AffineCellBoundsKind::Certified, {}, certified_cells(2)},
        BoundsCase{"RequestCounterExhaustedFailsFirst",
                   [](Request& r) {
                     // Both faults are present at once. The expected WorkBudgetExceeded with
                     // unchanged counters shows that the attempt counter is checked before the
                     // number of components.
                     r.work.reader_affine_attempts = kMax;
                     r.components.resize(5, r.components[0]);  // would be an index failure
                   },
                   AffineCellBoundsKind::Failed, PhaseMixtureFailure::WorkBudgetExceeded},
        BoundsCase{"FiveComponentsIsAnIndexFailure",
                   [](Request& r) { r.components.resize(5, r.components[0]); }, AffineCellBoundsKind::Failed,
                   PhaseMixtureFailure::ComponentBudgetExceeded, counted_request},
        BoundsCase{"FourComponentsAreRead", [](Request& r) { r.components.resize(4, r.components[0]); },
                   AffineCellBoundsKind::Certified, {}, certified_cells(2)},
        BoundsCase{"ItemOutsideThePlan", [](Request& r) { r.components[0].item = 1; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        // The whole line times a non-zero factor is unbounded ...
        BoundsCase{"NaNSpanValueIsTheWholeLine", [](Request& r) { r.span.value = {kNaN, 1.0}; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        // ... but a zero factor still gives exactly zero.
        BoundsCase{"NaNSpanValueTimesZeroFactor",
                   [](Request& r) {
                     r.span.value = {kNaN, kNaN};
                     r.components[0].first_factor = {0.0, 0.0};
                   },
                   AffineCellBoundsKind::Certified, {}, certified_cells(2)},
        BoundsCase{"InfiniteFactorNotCertifiable",
                   [](Request& r) { r.components[0].first_factor = {1.0, std::numeric_limits<double>::infinity()}; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        BoundsCase{"FirstEqualsLastAddsNothing",
                   [](Request& r) {
                     r.first = 3;
                     r.last = 3;
                   },
                   AffineCellBoundsKind::Certified, {}, certified_cells(0)},
        BoundsCase{"FirstAfterLastAddsNothing",
                   [](Request& r) {
                     // A reversed range counts as empty: it is certified with zero admitted cells
                     // instead of being refused.
                     r.first = 5;
                     r.last = 2;
                   },
                   AffineCellBoundsKind::Certified, {}, certified_cells(0)},
        BoundsCase{"ThirtyTwoCellsCertified", [](Request& r) { r.last = 32; }, AffineCellBoundsKind::Certified,
                   {}, certified_cells(32)},
        BoundsCase{"ThirtyThreeCellsRefused", [](Request& r) { r.last = 33; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        BoundsCase{"CellWithoutGeometry", [](Request& r) { r.cells[1].present = false; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        BoundsCase{"CellBeyondTheSpan", [](Request& r) { r.cells.resize(1); },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        BoundsCase{"ErrorBoundAboveTolerance",
                   [](Request& r) {
                     // The largest magnitude of the bound is 1, and 1 / 8 = 0.125 exceeds the
                     // tolerance of 0.1.
                     r.bound = {-1.0, 1.0};  // t = 0.125
                     r.tolerance = 0.1;
                   },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        BoundsCase{"NegativeErrorBound", [](Request& r) { r.bound = {-2.0, -1.0}; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        BoundsCase{"UnscalableCell", [](Request& r) { r.cells[0].geometry.advance = kNaN; },
                   AffineCellBoundsKind::NotCertifiable, {}, counted_request},
        // Cell totals: the first is added even when the second overflows.
        BoundsCase{"SecondCellTotalOverflows", [](Request& r) { r.work.affine_admitted_intervals = kMax - 1; },
                   AffineCellBoundsKind::Failed, PhaseMixtureFailure::WorkBudgetExceeded,
                   [](PhaseMixtureWork& w) {
                     ++w.reader_affine_attempts;
                     // The count of the whole request is added in one step. Here the reader's
                     // total takes its 2, while kMax - 1 + 2 would pass the maximum, so
                     // affine_admitted_intervals keeps its old value.
                     w.reader_affine_admitted_intervals += 2;
                   }},
        BoundsCase{"FirstCellTotalOverflows", [](Request& r) { r.work.reader_affine_admitted_intervals = kMax; },
                   AffineCellBoundsKind::Failed, PhaseMixtureFailure::WorkBudgetExceeded, counted_request},
        BoundsCase{"TotalsFillExactly",
                   [](Request& r) {
                     // Adding 2 to kMax - 2 lands exactly on kMax, which is still allowed; the
                     // limit is the largest value the counter can hold.
                     r.work.reader_affine_admitted_intervals = kMax - 2;
                     r.work.affine_admitted_intervals = kMax - 2;
                   },
                   AffineCellBoundsKind::Certified, {}, certified_cells(2)},
        // A fast reading too wide to certify is retried with the exact form.
        BoundsCase{"WideFastReadingRetriedExactly", [](Request& r) { r.plan[0].bounds[0] = 1e30; },
                   AffineCellBoundsKind::Certified, {},
                   [](PhaseMixtureWork& w) {
                     certified_cells(2)(w);
                     // The retry is counted per cell, so two wide cells add two.
                     w.reader_moment_fallbacks += 2;
                   }},
        BoundsCase{"RetryCounterExhausted",
                   [](Request& r) {
                     r.plan[0].bounds[0] = 1e30;
                     // The retry has to be counted but cannot be, so the call fails with nothing
                     // but the attempt added.
                     r.work.reader_moment_fallbacks = kMax;
                   },
                   AffineCellBoundsKind::Failed, PhaseMixtureFailure::WorkBudgetExceeded, counted_request}),
    [](const testing::TestParamInfo<BoundsCase>& info) { return info.param.name; });

// The table polynomial c0 + c1 x of one cell, with the weight and the widening its moments
// receive.
struct SimpleCell {
  std::string name;
  double c0;
  double c1;
  double weight;      // span value; both factors are 1
  double cell_value;  // gives the half-width t = value / 8
};

class FastFormCertifies : public testing::TestWithParam<SimpleCell> {};

// Asks for the single cell 4 and checks that its enclosure covers the exact moment plus and minus
// t. For the weighted row at j = 0 the moment is 3 (0.5 / 8 + 2 / 72) = 0.2708..., and t = 4e-6 /
// 8 = 5e-7 stays below the tolerance of 1e-6.
TEST_P(FastFormCertifies, EnclosesTheExactMoments) {
  const SimpleCell& c = GetParam();
  Request r(c.c0, c.c1);
  r.span.value = {c.weight, c.weight};
  r.first = 4;
  r.last = 5;
  r.cells[4].value = c.cell_value;
  const AffineCellBoundsResult result = r.run();
  ASSERT_EQ(result.kind, AffineCellBoundsKind::Certified);
  EXPECT_EQ(r.work.reader_moment_fallbacks, 0u) << "the fast reading was accepted";
  EXPECT_GT(r.work.reader_cell_pieces, 0u);
  // Request cell 4 is returned at index 0, because results count from first.
  const CertifiedAffineCell& cell = result.cells[0];
  ASSERT_TRUE(cell.present);
  EXPECT_FALSE(result.cells[1].present);
  const double t = c.cell_value / 8.0;
  for (std::size_t j = 0; j < 8; ++j) {
    const double m = c.weight * exact_moment(c.c0, c.c1, j);
    EXPECT_LE(cell.widened[j].lo, m - t) << j;
    EXPECT_GE(cell.widened[j].hi, m + t) << j;
    EXPECT_LE(cell.radii[j], r.tolerance) << j;
    // Not widened far beyond what the half-width asks.
    EXPECT_LE(cell.radii[j], t + 1e-12) << j;
  }
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(cell.midpoints[j], c.weight * exact_moment(c.c0, c.c1, j), 1e-12) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, FastFormCertifies,
                         testing::Values(SimpleCell{"Constant", 1.0, 0.0, 1.0, 0.0},
                                         SimpleCell{"Linear", 0.0, 1.0, 1.0, 0.0},
                                         SimpleCell{"WeightedLinearWithHalfWidth", 0.5, 2.0, 3.0, 4e-6}),
                         [](const testing::TestParamInfo<SimpleCell>& info) { return info.param.name; });

TEST(AffineMixtureCellBoundsAllocation, FastAndExactReadsAllocateNothing) {
  Request fast(1.0, 1.0);
  Request retried(1.0, 1.0);
  retried.plan[0].bounds[0] = 1e30;
  retried.last = 32;
  Request warm = retried;  // the exact form's rows are built on first use
  // The copied plan entry was set from the table of retried, so it is set again from the copy's
  // own table.
  warm.plan[0].cells = warm.table;
  // Has to run before the scope opens, or the one-time construction would be counted against the
  // calls below.
  ASSERT_EQ(warm.run().kind, AffineCellBoundsKind::Certified);
  test::AllocationScope scope;
  EXPECT_EQ(fast.run().kind, AffineCellBoundsKind::Certified);
  EXPECT_EQ(retried.run().kind, AffineCellBoundsKind::Certified);
  EXPECT_EQ(scope.allocations(), 0u);
  // Confirms that the exact form really ran; without a retry the zero allocation count would say
  // nothing about it.
  EXPECT_GT(retried.work.reader_moment_fallbacks, 0u);
}

}  // namespace
}  // namespace velloran::synth
