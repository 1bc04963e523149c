/*
 * Steps the sample reader and player by hand and compares the cursors and audio they return with
 * frame numbers worked out in advance. The SampleRead cases settle how a position and a rate
 * become a level, a blend and an edge-handled position, and the SamplePlayer cases then use those
 * reads as their expected output. A player keeps its cursor, gate history and finished flag in
 * SamplePlayerState, so the number and order of earlier steps decides what a later assertion sees.
 * A step returns the cursor it started from and leaves the next one in the state.
 */
#include "synth-core/synth/sample/sample_player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth-core/synth/sample/sample_read.hpp"

namespace velloran::synth {
namespace {

// The channels hold waves of different speeds, so swapped channels would not compare equal, and
// values change with the index, which shows which frame was read. Both preparation results are
// unwrapped with value(), so frames and rate must be above zero.
std::shared_ptr<const PreparedSample> ramp_sample(std::size_t frames, SampleEdge edge = SampleEdge::Clamp,
                                                  std::uint32_t rate = 48000) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    right[i] = static_cast<float>(std::cos(0.013 * static_cast<double>(i)));
  }
  auto source = prepare_sample_channels(std::move(left), std::move(right), rate).value();
  return validate_sample_source(std::move(source), edge, SampleReduction::OrderedF64).value();
}

TEST(SampleRead, LevelChoiceAndBlend) {
  const auto s = ramp_sample(1000);
  // A position between two frames makes the read interpolate, so the comparisons cover more than a
  // stored value coming back unchanged.
  const double p = 333.25;
  // Below 1 the source is read at full band.
  EXPECT_EQ(read_prepared_sample(*s, p, 0.5), read_prepared_level(*s, 0, p, 0.5));
  // Rate 1.5 between the source (ratio 1) and level 1 (ratio 2): half of each.
  const dsp::SincPair a = read_prepared_level(*s, 0, p, 1.5);
  // The blend weight is linear in the ratio: (1.5 - 1) / (2 - 1) = 0.5. Both levels take the same
  // position in source frames, and each converts it to its own scale.
  const dsp::SincPair b = read_prepared_level(*s, 1, p, 1.5);
  const dsp::SincPair mixed = read_prepared_sample(*s, p, 1.5);
  // The expected value repeats the blend in double and narrows once at the end; only the same
  // arithmetic allows an exact comparison.
  EXPECT_EQ(mixed.left, static_cast<float>(static_cast<double>(b.left) * 0.5 + static_cast<double>(a.left) * 0.5));
  EXPECT_EQ(mixed.right, static_cast<float>(static_cast<double>(b.right) * 0.5 + static_cast<double>(a.right) * 0.5));
  // Far above the coarsest ratio only the coarsest level is read, at ratio 2.
  const std::size_t last = s->levels.size();
  // Index 0 is the source, so levels[i] is level i + 1 and the vector's size is the index of the
  // coarsest level. For 1000 frames that is level 10 with one frame and ratio 1000. The rate is
  // 100 times that, yet the bandwidth ratio stops at 2.
  EXPECT_EQ(read_prepared_sample(*s, p, 1e5), read_prepared_level(*s, last, p, 1e5));
  EXPECT_EQ(describe_prepared_sample_level(*s, last, p, 1e5).bandwidth_ratio, 2.0);
  // A negative rate reads as its magnitude, a NaN rate as 0.
  EXPECT_EQ(read_prepared_sample(*s, p, -1.5), mixed);
  EXPECT_EQ(read_prepared_sample(*s, p, NAN), read_prepared_level(*s, 0, p, 0.0));
}

TEST(SampleRead, PositionsPerLevelAndEdge) {
  const auto clamp = ramp_sample(1000);
  // Level 4 holds 63 frames: position 500 reads at 500 / (1000 / 63).
  EXPECT_DOUBLE_EQ(describe_prepared_sample_level(*clamp, 4, 500.0, 8.0).position, 500.0 / (1000.0 / 63.0));
  // Clamp holds a position between 0 and the last frame, 999. NaN has no nearest frame and goes to
  // 0.
  EXPECT_EQ(describe_prepared_sample_level(*clamp, 0, -5.0, 1.0).position, 0.0);
  EXPECT_EQ(describe_prepared_sample_level(*clamp, 0, 5000.0, 1.0).position, 999.0);
  EXPECT_EQ(describe_prepared_sample_level(*clamp, 0, NAN, 1.0).position, 0.0);
  const auto periodic = ramp_sample(1000, SampleEdge::Periodic);
  // Periodic wraps by the frame count in both directions: -5 + 1000 = 995 and 2500 - 2 * 1000 =
  // 500.
  EXPECT_EQ(describe_prepared_sample_level(*periodic, 0, -5.0, 1.0).position, 995.0);
  EXPECT_EQ(describe_prepared_sample_level(*periodic, 0, 2500.0, 1.0).position, 500.0);
}

