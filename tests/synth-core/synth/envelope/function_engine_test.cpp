// Multi-segment function engine: exact segment ends, hold, loop, release
// jumps, blocked zero-time loops, reset and hold inputs, live edits of the
// time multiplier and segments, and an allocation-free step.

#include "synth-core/synth/envelope/function_engine.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr std::uint32_t kGate = kFunctionGateBit;

// The fixed rate of 48000 Hz makes 1 ms equal to 48 samples, so the counts in the tests below
// follow from the segment times. By default the function is not gated.
FunctionState make(std::vector<FunctionSegment> segments, FunctionSpec spec = {}, bool gated = false) {
  return new_segment_function(segments, spec, gated, 48000.0f);
}

// Steps until `done` holds (at most `limit` samples); returns the count.
template <class Done>
std::uint64_t steps_until(FunctionState& s, std::uint32_t bits, Done done, std::uint64_t limit = 10'000'000) {
  // n starts at 1 so that the result includes the step on which the condition holds. The result 0
  // is therefore free to mean that the limit was reached first.
  for (std::uint64_t n = 1; n <= limit; ++n) {
    if (done(step_segment_function(s, bits))) return n;
  }
  return 0;
}

TEST(FunctionEngine, OneSegmentLandsExactlyOnItsTarget) {
  FunctionSpec spec;
  spec.initial_value = -0.5f;
  FunctionState s = make({{10.0f, 1.0f, 0.0f}}, spec);
  std::vector<FunctionStep> out;
  for (int i = 0; i < 480; ++i) out.push_back(step_segment_function(s, kGate));
  // The ramp climbs 1.5 in 480 steps, so the first sample is -0.5 + 0.003125 = -0.496875. The last
  // sample is left out because it must equal the target exactly and carries the end flags.
  for (int i = 0; i < 479; ++i) {
    ASSERT_NEAR(out[i].value, -0.5 + 1.5 * (i + 1) / 480.0, 1e-12) << i;
    ASSERT_FALSE(out[i].complete);
    ASSERT_TRUE(out[i].active_segment);
  }
  const FunctionStep& last = out.back();
  EXPECT_EQ(last.value, 1.0);
  EXPECT_TRUE(last.segment_end);
  EXPECT_TRUE(last.complete);
  EXPECT_FALSE(last.active);
  EXPECT_FALSE(last.active_segment);  // the node's segment output is 0
  EXPECT_EQ(last.fraction, 1.0);
  // Complete keeps the endpoint.
  EXPECT_EQ(step_segment_function(s, kGate).value, 1.0);
}

TEST(FunctionEngine, ZeroTimeLoopIsBlockedWithinTheFirstSample) {
  // Segments 0 and 1 form the loop and both take no time, so following them would go round forever
  // inside one sample. The step has to notice this, report the blocked loop and return. Segment 2
  // lies behind the loop and is not reached.
  FunctionSpec spec;
  spec.loop_first = 0;
  spec.loop_last = 1;
  spec.loop_mode = 1;
  FunctionState s = make({{0.0f, 0.5f, 0.0f}, {0.0f, -0.5f, 0.0f}, {10.0f, 1.0f, 0.0f}}, spec);
  const FunctionStep first = step_segment_function(s, kGate);
  EXPECT_TRUE(first.blocked_loop);
  EXPECT_TRUE(first.active);
  EXPECT_EQ(first.fraction, 0.0);
  EXPECT_TRUE(first.cycle);
  // A duration edit resumes it.
  EXPECT_TRUE(refresh_function_segment(s, 1, {5.0f, -0.5f, 0.0f}));
  const FunctionStep resumed = step_segment_function(s, kGate);
  EXPECT_FALSE(resumed.blocked_loop);
  EXPECT_EQ(s.phase, FunctionPhase::Running);
}

// The first segment is 4800 samples long and is edited after 2400. Doubling the multiplier makes
// it 9600 counted from its own start, so 7200 more steps are needed. The curvature of 2 makes sure
// this also holds for a bent ramp.
TEST(FunctionEngine, DoubledTimeMultiplierHalfwayEndsTheSegmentAtTwiceItsLength) {
  FunctionState s = make({{100.0f, 1.0f, 2.0f}, {100.0f, 0.0f, 0.0f}});
  for (int i = 0; i < 2400; ++i) step_segment_function(s, kGate);
  FunctionSpec spec = s.spec;
  spec.time_multiplier = 2.0f;
  EXPECT_TRUE(refresh_function_spec(s, spec));
  const std::uint64_t more = steps_until(s, kGate, [](const FunctionStep& r) { return r.segment_end; });
  EXPECT_EQ(2400 + more, 9600u);
  EXPECT_EQ(s.segments[0].target, 1.0f);
  // The step that ends segment 0 has already moved on to segment 1, so the ramp's start shows the
  // level at which segment 0 finished.
  EXPECT_EQ(s.index, 1);
  EXPECT_EQ(s.ramp.start, 1.0);  // landed exactly on the target
}

