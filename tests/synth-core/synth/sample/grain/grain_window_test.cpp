/*
 * Checks the grain window at three depths, each leaning on the one before. The law,
 * grain_window_value, is held against scipy, closed forms and its edge rules. It then serves as
 * the reference for the memo, where claim_grain_window hands out an id for a window and
 * grain_window_sample reads values through a table shared by the claimed windows. Last come
 * near_hann_sine, compared with the library sine, and its vector lanes, compared with that scalar
 * form. Window kinds are plain numbers throughout: 0 hann, 1 triangle, 2 gaussian, 3 tukey.
 */
#include "synth-core/synth/sample/grain/grain_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/python_reference.hpp"
#include "test-support/kernel_levels.hpp"

namespace velloran::synth {
namespace {

GrainWindowSpec spec(std::uint64_t n, float width, float skew, std::uint8_t kind) {
  return make_grain_window_spec(n, width, skew, kind);
}

// Splits one reply line at whitespace. A blank line gives an empty vector, which the caller's size
// check turns into a failure.
std::vector<double> parse_hex_line(const std::string& line) {
  std::vector<double> values;
  std::istringstream in(line);
  for (std::string word; in >> word;) values.push_back(test::parse_hex_double(word));
  return values;
}

TEST(GrainWindowLaw, HannAndTukeyAtTheMiddleSkewMatchScipy) {
  struct Case {
    std::uint8_t kind;
    std::uint64_t n;
    float width;
  };
  const std::vector<Case> cases = {{0, 3, 0.5f},    {0, 64, 0.5f},   {0, 101, 0.5f}, {0, 1000, 0.5f},
                                   {3, 64, 0.5f},   {3, 101, 1.0f},  {3, 101, 0.05f}, {3, 257, 0.3f},
                                   {3, 1000, 0.75f}};
  std::vector<std::string> requests;
  for (const Case& c : cases) {
    // The hex form carries the widened float exactly, so the script works with the value of 0.05f
    // and not with decimal 0.05. Hann requests leave the width out.
    requests.push_back(c.kind == 0 ? fmt::format("hann {}", c.n)
                                   : fmt::format("tukey {} {:a}", c.n, static_cast<double>(c.width)));
  }
  const auto lines = test::run_python_reference(VELLORAN_WINDOW_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), cases.size()) << "the scipy reference did not run";
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::vector<double> expected = parse_hex_line(lines[k]);
    // Has to be fatal: the loop below reads expected[i] for every i below n.
    ASSERT_EQ(expected.size(), c.n) << requests[k];
    const GrainWindowSpec s = spec(c.n, c.width, 0.5f, c.kind);
    double worst = 0.0;
    for (std::uint64_t i = 0; i < c.n; ++i) worst = std::max(worst, std::fabs(grain_window_value(s, i) - expected[i]));
    EXPECT_LE(worst, 1e-12) << requests[k];
  }
}

struct KindCase {
  const char* name;
  std::uint8_t kind;
};

class EveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, EdgesAreSilentAndTheMiddleOfThreeIsOne) {
  const std::uint8_t kind = GetParam().kind;
  // With two samples both are edges, so the whole window is silent.
  const GrainWindowSpec two = spec(2, 0.5f, 0.5f, kind);
  EXPECT_EQ(grain_window_value(two, 0), 0.0);
  EXPECT_EQ(grain_window_value(two, 1), 0.0);
  // Index 1 of a span of 2 sits at position 0.5, exactly on the skew, where the window peaks.
  const GrainWindowSpec three = spec(3, 0.5f, 0.5f, kind);
  EXPECT_EQ(grain_window_value(three, 0), 0.0);
  EXPECT_DOUBLE_EQ(grain_window_value(three, 1), 1.0);
  EXPECT_EQ(grain_window_value(three, 2), 0.0);
  // Past the end counts as the end.
  EXPECT_EQ(grain_window_value(three, 7), 0.0);
}

