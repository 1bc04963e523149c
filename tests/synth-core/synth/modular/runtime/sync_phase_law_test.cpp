// The sync phase law's split of a sample and the waveform breakpoints.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/runtime/sync_phase_law.hpp"

namespace velloran::synth {
namespace {

// Leading at 0.75 with 12000 Hz at 48000 Hz (a quarter cycle per sample)
// wraps exactly at g = 1; an explicit event sets g instead.
SyncEvent event_at(double g) { return SyncEvent{1, g, 100.0, 4800.0}; }

TEST(SyncPhaseLaw, HardSyncSplitsAtTheEventAndRestartsAtTheTarget) {
  SyncState s = new_sync_state(48000.0f, 0.0, 0.6);
  const SyncStep step = step_sync_phase_law(s, {0.0, 1.0, SyncMode::Hard}, event_at(0.25));
  ASSERT_EQ(step.count, 2);
  EXPECT_EQ(step.segments[0].start, 0.0);
  EXPECT_EQ(step.segments[0].end, 0.25);
  EXPECT_DOUBLE_EQ(step.segments[0].phase, 0.6);
  EXPECT_EQ(step.segments[1].start, 0.25);
  EXPECT_EQ(step.segments[1].end, 1.0);
  EXPECT_EQ(step.segments[1].phase, 0.0);
  EXPECT_DOUBLE_EQ(step.segments[1].rate, 0.1);
  EXPECT_DOUBLE_EQ(precise_phase_fraction(s.following), 0.075);
}

// Half a sample forward takes 0.6 to 0.65, and the other half at the negated rate brings it back
// to 0.6. The target 0.0 has no part in this mode.
TEST(SyncPhaseLaw, ReverseSyncKeepsThePhaseAndNegatesTheRate) {
  SyncState s = new_sync_state(48000.0f, 0.0, 0.6);
  const SyncStep step = step_sync_phase_law(s, {0.0, 1.0, SyncMode::Reverse}, event_at(0.5));
  ASSERT_EQ(step.count, 2);
  EXPECT_DOUBLE_EQ(step.segments[1].phase, 0.65);
  EXPECT_DOUBLE_EQ(step.segments[1].rate, -0.1);
  EXPECT_EQ(step.direction_before, 1);
  EXPECT_EQ(step.direction_after, -1);
  EXPECT_DOUBLE_EQ(precise_phase_fraction(s.following), 0.6);
}

TEST(SyncPhaseLaw, SoftSyncPullsHalfWayAcrossTheWrap) {
  // Q = 0.9, X = 0.1: the distance +0.2 halved lands on 1.0, which is 0.0.
  SyncState s = new_sync_state(48000.0f, 0.0, 0.9);
  // An event at the very start leaves the follower no time to move, so it is still at 0.9 when it
  // is pulled, and the sample still counts two segments.
  SyncEvent e = event_at(0.0);
  const SyncStep step = step_sync_phase_law(s, {0.1, 0.5, SyncMode::Soft}, e);
  ASSERT_EQ(step.count, 2);
  // 0.9 and 0.1 have no exact binary form, so the pulled phase is compared with a tolerance.
  EXPECT_NEAR(step.segments[1].phase, 0.0, 1e-15);
}

struct FreeCase {
  const char* name;
  SyncLaw law;
  SyncEvent event;
};

class UnsplitSamples : public ::testing::TestWithParam<FreeCase> {};

TEST_P(UnsplitSamples, AdvanceTheFollowerForTheWholeSample) {
  // The leading phase starts at 0.9 and moves 9600 / 48000 = 0.2 cycle, so it wraps inside the
  // sample in each row of the table. One segment therefore means that the wrap was passed over as
  // a trigger.
  SyncState s = new_sync_state(48000.0f, 0.9, 0.2);
  const SyncStep step = step_sync_phase_law(s, GetParam().law, GetParam().event);
  EXPECT_EQ(step.count, 1);
  EXPECT_EQ(step.segments[0].start, 0.0);
  EXPECT_EQ(step.segments[0].end, 1.0);
  EXPECT_FALSE(step.trigger_time.has_value());
}

// An event with no first value leaves the leading wrap as the possible trigger, and there the mode
// or the zero strength holds it back. A first value of 0 says that there is an event but it does
// not trigger, and this wins over the wrap. In the last row the time 1.5 lies beyond the sample's
// end at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsplitSamples,
    ::testing::Values(FreeCase{"free_mode_ignores_a_wrap", {0.0, 1.0, SyncMode::Free}, {std::nullopt, 0, 9600, 480}},
                      FreeCase{"soft_with_zero_strength", {0.0, 0.0, SyncMode::Soft}, {std::nullopt, 0, 9600, 480}},
                      FreeCase{"ignored_event_beats_a_wrap", {0.0, 1.0, SyncMode::Hard}, {0, 0.5, 9600, 480}},
                      FreeCase{"event_outside_the_sample", {0.0, 1.0, SyncMode::Hard}, {1, 1.5, 9600, 480}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncPhaseLaw, ALeadingWrapTriggersAtItsWrapTime) {
  SyncState s = new_sync_state(48000.0f, 0.9, 0.2);
  const SyncStep step = step_sync_phase_law(s, {0.0, 1.0, SyncMode::Hard}, {std::nullopt, 0.0, 9600.0, 480.0});
  // Must hold before the optional is read on the next line.
  ASSERT_TRUE(step.trigger_time.has_value());
  EXPECT_NEAR(*step.trigger_time, 0.5, 1e-12);  // 0.1 cycle left at 0.2 cycle per sample
  EXPECT_EQ(step.count, 2);
}

// The state keeps the following phase's fraction between steps; whatever
// moves the phase between them (a reset, a copy from a twin, another
// step's split) must show in the next step's start and in its fraction.
enum class Between { Nothing, SetPhase, CopyTwin, CopyTwinOwnKeep };

struct KeptFractionCase {
  const char* name;
  SyncMode mode;
  Between between;
};

class KeptFollowingFraction : public ::testing::TestWithParam<KeptFractionCase> {};

TEST_P(KeptFollowingFraction, StartsEachStepWhereThePhaseIs) {
  const KeptFractionCase& kc = GetParam();
  SyncState s = new_sync_state(48000.0f, 0.3, 0.2);
  // A twin that took other steps: its own phases and its own kept fraction.
  SyncState twin = new_sync_state(48000.0f, 0.7, 0.55);
  // Three steps at other frequencies move the twin's phases and its kept fraction away from those
  // of s.
  for (int i = 0; i < 3; ++i) step_sync_phase_law(twin, {0.25, 0.5, kc.mode}, {std::nullopt, 0.0, 7000.0, 1234.5});
  for (int i = 0; i < 40; ++i) {
    // The change comes at 2, 7, 12 and so on, while the events split samples 3, 7, 11 and so on.
    // Over 40 steps a change thus falls just before a split step (7 and 27) and also just after
    // one (12 and 32).
    if (i % 5 == 2) {
      switch (kc.between) {
        case Between::Nothing: break;
        // Gives phases from 0.145 at step 2 to 0.495 at step 37, all inside one cycle.
        case Between::SetPhase: set_precise_phase(s.following, 0.125 + 0.01 * i); break;
        case Between::CopyTwin: s = twin; break;
        case Between::CopyTwinOwnKeep: {
          // The phases arrive without the twin's kept fraction.
          const auto kept = s.following_bits;
          const double fraction = s.following_fraction;
          // After this copy the phase is the twin's, but the two lines below put back the bits and
          // fraction that s had kept for its old phase. The next step must not start from that
          // stale fraction.
          s = twin;
          s.following_bits = kept;
          s.following_fraction = fraction;
          break;
        }
      }
    }
    // Worked out from the phase itself before the step, so it does not depend on the kept fraction
    // under test.
    const double start = precise_phase_fraction(s.following);
    // Every fourth sample an event splits it.
    const SyncEvent event = i % 4 == 3 ? SyncEvent{1, 0.375, 5100.0, 977.0} : SyncEvent{0, 0.0, 5100.0, 977.0};
    const SyncStep step = step_sync_phase_law(s, {0.25, 0.5, kc.mode}, event);
    ASSERT_EQ(step.segments[0].phase, start) << i;
    // Three routes must agree exactly after each step: the fraction the step returns, the one
    // worked out from the stored phase, and the one read through following_phase_fraction.
    ASSERT_EQ(step.following_fraction, precise_phase_fraction(s.following)) << i;
    ASSERT_EQ(following_phase_fraction(s), step.following_fraction) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptFollowingFraction,
                         ::testing::Values(KeptFractionCase{"free_steps", SyncMode::Free, Between::Nothing},
                                           KeptFractionCase{"hard_splits", SyncMode::Hard, Between::Nothing},
                                           KeptFractionCase{"soft_splits", SyncMode::Soft, Between::Nothing},
                                           KeptFractionCase{"reverse_after_resets", SyncMode::Reverse, Between::SetPhase},
                                           KeptFractionCase{"hard_after_resets", SyncMode::Hard, Between::SetPhase},
                                           KeptFractionCase{"soft_copied_from_a_twin", SyncMode::Soft, Between::CopyTwin},
                                           KeptFractionCase{"free_phases_copied_alone", SyncMode::Free,
                                                            Between::CopyTwinOwnKeep}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyncPhaseLaw, FrequenciesAreLimitedAndNaNIsConcertPitch) {
  SyncState s = new_sync_state(48000.0f, 0.0, 0.0);
  // The NaN leading frequency becomes 440 Hz, and the follower's 30000 Hz is cut to 21600 Hz,
  // which is 0.45 of this sample rate.
  const SyncStep step = step_sync_phase_law(s, {}, {std::nullopt, 0.0, NAN, 30000.0});
  EXPECT_DOUBLE_EQ(step.segments[0].rate, 21600.0 / 48000.0);
  EXPECT_DOUBLE_EQ(step.leading.new_fraction, 440.0 / 48000.0);
}

TEST(SyncBreakpoints, PulseSplitsWhereItsPhaseCrossesTheWidth) {
  // The segment runs from 0 to 1 with phase 0.2 and rate 0.5, so the phase meets the width 0.3 at
  // (0.3 - 0.2) / 0.5 = 0.2. It ends at 0.7 without a wrap. The list includes both segment ends,
  // hence three times.
  const SyncBreakpoints b = list_sync_breakpoints({0.0, 1.0, 0.2, 0.5}, Waveform::Pulse, 0.3, 0.2);
  ASSERT_EQ(b.count, 3);
  EXPECT_EQ(b.times[0], 0.0);
  EXPECT_DOUBLE_EQ(b.times[1], 0.2);
  EXPECT_EQ(b.times[2], 1.0);
}

TEST(SyncBreakpoints, SawOnlyBreaksAtTheWrapAndZeroRateNever) {
  // From 0.8 at rate 0.5 the phase reaches 1 at 0.2 / 0.5 = 0.4; the width argument adds no
  // breakpoint for a saw.
  const SyncBreakpoints saw = list_sync_breakpoints({0.0, 1.0, 0.8, 0.5}, Waveform::Saw, 0.3, 0.8);
  ASSERT_EQ(saw.count, 3);
  EXPECT_DOUBLE_EQ(saw.times[1], 0.4);
  const SyncBreakpoints tri = list_sync_breakpoints({0.0, 1.0, 0.8, 0.5}, Waveform::Triangle, 0.3, 0.8);
  ASSERT_EQ(tri.count, 3);  // 1 at t = 0.4; 0.5 and 1.5 lie outside
  EXPECT_DOUBLE_EQ(tri.times[1], 0.4);
  // The phase sits exactly on the width and does not move, so a crossing time would be 0 / 0. Only
  // the segment's ends, 0.25 and 0.75, remain.
  const SyncBreakpoints still = list_sync_breakpoints({0.25, 0.75, 0.3, 0.0}, Waveform::Pulse, 0.3, 0.3);
  EXPECT_EQ(still.count, 2);
}

}  // namespace
}  // namespace velloran::synth