TEST(SampleRead, OneFrameSourceReadsThatFrame) {
  auto source = prepare_sample_channels({0.25f}, {-0.5f}, 44100).value();
  const auto s = validate_sample_source(std::move(source), SampleEdge::Clamp, SampleReduction::OrderedF64).value();
  // One frame cannot be halved, so there are no coarser levels and even rate 7 has to read the
  // source.
  ASSERT_TRUE(s->levels.empty());
  for (const double rate : {0.0, 1.0, 7.0}) {
    const dsp::SincPair v = read_prepared_sample(*s, 0.0, rate);
    EXPECT_NEAR(v.left, 0.25f, 1e-6f);
    EXPECT_NEAR(v.right, -0.5f, 1e-6f);
  }
}

// Mode 0 plays once, 1 loops forward and 2 runs back and forth. Start and end are fractions of the
// sample and the end is exclusive: 0 to 0.4 of 100 frames is frames 0..39.
SamplePlayerSettings settings_with(std::uint8_t mode, float start = 0.0f, float end = 1.0f) {
  SamplePlayerSettings s;
  s.loop_mode = mode;
  s.region_start = start;
  s.region_end = end;
  return s;
}

TEST(SamplePlayer, IdleUntilTheFirstLaunch) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  EXPECT_EQ(p.region_end, 100u);
  // The two flags are the gate and the trigger. With neither raised nothing launches, so the step
  // is silent and started stays false.
  const SamplePlayerStep s = step_sample_player(p, settings_with(0), false, false, 1.0, 0.0f);
  EXPECT_EQ(s.left, 0.0f);
  EXPECT_FALSE(p.started);
}

TEST(SamplePlayer, ReverseOneShotStartsAtTheLastFrameAndFinishes) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  const SamplePlayerSettings s = settings_with(0);
  // A negative rate launches from the end of the region, 100 - 1 = 99; from frame 0 it would leave
  // the region after one step.
  const SamplePlayerStep first = step_sample_player(p, s, true, false, -1.0, 0.0f);
  EXPECT_EQ(first.cursor, 99.0);
  EXPECT_EQ(first.left, read_prepared_sample(*p.sample, 99.0, -1.0).left);
  std::size_t steps = 1;
  // The cap of 1000 ends the loop even if the player never finishes. The gate stays high
  // throughout, so no new rise can relaunch it.
  while (!p.finished && steps < 1000) {
    step_sample_player(p, s, true, false, -1.0, 0.0f);
    ++steps;
  }
  // Frames 99 down to 0 play; leaving frame 0 finishes.
  EXPECT_EQ(steps, 100u);
  const SamplePlayerStep after = step_sample_player(p, s, true, false, -1.0, 0.0f);
  EXPECT_TRUE(after.finished);
  EXPECT_EQ(after.left, 0.0f);
}

TEST(SamplePlayer, RateRatioScalesTheStep) {
  SamplePlayerState p = new_sample_player(ramp_sample(1000, SampleEdge::Clamp, 24000), 48000.0f);
  EXPECT_EQ(p.rate_ratio, 0.5);
  const SamplePlayerSettings s = settings_with(0);
  // The launching step returns the start cursor, so the scaled move of 1.0 * 0.5 first shows in
  // the step after it.
  step_sample_player(p, s, true, false, 1.0, 0.0f);
  EXPECT_EQ(step_sample_player(p, s, true, false, 1.0, 0.0f).cursor, 0.5);
  // A non-finite engine rate runs at 48000, a low one at 8000.
  EXPECT_EQ(new_sample_player(ramp_sample(10), NAN).rate_ratio, 1.0);
  EXPECT_EQ(new_sample_player(ramp_sample(10), 100.0f).rate_ratio, 6.0);
}