TEST_P(EveryKind, SkewMovesThePeak) {
  const GrainWindowSpec s = spec(101, 0.5f, 0.25f, GetParam().kind);
  // Left of the peak the window rises, right of it it falls.
  EXPECT_DOUBLE_EQ(grain_window_value(s, 25), 1.0);
  // The strict comparisons hold for tukey too only because 10 and 80 lie in its tapers; two
  // samples on the flat top would both be 1.
  EXPECT_LT(grain_window_value(s, 10), grain_window_value(s, 20));
  EXPECT_GT(grain_window_value(s, 40), grain_window_value(s, 80));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(KindCase{"hann", 0}, KindCase{"triangle", 1}, KindCase{"gaussian", 2},
                                           KindCase{"tukey", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrainWindowLaw, HannPeaksAtTheSkewPosition) {
  const GrainWindowSpec s = spec(101, 0.5f, 0.25f, 0);
  std::uint64_t peak = 0;
  // The strict comparison keeps the earliest of equal maxima. The span is 100, so a skew of 0.25
  // puts the peak at 25.
  for (std::uint64_t i = 1; i < 101; ++i) {
    if (grain_window_value(s, i) > grain_window_value(s, peak)) peak = i;
  }
  EXPECT_EQ(peak, 25u);
}

TEST(GrainWindowLaw, GaussianIsNormalisedByItsFloor) {
  const GrainWindowSpec s = spec(101, 0.5f, 0.5f, 2);
  // t is 0 in the middle and -1 at a quarter, so it is -2 at the edge, and exp(-t * t / 2) gives
  // exp(-2) there. Subtracting that floor brings the edge to 0.
  EXPECT_EQ(s.gaussian_floor, std::exp(-2.0));
  EXPECT_DOUBLE_EQ(grain_window_value(s, 50), 1.0);
  // e = 0.25: t = -1, so (exp(-0.5) - floor) / (1 - floor).
  EXPECT_NEAR(grain_window_value(s, 25), (std::exp(-0.5) - std::exp(-2.0)) / (1.0 - std::exp(-2.0)), 1e-15);
  // The law itself reaches 0 at both ends, not only through the edge rule.
  const double near_end = grain_window_value(spec(100001, 0.5f, 0.5f, 2), 1);
  EXPECT_LT(near_end, 1e-4);
}

TEST(GrainWindowLaw, TukeyFlatTopFollowsItsTaper) {
  // At width 1 the two tapers meet in the middle and leave a single sample at 1.
  const GrainWindowSpec full = spec(101, 1.0f, 0.5f, 3);
  EXPECT_EQ(grain_window_value(full, 50), 1.0);
  EXPECT_LT(grain_window_value(full, 49), 1.0);
  EXPECT_LT(grain_window_value(full, 51), 1.0);
  // Width 0.05: flat except within 2.5 % of each end.
  const GrainWindowSpec narrow = spec(1001, 0.05f, 0.5f, 3);
  // Half of 0.05 of a span of 1000 is 25 samples at each end. Indices 25 and 975 fall on the
  // boundary itself, where the rounding of 0.05f decides, so the checks stay one sample to either
  // side.
  for (std::uint64_t i = 26; i <= 974; ++i) ASSERT_EQ(grain_window_value(narrow, i), 1.0) << i;
  EXPECT_LT(grain_window_value(narrow, 24), 1.0);
  EXPECT_LT(grain_window_value(narrow, 976), 1.0);
}

// Callers with a table pass a power of two for values and one less for mask, so that index & mask
// is a slot. No prepared window is attached, which sends each claim to the ring.
GrainWindowMemo memo_with(std::size_t entries, std::size_t values, std::uint64_t mask) {
  return new_grain_window_memo({entries, values, mask}, PreparedWindowSelector::None, nullptr);
}

TEST(GrainWindowMemo, IdenticalWindowsShareOneId) {
  GrainWindowMemo memo = memo_with(4, 64, 63);
  const GrainWindowSpec a = spec(480, 0.5f, 0.5f, 0);
  const GrainWindowClaim first = claim_grain_window(memo, a, a.length, 1200.0);
  // The repeat finds the first claim's entry: it spends no id and does not advance the ring, as
  // the counters below confirm.
  const GrainWindowClaim second = claim_grain_window(memo, a, a.length, 1200.0);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 1u);
  EXPECT_FALSE(first.prepared);
  // Another skew bit pattern is another window.
  const GrainWindowClaim other = claim_grain_window(memo, spec(480, 0.5f, 0.25f, 0), 480, 1200.0);
  EXPECT_EQ(other.id, 2u);
  EXPECT_EQ(memo.ring_position, 2u);
  EXPECT_EQ(memo.next_id, 3u);
}

TEST(GrainWindowMemo, TriangleWindowsAreNeverMemoised) {
  GrainWindowMemo memo = memo_with(4, 64, 63);
  const GrainWindowSpec t = spec(480, 0.5f, 0.5f, 1);
  // Id 0 marks a window without cached values. The second claim shows that the first left no entry
  // behind, and next_id stays at its starting value of 1.
  EXPECT_EQ(claim_grain_window(memo, t, 480, 100.0).id, 0u);
  EXPECT_EQ(claim_grain_window(memo, t, 480, 100.0).id, 0u);
  EXPECT_EQ(memo.next_id, 1u);
}

TEST(GrainWindowMemo, RingWrapsAndAnExhaustedCounterStopsMemoising) {
  GrainWindowMemo memo = memo_with(2, 64, 63);
  // Lengths 10, 11 and 12 take ids 1, 2 and 3 and go to slots 0, 1 and 0, which leaves the ring at
  // slot 1.
  for (std::uint64_t n = 10; n < 13; ++n) claim_grain_window(memo, spec(n, 0.5f, 0.5f, 0), n, 1.0);
  // Three windows through a ring of two: the first entry was overwritten.
  EXPECT_EQ(memo.ring_position, 1u);
  EXPECT_EQ(memo.entries[0].length, 12u);
  // Length 10 has lost its entry and gets a fresh id, not its old 1. Values still in the table
  // under id 1 therefore cannot be taken for those of a later window.
  EXPECT_EQ(claim_grain_window(memo, spec(10, 0.5f, 0.5f, 0), 10, 1.0).id, 4u);

  // The last 32-bit id is still handed out, and the counter then wraps to 0. From there claims get
  // id 0; starting again at 1 could match keys left in the table by earlier windows.
  memo.next_id = 0xffffffffu;
  EXPECT_EQ(claim_grain_window(memo, spec(20, 0.5f, 0.5f, 0), 20, 1.0).id, 0xffffffffu);
  EXPECT_EQ(memo.next_id, 0u);
  EXPECT_EQ(claim_grain_window(memo, spec(21, 0.5f, 0.5f, 0), 21, 1.0).id, 0u);
}

TEST(GrainWindowMemo, NoRingMeansNoIds) {
  // Without entries a claim must neither write to the ring nor use up an id.
  GrainWindowMemo memo = memo_with(0, 0, 0);
  const GrainWindowClaim c = claim_grain_window(memo, spec(100, 0.5f, 0.5f, 0), 100, 10.0);
  EXPECT_EQ(c.id, 0u);
  EXPECT_EQ(memo.next_id, 1u);
}

TEST(GrainWindowMemo, MaskedWhenTheTableOutlastsTheSpacing) {
  GrainWindowMemo memo = memo_with(4, 64, 63);
  // 64 >= 16 x 4 masks; 64 < 17 x 4 does not.
  EXPECT_TRUE(claim_grain_window(memo, spec(100, 0.5f, 0.5f, 0), 100, 16.0).masked);
  // The window is the same as in the claim above, so masking follows the spacing of each claim and
  // is not remembered with the id.
  EXPECT_FALSE(claim_grain_window(memo, spec(100, 0.5f, 0.5f, 0), 100, 17.0).masked);
}

TEST(GrainWindowMemo, APreparedWindowOfTheSameDescriptionIsUsed) {
  auto prepared = std::make_shared<PreparedGrainWindow>();
  prepared->spec = spec(400, 0.5f, 0.5f, 3);
  prepared->table.assign(100, 0.0);  // shorter than the window: the rest is computed
  for (std::uint64_t i = 0; i < 100; ++i) prepared->table[i] = grain_window_value(prepared->spec, i);
  GrainWindowMemo memo = new_grain_window_memo({4, 64, 63}, PreparedWindowSelector::Shared, prepared);
  const GrainWindowClaim hit = claim_grain_window(memo, spec(400, 0.5f, 0.5f, 3), 400, 10.0);
  EXPECT_TRUE(hit.prepared);
  EXPECT_EQ(hit.id, 0u);
  EXPECT_FALSE(hit.masked);
  // 99 is the last index in the prepared table and 100 the first beyond it, so both sources and
  // the seam between them are read.
  for (std::uint64_t i : {0u, 1u, 99u, 100u, 250u, 398u, 399u}) {
    EXPECT_EQ(grain_window_sample(memo, hit, i, true), grain_window_value(hit.spec, i)) << i;
  }
  // One sample more is a different description. It goes to the ring and gets id 1, which also
  // shows that the prepared hit used none.
  const GrainWindowClaim miss = claim_grain_window(memo, spec(401, 0.5f, 0.5f, 3), 401, 10.0);
  EXPECT_FALSE(miss.prepared);
  EXPECT_EQ(miss.id, 1u);
}

TEST(GrainWindowMemo, CachedValuesEqualTheLawWhenWindowsShareSlots) {
  // A tiny table that two windows keep overwriting: a value from the wrong
  // window must never be returned.
  GrainWindowMemo memo = memo_with(4, 8, 7);
  const GrainWindowClaim a = claim_grain_window(memo, spec(50, 0.5f, 0.5f, 0), 50, 1.0);
  const GrainWindowClaim b = claim_grain_window(memo, spec(50, 0.3f, 0.7f, 2), 50, 1.0);
  ASSERT_TRUE(a.masked);
  ASSERT_NE(a.id, b.id);
  // With mask 7, indices 0, 8, 16 and so on share slot 0, and a and b take turns in each slot. The
  // second round returns to indices whose slots have since been overwritten by later ones.
  for (int round = 0; round < 2; ++round) {
    for (std::uint64_t i = 0; i < 50; ++i) {
      ASSERT_EQ(grain_window_sample(memo, a, i, true), grain_window_value(a.spec, i)) << i;
      ASSERT_EQ(grain_window_sample(memo, b, i, true), grain_window_value(b.spec, i)) << i;
    }
  }
  // Unmasked, indices past the table are computed directly.
  const GrainWindowClaim c = claim_grain_window(memo, spec(300, 0.5f, 0.5f, 3), 300, 1000.0);
  ASSERT_FALSE(c.masked);
  EXPECT_EQ(grain_window_sample(memo, c, 200, true), grain_window_value(c.spec, 200));
  EXPECT_EQ(grain_window_sample(memo, c, 5, true), grain_window_value(c.spec, 5));
  // The key holds the index in its low 32 bits and the id in the high 32. This is the third claim,
  // so id 3 and index 5 give 0x300000005.
  EXPECT_EQ(memo.values[5].key, 5u | (std::uint64_t{c.id} << 32));
}

TEST(GrainWindowMemo, CheckpointCopyKeepsThePreparedWindow) {
  GrainWindowMemo source = memo_with(4, 16, 15);
  const GrainWindowClaim a = claim_grain_window(source, spec(40, 0.5f, 0.5f, 0), 40, 1.0);
  // Fills slot 3, so the key comparison below looks at a written slot.
  grain_window_sample(source, a, 3, true);
  auto prepared = std::make_shared<PreparedGrainWindow>();
  GrainWindowMemo twin = new_grain_window_memo({4, 16, 15}, PreparedWindowSelector::Owned, prepared);
  copy_grain_window_memo(twin, source);
  EXPECT_EQ(twin.next_id, 2u);
  EXPECT_EQ(twin.ring_position, 1u);
  EXPECT_EQ(twin.entries[0].length, 40u);
  EXPECT_EQ(twin.values[3].key, source.values[3].key);
  // The copy brings over the counters, entries and values, but the selector and prepared window
  // remain the twin's own.
  EXPECT_EQ(twin.selector, PreparedWindowSelector::Owned);
  EXPECT_EQ(twin.prepared, prepared);
}

// The short sine stands in for the library's only within its bound; a
// lane past it would let the grain sums' margin pass a wrong float.
TEST(NearHannSine, StaysWithinItsBoundOverTheWholeHalfTurn) {
  constexpr double kPi = 3.141592653589793;
  // Covers both closed ends, the smallest subnormal, and the doubles on either side of the middle.
  std::vector<double> xs{0.0, 0x1p-1074, 1e-300, 1e-10, 0.5 * kPi, std::nextafter(0.5 * kPi, 0.0),
                         std::nextafter(0.5 * kPi, 4.0), std::nextafter(kPi, 0.0), kPi};
  constexpr int kSteps = 400000;
  for (int k = 1; k < kSteps; ++k) xs.push_back(kPi * static_cast<double>(k) / kSteps);
  // The arguments real windows take next to their ends.
  for (std::uint64_t n : {3u, 48u, 4801u, 96001u}) {
    const GrainWindowSpec s = spec(n, 0.5f, 0.5f, 0);
    for (std::uint64_t i : {std::uint64_t{1}, std::uint64_t{2}, n - 3, n - 2}) {
      // For n = 3 the list is 1, 2, 0, 1, and indices 0 and 2 are edges with no sine to recover.
      if (i == 0 || i + 1 >= n) continue;
      const double w = grain_window_value(s, i);
      // A hann value is a squared sine, so this recovers its argument. asin reaches only the first
      // quarter turn; later samples are mirrored to pi - x.
      const double x = std::asin(std::sqrt(w));
      xs.push_back(i < n / 2 ? x : kPi - x);
    }
  }
  double worst = 0.0;
  for (double x : xs) {
    const double near = near_hann_sine(x);
    const double library = std::sin(x);
    // The library's own error (one unit in the last place) is the slack.
    const double bound = (kNearHannSineError + 0x1p-52) * std::fabs(library);
    ASSERT_LE(std::fabs(near - library), bound) << fmt::format("{:a}", x);
    // kPi lies just below pi, so the library sine is not negative for these arguments and can
    // divide without fabs.
    if (library != 0.0) worst = std::max(worst, std::fabs(near - library) / library);
  }
  EXPECT_LT(worst, kNearHannSineError);
}

TEST(NearHannSine, RefusesArgumentsOutsideTheHalfTurn) {
  constexpr double kPi = 3.141592653589793;
  // The first and third values are the closest doubles outside [0, kPi], so the accepted range is
  // pinned exactly at both ends.
  for (double x : {-0x1p-1074, -1.0, std::nextafter(kPi, 4.0), 4.0, std::nan(""), static_cast<double>(INFINITY),
                   -static_cast<double>(INFINITY)}) {
    EXPECT_TRUE(std::isnan(near_hann_sine(x))) << x;
  }
}

class NearHannLaneLevels : public ::testing::TestWithParam<dsp::KernelLevel> {
 protected:
  // A skip raised in SetUp keeps the test body from running on a CPU without this level.
  void SetUp() override { VL_SKIP_UNLESS_CPU_HAS(GetParam()); }
};

// Every lane of a pass gives the scalar argument and near square: both
// sides of the skew, the skew's edges, a position on the skew, samples
// past the window's end (arguments above pi, so NaN) and a NaN skew, in
// counts that fill whole vectors and leave tails.
TEST_P(NearHannLaneLevels, EveryLaneGivesTheScalarForms) {
  constexpr double kPi = 3.141592653589793;
  struct Case {
    std::uint64_t n;
    float skew;
    std::uint64_t i;
  };
  // Index 2400 of a span of 4800 is exactly on skew 0.5. 960 / 4800 is 0.2, but 0.2f is slightly
  // larger, so 960 is just left of the skew and 961 right of it. 150 and 300 are past the end of
  // 101 samples.
  std::vector<Case> cases = {{3, 0.5f, 1},       {4801, 0.5f, 1},    {4801, 0.5f, 2400}, {4801, 0.5f, 2401},
                             {4801, 0.5f, 4799}, {4801, 0.2f, 960},  {4801, 0.2f, 961},  {4801, 0.8f, 4000},
                             {101, 0.0f, 1},     {101, 0.0f, 50},    {101, 1.0f, 99},    {101, 1.0f, 1},
                             {101, 0.25f, 25},   {101, 0.5f, 150},   {101, 0.9f, 300},   {101, NAN, 30},
                             {96001, 0.37f, 3},  {96001, 0.37f, 95998}};
  for (std::uint64_t i = 1; i < 200; i += 7) cases.push_back({201, 0.61f, i});
  // Capping the features lets a newer CPU run the lower levels too.
  const NearHannLanes lanes = select_near_hann_lanes(dsp::cap_cpu_features(dsp::detected_cpu_features(), GetParam()));
  // There are 47 cases, so passes of 2, 3 and 5 leave one or two at the end unread. The passes of
  // 1 and of all 47 cover those.
  for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, cases.size()}) {
    for (std::size_t first = 0; first + count <= cases.size(); first += count) {
      std::vector<double> indices, spans, skews;
      for (std::size_t k = first; k < first + count; ++k) {
        const GrainWindowSpec s = spec(cases[k].n, 0.5f, cases[k].skew, 0);
        indices.push_back(static_cast<double>(cases[k].i));
        spans.push_back(static_cast<double>(s.length - 1));
        // Taken from the spec, so the lanes start from the same skew as the scalar path.
        skews.push_back(s.skew);
      }
      std::vector<double> arguments(count), squares(count);
      lanes(indices.data(), spans.data(), skews.data(), count, arguments.data(), squares.data());
      for (std::size_t k = 0; k < count; ++k) {
        const Case& c = cases[first + k];
        const double argument = grain_window_position(spec(c.n, 0.5f, c.skew, 0), c.i) * kPi;
        const double sine = near_hann_sine(argument);
        const double square = sine * sine;
        const std::string where = fmt::format("n {} skew {} i {} in a pass of {}", c.n, c.skew, c.i, count);
        // NaN payloads may differ between the forms, so NaN is matched by kind. Other results are
        // compared by bits, which also tells -0.0 from 0.0.
        if (std::isnan(argument)) {
          EXPECT_TRUE(std::isnan(arguments[k])) << where;
        } else {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(arguments[k]), std::bit_cast<std::uint64_t>(argument)) << where;
        }
        // Tested apart from the argument: index 150 of 101 samples gives a finite argument of 1.5
        // pi, yet its square is NaN.
        if (std::isnan(square)) {
          EXPECT_TRUE(std::isnan(squares[k])) << where;
        } else {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(squares[k]), std::bit_cast<std::uint64_t>(square)) << where;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, NearHannLaneLevels, ::testing::ValuesIn(dsp::kAllKernelLevels),
                         dsp::testing::level_test_name);

}  // namespace
}  // namespace velloran::synth