TEST(FunctionEngine, LoweredMultiplierPastTheEndFinishesAtTheNextSample) {
  FunctionState s = make({{100.0f, 0.8f, 0.0f}, {100.0f, 0.0f, 0.0f}});
  for (int i = 0; i < 3000; ++i) step_segment_function(s, kGate);
  FunctionSpec spec = s.spec;
  // Half of 4800 samples is 2400, which is less than the 3000 already played. The segment is
  // overdue and must end on the next step, without running backwards or waiting.
  spec.time_multiplier = 0.5f;
  refresh_function_spec(s, spec);
  const FunctionStep next = step_segment_function(s, kGate);
  // One step both reports the end of segment 0 and already belongs to segment 1.
  EXPECT_TRUE(next.segment_end);
  EXPECT_EQ(next.segment, 1);
  // The new segment took its first step from exactly 0.8.
  EXPECT_EQ(s.ramp.start, 0.8f);
}

TEST(FunctionEngine, HoldsAtTheEndOfTheHoldSegmentUntilTheGateFalls) {
  FunctionSpec spec;
  spec.hold_enabled = true;  // the hold control 2
  spec.hold_segment = 1;
  FunctionState s = make({{1.0f, 1.0f, 0.0f}, {1.0f, 0.25f, 0.0f}, {1.0f, 0.0f, 0.0f}}, spec);
  // The first two segments take only 96 samples, so after 500 the function has been holding for a
  // long time.
  for (int i = 0; i < 500; ++i) step_segment_function(s, kGate);
  const FunctionStep held = step_segment_function(s, kGate);
  EXPECT_EQ(s.phase, FunctionPhase::Holding);
  EXPECT_EQ(held.value, 0.25);
  EXPECT_EQ(held.fraction, 1.0);
  EXPECT_TRUE(held.active);
  // The low gate lets go of the hold in the same sample, and the step already reports segment 2.
  const FunctionStep released = step_segment_function(s, 0);
  EXPECT_EQ(s.phase, FunctionPhase::Running);
  EXPECT_EQ(released.segment, 2);
}

TEST(FunctionEngine, GatedReleaseJumpsFromTheCurrentValue) {
  FunctionSpec spec;
  spec.release_segment = 2;
  FunctionState s = make({{10.0f, 1.0f, 0.0f}, {10.0f, -1.0f, 0.0f}, {10.0f, 0.0f, 0.0f}}, spec, true);
  // 240 of 480 samples bring the first segment to about 0.5 on its way to 1.
  for (int i = 0; i < 240; ++i) step_segment_function(s, kGate);
  const double level = s.value;
  ASSERT_NEAR(level, 0.5, 1e-9);
  const FunctionStep r = step_segment_function(s, 0);
  EXPECT_EQ(r.segment, 2);
  // The release skips segment 1 and starts segment 2 from the level reached so far, not from the
  // target of a segment that never finished. The first step goes 1/480 of the way to 0, from 0.5
  // to about 0.49896.
  EXPECT_EQ(s.ramp.start, level);
  EXPECT_NEAR(r.value, level * (1.0 - 1.0 / 480.0), 1e-12);
}

TEST(FunctionEngine, ReleaseIntoTheCountCompletesKeepingTheValue) {
  FunctionSpec spec;
  // There are two segments, so 2 is the count itself and names no segment. A release then
  // completes at once and keeps the level it had, about 100 / 480 = 0.208.
  spec.release_segment = 2;
  FunctionState s = make({{10.0f, 1.0f, 0.0f}, {10.0f, -1.0f, 0.0f}}, spec, true);
  for (int i = 0; i < 100; ++i) step_segment_function(s, kGate);
  const double level = s.value;
  const FunctionStep r = step_segment_function(s, 0);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.value, level);
}

