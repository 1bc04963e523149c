/*
 * Checks the work counters and the error record of the phase mixture integration, mainly through
 * their debug text. The text must list the counters in a fixed order and print large values in
 * full. Incrementing a counter must refuse to wrap, and failure codes must keep their numeric
 * positions.
 */
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

// The order matters: the test below searches for each name only after the place where the previous
// one was found.
const std::vector<std::string> kCounterOrder = {
    "candidate_panels", "stable_panels", "boundary_panels", "component_attempts",
    "taylor_preparation_failures", "taylor_preflight_refinements", "taylor_completion_attempts",
    "taylor_completion_failures", "reader_hull_calls", "boundary_admitted_panels",
    "zero_components", "affine_attempts", "affine_component_attempts",
    "affine_admitted_intervals", "affine_harmonics", "affine_series_terms",
    "reader_affine_attempts", "reader_cell_pieces", "reader_cell_boundaries",
    "reader_affine_admitted_intervals", "reader_polynomial_attempts",
    "reader_polynomial_component_evaluations", "reader_polynomial_radius_evaluations",
    "reader_polynomial_admitted_panels", "reader_polynomial_fallbacks",
    "derivative_anchor_builds", "derivative_anchor_shifts",
    "derivative_anchor_completion_attempts", "derivative_anchor_fallbacks",
    "reader_moment_blocks", "reader_moment_cells", "reader_moment_fallbacks"};

TEST(PhaseMixtureWork, AFreshRecordPrintsThirtyTwoZeroCountersInOrder) {
  ASSERT_EQ(kCounterOrder.size(), 32u);
  const std::string text = debug_text(PhaseMixtureWork{});
  std::size_t at = 0;
  for (const std::string& name : kCounterOrder) {
    // Searching from the last match makes a swapped pair fail, even though both names are present
    // in the text.
    const std::size_t found = text.find(name + ": 0", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order in " << text;
    at = found + name.size();
  }
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("PhaseMixtureWork { candidate_panels: 0, ", 0), 0u);
}

TEST(PhaseMixtureWork, TheSixtyFourBitCounterPrintsWhole) {
  PhaseMixtureWork w;
  // Five billion does not fit in 32 bits, so a narrowed counter or print would show a different
  // number.
  w.zero_components = 5000000000ull;
  w.reader_moment_fallbacks = 4294967295u;
  const std::string text = debug_text(w);
  EXPECT_NE(text.find("zero_components: 5000000000,"), std::string::npos) << text;
  EXPECT_NE(text.find("reader_moment_fallbacks: 4294967295 }"), std::string::npos) << text;
}

TEST(PhaseMixtureWork, ACounterAtItsMaximumRefusesToGrow) {
  std::uint32_t at_max = std::numeric_limits<std::uint32_t>::max();
  // A full counter reports false and keeps its value instead of wrapping to zero.
  EXPECT_FALSE(increment_work_counter(at_max));
  EXPECT_EQ(at_max, std::numeric_limits<std::uint32_t>::max());
  std::uint32_t below = at_max - 1;
  EXPECT_TRUE(increment_work_counter(below));
  EXPECT_EQ(below, at_max);
  // The 64-bit counter starts at the 32-bit maximum and must step past it to 4294967296.
  std::uint64_t wide = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(increment_work_counter(wide));
  EXPECT_EQ(wide, 4294967296ull);
}

TEST(PhaseMixtureIntegrationError, AWholeIntervalErrorStartsAtZeroAndSpansTheSample) {
  const PhaseMixtureIntegrationError e =
      whole_interval_error(PhaseMixtureFailure::InvalidTrajectory, PhaseMixtureWork{});
  EXPECT_EQ(e.interval_index, 0u);
  EXPECT_EQ(e.begin, 0.0);
  EXPECT_EQ(e.end, 1.0);
  EXPECT_EQ(e.work, PhaseMixtureWork{});
  // Whole-number bounds print as 0.0 and 1.0, with the decimal part kept.
  EXPECT_EQ(debug_text(e).rfind("PhaseMixtureIntegrationError { failure: InvalidTrajectory, "
                                "interval_index: 0, begin: 0.0, end: 1.0, work: PhaseMixtureWork {",
                                0),
            0u)
      << debug_text(e);
}

// Codes 0, 3 and 8 pin positions along the enumeration, so inserting or moving an entry before
// them changes a number and fails here.
TEST(PhaseMixtureFailure, CodesFollowTheirOrder) {
  EXPECT_EQ(static_cast<int>(PhaseMixtureFailure::InvalidInterval), 0);
  EXPECT_EQ(static_cast<int>(PhaseMixtureFailure::WorkBudgetExceeded), 3);
  EXPECT_EQ(static_cast<int>(PhaseMixtureFailure::AccuracyNotMet), 8);
  EXPECT_STREQ(phase_mixture_failure_name(PhaseMixtureFailure::BoundaryBudgetExceeded),
               "BoundaryBudgetExceeded");
}

}  // namespace
}  // namespace velloran::synth