TEST(SamplePlayer, ForwardLoopOverlapIsAtMostHalfTheRegion) {
  SamplePlayerState p = new_sample_player(ramp_sample(80), 48000.0f);
  SamplePlayerSettings s = settings_with(1, 0.0f, 0.125f);  // frames 0..9
  // 2000 ms is 96000 frames at 48000, far more than the ten-frame region, so the cap of 10 / 2 = 5
  // applies. Wrapping to frame 5 skips frames 0..4, which were already faded in during the
  // overlap.
  s.overlap_ms = 2000.0f;
  // o = 5: the loop runs 0..9 then wraps to start + o.
  std::vector<double> cursors;
  for (int i = 0; i < 14; ++i) cursors.push_back(step_sample_player(p, s, true, false, 1.0, 0.0f).cursor);
  const std::vector<double> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 6, 7, 8};
  EXPECT_EQ(cursors, expected);
}

TEST(SamplePlayer, ForwardLoopCrossFadesIntoTheLoopStart) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  SamplePlayerSettings s = settings_with(1, 0.0f, 0.4f);  // frames 0..39
  s.overlap_ms = 0.25f;                                   // 12 frames
  s.overlap_curve = 0.0f;                                 // linear
  // These steps use cursors 0..33, so the next returns 34. The overlap covers the last 12 frames
  // of the region, 28..39, which puts frame 34 six frames into it.
  for (int i = 0; i < 34; ++i) step_sample_player(p, s, true, false, 1.0, 0.0f);
  const SamplePlayerStep at34 = step_sample_player(p, s, true, false, 1.0, 0.0f);
  ASSERT_EQ(at34.cursor, 34.0);
  // Progress 6 of 12: half of frame 34 and half of frame 6.
  const float a = read_prepared_sample(*p.sample, 34.0, 1.0).left;
  const float b = read_prepared_sample(*p.sample, 6.0, 1.0).left;
  EXPECT_EQ(at34.left, static_cast<float>(static_cast<double>(b) * 0.5 + static_cast<double>(a) * 0.5));
  // Before the overlap the loop end plays alone.
  SamplePlayerState q = new_sample_player(p.sample, 48000.0f);
  // The overlap begins at 40 - 12 = 28, so frame 20 is still outside it. The new player shares the
  // sample but has its own cursor.
  for (int i = 0; i < 20; ++i) step_sample_player(q, s, true, false, 1.0, 0.0f);
  EXPECT_EQ(step_sample_player(q, s, true, false, 1.0, 0.0f).left, read_prepared_sample(*p.sample, 20.0, 1.0).left);
}

TEST(SamplePlayer, PingPongOnOneFrameStaysThere) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  // An end below the start leaves a region of one frame, at 0.5 * 100 = 50. The span is then 0,
  // and folding a phase by a zero period would give NaN, which never equals 50.
  const SamplePlayerSettings s = settings_with(2, 0.5f, 0.2f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step_sample_player(p, s, true, false, 1.7, 0.0f).cursor, 50.0);
}

TEST(SamplePlayer, PingPongTurnsAtBothEnds) {
  SamplePlayerState p = new_sample_player(ramp_sample(16), 48000.0f);
  // A full turn is 2 * 3 = 6 steps and reads each end frame once: phase 4 folds to 6 - 4 = 2.
  const SamplePlayerSettings s = settings_with(2, 0.0f, 0.25f);  // frames 0..3, span 3
  std::vector<double> cursors;
  for (int i = 0; i < 9; ++i) cursors.push_back(step_sample_player(p, s, true, false, 1.0, 0.0f).cursor);
  const std::vector<double> expected{0, 1, 2, 3, 2, 1, 0, 1, 2};
  EXPECT_EQ(cursors, expected);
}

TEST(SamplePlayer, ARegionChangeClampsWithoutRestartAndPingPongKeepsDirection) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  SamplePlayerSettings s = settings_with(2, 0.0f, 0.5f);  // span 49
  // Between steps p.cursor holds the position the next step will use. A turn is 2 * 49 = 98, so
  // phase 60 folds to 98 - 60 = 38.
  for (int i = 0; i < 60; ++i) step_sample_player(p, s, true, false, 1.0, 0.0f);
  // Phase 60 on the way back: cursor 38.
  ASSERT_EQ(p.cursor, 38.0);
  s.region_end = 0.3f;  // frames 0..29, span 29
  // Cursor 38 lies beyond the new last frame and is pulled to 29, where a restart would have gone
  // back to 0.
  EXPECT_EQ(step_sample_player(p, s, true, false, 1.0, 0.0f).cursor, 29.0);
  // Still travelling backwards.
  EXPECT_EQ(step_sample_player(p, s, true, false, 1.0, 0.0f).cursor, 28.0);
  EXPECT_TRUE(p.started);
}