TEST(FunctionEngine, OneShotLoopAlwaysOutlivesTheGate) {
  FunctionSpec spec;
  spec.loop_first = 0;
  spec.loop_last = 1;
  spec.loop_mode = 2;
  FunctionState s = make({{1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}, spec, false);
  // The gate is high for this one sample only; the 1000 steps that follow run with it low.
  step_segment_function(s, kGate);
  int cycles = 0;
  for (int i = 0; i < 1000; ++i) cycles += step_segment_function(s, 0).cycle ? 1 : 0;
  EXPECT_EQ(s.phase, FunctionPhase::Running);
  // One trip round the loop is 96 samples, so 1000 steps hold ten trips. The bound of 9 leaves
  // room for how the first and last are counted.
  EXPECT_GE(cycles, 9);
}

TEST(FunctionEngine, ResetEdgeReturnsToTheInitialValueAndWaits) {
  FunctionSpec spec;
  spec.initial_value = 0.125f;
  FunctionState s = make({{10.0f, 1.0f, 0.0f}}, spec);
  for (int i = 0; i < 100; ++i) step_segment_function(s, kGate);
  const FunctionStep r = step_segment_function(s, kGate | kFunctionResetBit);
  EXPECT_EQ(r.value, 0.125);
  EXPECT_FALSE(r.active_segment);
  EXPECT_FALSE(r.active);
  // Held reset and held gate: nothing happens until a new start.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(step_segment_function(s, kGate | kFunctionResetBit).value, 0.125);
  // The reset has ended but the gate was high throughout, so there is no rising edge and the
  // function keeps waiting. It takes a low sample and then a high one to start it.
  EXPECT_EQ(step_segment_function(s, kGate).value, 0.125);
  step_segment_function(s, 0);
  EXPECT_GT(step_segment_function(s, kGate).value, 0.125);
}

TEST(FunctionEngine, HoldInputStopsTimeButSeesTheGate) {
  FunctionState s = make({{10.0f, 1.0f, 0.0f}, {10.0f, 0.0f, 0.0f}}, {}, true);
  for (int i = 0; i < 100; ++i) step_segment_function(s, kGate);
  const double level = s.value;
  const std::uint64_t elapsed = s.elapsed;
  for (int i = 0; i < 50; ++i) step_segment_function(s, kGate | kFunctionHoldBit);
  EXPECT_EQ(s.value, level);
  // Elapsed is compared as well as the value, so time spent under the hold input cannot make the
  // segment end early later on.
  EXPECT_EQ(s.elapsed, elapsed);
  // The gate falls while the hold input is still high. The release has to be noted at this sample,
  // since the edge would be gone by the time the hold ends.
  step_segment_function(s, kFunctionHoldBit);
  EXPECT_TRUE(s.released);
}

struct SanitiseCase {
  std::string name;
  FunctionSpec raw;
  std::size_t count;
  FunctionSpec expected;
};

class FunctionSpecSanitise : public ::testing::TestWithParam<SanitiseCase> {};

// Loop bounds are limited to the last index, 3 for four segments, but the release segment may
// equal the count, 4, which stands for completing on release. A hold segment past the end is not
// moved: its index stays 4 and holding is switched off.
TEST_P(FunctionSpecSanitise, ClampsToTheSegments) {
  const FunctionSpec got = sanitize_function_spec(GetParam().raw, GetParam().count);
  EXPECT_TRUE(same_function_spec(got, GetParam().expected));
  EXPECT_EQ(got.hold_enabled, GetParam().expected.hold_enabled);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, FunctionSpecSanitise,
    ::testing::Values(
        SanitiseCase{"NonFinite", {kNaN, kNaN, 0, 0, 0, 0, false, 0, true}, 4, {0.0f, 1.0f, 0, 0, 0, 0, false, 0, true}},
        SanitiseCase{"Ranges", {2e6f, 5000.0f, 9, 9, 9, 7, true, 3, false}, 4,
                     {1e6f, 1000.0f, 3, 3, 4, 2, true, 3, false}},
        SanitiseCase{"HoldBeyondSegments", {0.0f, 0.0001f, 0, 0, 0, 1, true, 4, true}, 4,
                     {0.0f, 0.001f, 0, 0, 0, 1, false, 4, true}}),
    [](const auto& info) { return info.param.name; });

TEST(FunctionEngine, SegmentSettingsAreSanitisedAndLengthsSaturate) {
  // A NaN time takes the default of 100 ms, while the finite target and curvature move to their
  // limits of 1e6 and -8.
  const FunctionSegment s = sanitize_function_segment(FunctionSegment{kNaN, 3e6f, -20.0f});
  EXPECT_EQ(s, (FunctionSegment{100.0f, 1e6f, -8.0f}));
  EXPECT_EQ(function_segment_length(1.0f, 0.0f, 48000.0), 0u);
  // Any positive time takes at least one sample, even the 0.000008 of a sample asked for here.
  // Only a zero product or a NaN gives a length of 0.
  EXPECT_EQ(function_segment_length(0.001f, 0.001f, 8000.0), 1u);
  EXPECT_EQ(function_segment_length(1.0f, 10.0f, 48000.0), 480u);
  EXPECT_EQ(function_segment_length(kNaN, 10.0f, 48000.0), 0u);
  // The product is far beyond the range of a 64-bit integer, so it must be held at the maximum
  // before the conversion, which would be undefined for such a value.
  EXPECT_EQ(function_segment_length(3e38f, 3e38f, 1536000.0), std::numeric_limits<std::uint64_t>::max());
}

TEST(FunctionEngine, CheckpointCopyRunsOnIdentically) {
  FunctionState s = make({{3.0f, 1.0f, 4.0f}, {7.0f, -1.0f, -2.0f}});
  for (int i = 0; i < 200; ++i) step_segment_function(s, kGate);
  // The twin has the same number of segments but other times, targets and curvatures, so it can
  // match only if the copy carries the segments and the running ramp across.
  FunctionState twin = make({{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}});
  copy_segment_function_state(twin, s);
  // The segments take 144 + 336 = 480 samples and the copy is made at 200, so the 500 steps cover
  // the rest of the second segment, its end and the completed state.
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(step_segment_function(twin, kGate).value, step_segment_function(s, kGate).value);
  }
}