TEST(SamplePlayer, WithoutRetriggerANoteKeepsTheCursorButATriggerMovesIt) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  SamplePlayerSettings s = settings_with(1);
  s.restart_on_note = false;
  s.note_start = 0.5f;
  for (int i = 0; i < 10; ++i) step_sample_player(p, s, true, false, 1.0, 0.0f);
  // A step with the gate low is needed so that the next high gate counts as a rise.
  step_sample_player(p, s, false, false, 1.0, 0.0f);
  // Second gate rise, then a note-start flag: neither relaunches.
  const double before = step_sample_player(p, s, true, false, 1.0, 0.0f).cursor;
  // The note start is a fraction of the last index, 0.5 * 99 = 49.5, so a relaunch would land
  // exactly there.
  EXPECT_NE(before, 49.5);
  p.note_pending = true;
  EXPECT_EQ(step_sample_player(p, s, true, false, 1.0, 0.0f).cursor, before + 1.0);
  // The gate is already high here, so the trigger's own rise causes the launch, even with
  // restart_on_note off.
  EXPECT_EQ(step_sample_player(p, s, true, true, 1.0, 0.0f).cursor, 49.5);
  // Held high, the trigger does not relaunch again.
  EXPECT_EQ(step_sample_player(p, s, true, true, 1.0, 0.0f).cursor, 50.5);
}

TEST(SamplePlayer, FreezeReadsButHoldsTheCursor) {
  SamplePlayerState p = new_sample_player(ramp_sample(100), 48000.0f);
  SamplePlayerSettings s = settings_with(0);
  for (int i = 0; i < 5; ++i) step_sample_player(p, s, true, false, 1.0, 0.0f);
  // The five steps used cursors 0..4 and left 5 in the state. Both frozen steps return 5 and still
  // produce sound from that frame.
  s.freeze = true;
  const SamplePlayerStep a = step_sample_player(p, s, true, false, 1.0, 0.0f);
  const SamplePlayerStep b = step_sample_player(p, s, true, false, 1.0, 0.0f);
  EXPECT_EQ(a.cursor, 5.0);
  EXPECT_EQ(b.cursor, 5.0);
  EXPECT_EQ(a.left, read_prepared_sample(*p.sample, 5.0, 1.0).left);
}

TEST(SamplePlayer, DisplacementMovesTheReadNotTheCursor) {
  // With 101 frames the last index is 100, so a displacement of 0.25 is exactly 25 frames.
  SamplePlayerState p = new_sample_player(ramp_sample(101), 48000.0f);
  const SamplePlayerSettings s = settings_with(0);
  const SamplePlayerStep a = step_sample_player(p, s, true, false, 1.0, 0.25f);
  EXPECT_EQ(a.cursor, 0.0);
  EXPECT_EQ(a.left, read_prepared_sample(*p.sample, 25.0, 1.0).left);
  // A NaN displacement counts as 0. The cursor is at 1 and not 26, because the displacement of the
  // step before was not added to it.
  const SamplePlayerStep b = step_sample_player(p, s, true, false, 1.0, NAN);
  EXPECT_EQ(b.left, read_prepared_sample(*p.sample, 1.0, 1.0).left);
}

TEST(SamplePlayer, CheckpointCopySharesTheSample) {
  const auto sample = ramp_sample(100);
  SamplePlayerState a = new_sample_player(sample, 48000.0f);
  SamplePlayerState b = new_sample_player(sample, 48000.0f);
  const SamplePlayerSettings s = settings_with(2);
  // A turn is 2 * 99 = 198 and 130 steps of 1.3 reach phase 169, on the way back. The copy must
  // therefore carry the direction as well as the cursor, and the 50 steps that follow also pass
  // the turn at frame 0.
  for (int i = 0; i < 130; ++i) step_sample_player(a, s, true, false, 1.3, 0.0f);
  copy_sample_player(b, a);
  for (int i = 0; i < 50; ++i) {
    const SamplePlayerStep x = step_sample_player(a, s, true, false, 1.3, 0.0f);
    const SamplePlayerStep y = step_sample_player(b, s, true, false, 1.3, 0.0f);
    ASSERT_EQ(x.cursor, y.cursor);
    ASSERT_EQ(x.left, y.left);
  }
}

}  // namespace
}  // namespace velloran::synth