TEST(FunctionEngine, StepsWithoutAllocating) {
  std::vector<FunctionSegment> segments(64, FunctionSegment{1.0f, 0.5f, 1.0f});
  for (std::size_t i = 0; i < segments.size(); ++i) segments[i].target = (i % 2) ? -0.5f : 0.5f;
  FunctionSpec spec;
  spec.loop_first = 3;
  spec.loop_last = 60;
  spec.loop_mode = 1;
  FunctionState s = new_segment_function(segments, spec, true, 48000.0f);
  // The segments and the state are allocated before the scope opens; from here on, edits and steps
  // together must allocate nothing.
  test::AllocationScope scope;
  double sum = 0.0;
  for (int i = 0; i < 20000; ++i) {
    spec.time_multiplier = 1.0f + static_cast<float>(i % 7) * 0.1f;
    refresh_function_spec(s, spec);
    // The edits visit all 64 segments in turn, so they hit the running segment as well as waiting
    // ones, and the times vary between 1 and 3 ms. The multiplier changes on each sample at the
    // same time.
    refresh_function_segment(s, static_cast<std::size_t>(i % 64), {1.0f + static_cast<float>(i % 3), 0.5f, 1.0f});
    sum += step_segment_function(s, (i / 5000) % 2 ? 0 : kGate).value;
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

// The binary64 engine: the same laws with binary64 settings and the precise ramp.
TEST(FunctionEngine64, OneSegmentLandsExactlyAndRampsPrecisely) {
  FunctionSpec64 spec;
  spec.initial_value = -0.5;
  const std::vector<FunctionSegment64> segments = {{10.0, 1.0, 0.0}};
  FunctionState64 s = new_segment_function(segments, spec, false, 48000.0f);
  std::vector<FunctionStep> out;
  for (int i = 0; i < 480; ++i) out.push_back(step_segment_function(s, kGate));
  for (int i = 0; i < 479; ++i) {
    // -0.5 + 1.5 j / 480 rounded once: the straight precise ramp is exact to the last bit.
    ASSERT_NEAR(out[i].value, -0.5 + 1.5 * (i + 1) / 480.0, 2e-16) << i;
  }
  EXPECT_EQ(out.back().value, 1.0);
  EXPECT_TRUE(out.back().complete);
  EXPECT_TRUE(out.back().segment_end);
}

TEST(FunctionEngine64, DoubledTimeMultiplierHalfwayEndsAtTwiceTheLength) {
  const std::vector<FunctionSegment64> segments = {{100.0, 1.0, 3.0}, {100.0, 0.0, 0.0}};
  FunctionState64 s = new_segment_function(segments, FunctionSpec64{}, false, 48000.0f);
  for (int i = 0; i < 2400; ++i) step_segment_function(s, kGate);
  FunctionSpec64 spec = s.spec;
  spec.time_multiplier = 2.0;
  EXPECT_TRUE(refresh_function_spec(s, spec));
  double previous = s.value;
  std::uint64_t more = 0;
  // Counts by hand so that each sample can be checked on the way: after the edit the curved ramp
  // may never step back or pass its target of 1. Starting previous at the level before the edit
  // includes the edit itself in that check.
  for (;;) {
    const FunctionStep r = step_segment_function(s, kGate);
    ++more;
    if (r.segment_end) break;
    ASSERT_GE(r.value, previous);
    ASSERT_LE(r.value, 1.0);
    previous = r.value;
  }
  EXPECT_EQ(2400 + more, 9600u);
  // The step that ended segment 0 has already set up the next ramp, which must start from exactly
  // 1.
  EXPECT_EQ(s.ramp.start, 1.0);
}

TEST(FunctionEngine64, ZeroTimeLoopIsBlockedAndAReleaseInGatedModeLeavesIt) {
  FunctionSpec64 spec;
  spec.loop_first = 0;
  spec.loop_last = 1;
  spec.loop_mode = 1;
  spec.release_segment = 2;
  const std::vector<FunctionSegment64> segments = {{0.0, 0.5, 0.0}, {0.0, -0.5, 0.0}, {10.0, 1.0, 0.0}};
  FunctionState64 s = new_segment_function(segments, spec, true, 48000.0f);
  EXPECT_TRUE(step_segment_function(s, kGate).blocked_loop);
  // A blocked loop still listens to the gate. In gated mode its fall jumps to segment 2, which has
  // a real length, so the function runs again without any edit.
  const FunctionStep r = step_segment_function(s, 0);
  EXPECT_FALSE(r.blocked_loop);
  EXPECT_EQ(r.segment, 2);
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// Segment edits: an index past the count changes nothing; stored values
// are sanitised; the running segment is restarted only when it changed.
TEST(FunctionSegmentEdit, IndexPastTheCountIsNoEdit) {
  const std::vector<FunctionSegment> segments = {{10, 1, 0}, {20, 0, 0}, {30, 0.5f, 0}};
  FunctionState s = new_segment_function(segments, {}, false, 48000.0f);
  start_segment_function(s);
  // One step makes the elapsed count and the phase differ from a fresh start, so an edit that
  // restarted the running segment would show in the comparisons below.
  step_segment_function(s, kFunctionGateBit);
  const FunctionState before = s;
  EXPECT_FALSE(refresh_function_segment(s, 5, {1, 1, 1}));
  // With three segments, 3 is the first index past the end and the one an off-by-one check would
  // let through.
  EXPECT_FALSE(refresh_function_segment(s, 3, {1, 1, 1}));
  EXPECT_EQ(s.segments, before.segments);
  EXPECT_EQ(s.elapsed, before.elapsed);
  EXPECT_EQ(s.phase, before.phase);

  const std::vector<FunctionSegment64> wide = {{10, 1, 0}, {20, 0, 0}, {30, 0.5, 0}};
  FunctionState64 w = new_segment_function(wide, {}, false, 48000.0f);
  EXPECT_FALSE(refresh_function_segment(w, 5, {1, 1, 1}));
  EXPECT_EQ(w.segments[0], wide[0]);
}

TEST(FunctionSegmentEdit, NaNTimeStoresOneHundredMilliseconds) {
  FunctionState s = new_segment_function(std::vector<FunctionSegment>{{10, 1, 0}, {20, 0, 0}}, {}, false, 48000.0f);
  // Only the time is replaced by its default; the target given in the same edit is still stored.
  EXPECT_TRUE(refresh_function_segment(s, 1, {std::numeric_limits<float>::quiet_NaN(), 0.25f, 0}));
  EXPECT_EQ(s.segments[1].duration_ms, 100.0f);
  EXPECT_EQ(s.segments[1].target, 0.25f);
  FunctionState64 w =
      new_segment_function(std::vector<FunctionSegment64>{{10, 1, 0}, {20, 0, 0}}, {}, false, 48000.0f);
  EXPECT_TRUE(refresh_function_segment(w, 0, {std::numeric_limits<double>::quiet_NaN(), 0.25, 0}));
  EXPECT_EQ(w.segments[0].duration_ms, 100.0);
  // The same values again are accepted and change nothing.
  const FunctionState64 before = w;
  // 100 ms is what the NaN was stored as, so this edit equals the stored segment. It returns true
  // even though nothing changes, so the result says that the index was valid and not that a value
  // differed.
  EXPECT_TRUE(refresh_function_segment(w, 0, {100.0, 0.25, 0}));
  EXPECT_EQ(w.segments[0], before.segments[0]);
  EXPECT_EQ(w.elapsed, before.elapsed);
}

}  // namespace
}  // namespace velloran::synth
