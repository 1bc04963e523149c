/*
 * Checks how spectral frames are validated, prepared, sized and selected. Validation reports the
 * first fault it meets, with its frame and partial. Preparation then turns accepted frames into
 * rectangular parts, a reduced phase and a phase step to the next frame. Selection maps a position
 * from 0 to 1 onto two neighbouring frames and a fraction, as views into the prepared storage.
 */
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velloran::synth {
namespace {

using Frames = std::vector<std::vector<SpectralPartial>>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The partials hold ratio 1, level 0.5 and phase 0, all valid, so a case fails only through its
// shape or through what it puts in.
Frames frames_of(std::size_t count, std::size_t partials) {
  return Frames(count, std::vector<SpectralPartial>(partials, SpectralPartial{1.0f, 0.5f, 0.0f}));
}

// Takes the frames by value, so the caller's set stays as it was. The indices are not checked and
// must lie inside the given shape.
Frames with(Frames frames, std::size_t f, std::size_t k, SpectralPartial p) {
  frames[f][k] = p;
  return frames;
}

struct FaultCase {
  const char* name;
  Frames frames;
  const char* error;  // the display text; null when the frames pass
};

class SpectrumFrameCheck : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SpectrumFrameCheck, FirstFault) {
  const FaultCase& c = GetParam();
  const auto checked = validate_spectrum_frames(c.frames);
  if (c.error == nullptr) {
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(checked.has_value()) << checked.error().display();
    return;
  }
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(), c.error);
}

// The first frame keeps three partials and the second has four, so only the comparison between
// frames can find the fault.
Frames uneven() {
  Frames f = frames_of(2, 3);
  f[1].push_back({1.0f, 0.0f, 0.0f});
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpectrumFrameCheck,
    ::testing::Values(
        FaultCase{"one_frame", frames_of(1, 1), nullptr},
        FaultCase{"sixty_four_by_sixty_four", frames_of(64, 64), nullptr},
        FaultCase{"no_frames", frames_of(0, 1), "invalid spectral frame shape: expected 1..=64 frames"},
        FaultCase{"sixty_five_frames", frames_of(65, 1), "invalid spectral frame shape: expected 1..=64 frames"},
        FaultCase{"no_partials", frames_of(2, 0),
                  "invalid spectral frame shape: expected 1..=64 equal-length partial frames"},
        FaultCase{"sixty_five_partials", frames_of(1, 65),
                  "invalid spectral frame shape: expected 1..=64 equal-length partial frames"},
        FaultCase{"second_frame_longer", uneven(),
                  "invalid spectral frame shape: expected 1..=64 equal-length partial frames"},
        FaultCase{"ratio_64_passes", with(frames_of(1, 2), 0, 0, {64.0f, 0, 0}), nullptr},
        FaultCase{"negative_zero_ratio_passes", with(frames_of(1, 2), 0, 0, {-0.0f, 0, 0}), nullptr},
        FaultCase{"ratio_64_5", with(frames_of(1, 2), 0, 0, {64.5f, 0, 0}),
                  "invalid spectral ratio at frame 0, partial 0"},
        FaultCase{"negative_ratio", with(frames_of(2, 2), 1, 1, {-1.0f, 0, 0}),
                  "invalid spectral ratio at frame 1, partial 1"},
        FaultCase{"nan_ratio", with(frames_of(1, 2), 0, 1, {kNaN, 0, 0}),
                  "invalid spectral ratio at frame 0, partial 1"},
        FaultCase{"ratio_before_level", with(frames_of(1, 2), 0, 0, {-2.0f, 9.0f, 0}),
                  "invalid spectral ratio at frame 0, partial 0"},
        FaultCase{"level_minus_4_passes", with(frames_of(1, 2), 0, 0, {1, -4.0f, 0}), nullptr},
        FaultCase{"level_nan", with(frames_of(1, 2), 0, 1, {1, kNaN, 0}),
                  "invalid spectral level at frame 0, partial 1"},
        FaultCase{"phase_minus_1_passes", with(frames_of(1, 3), 0, 2, {1, 0, -1.0f}), nullptr},
        FaultCase{"phase_1_5", with(frames_of(1, 3), 0, 2, {1, 0, 1.5f}),
                  "invalid spectral phase at frame 0, partial 2"},
        FaultCase{"phase_1_25", with(frames_of(3, 3), 2, 0, {1, 0, 1.25f}),
                  "invalid spectral phase at frame 2, partial 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each frame has one partial with ratio 1 and level 2, so the two differ in phase alone. Phases
// are in turns, not radians.
std::vector<std::vector<SpectralPartial>> two_frames(float first_phase, float second_phase) {
  return {{{1.0f, 2.0f, first_phase}}, {{1.0f, 2.0f, second_phase}}};
}

// phi is the first phase without its whole turns, and delta is the step from there to the second
// phase, wrapped to the shorter way round.
struct StepCase {
  const char* name;
  float first;
  float second;
  double phi;
  double delta;
};

class SpectrumPhaseStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SpectrumPhaseStep, ReducedPhaseAndWrappedStep) {
  const StepCase& c = GetParam();
  const auto frames = prepare_spectrum_frames(two_frames(c.first, c.second), 1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][0].phi, c.phi);
  // Phases such as 0.9f are not exact in binary32, so the step carries their rounding error and
  // needs a tolerance.
  EXPECT_NEAR(frames[0][0].delta, c.delta, 1e-7);
  // The last frame has no successor to move towards, so its step is 0.
  EXPECT_EQ(frames[1][0].delta, 0.0);
  // The phase as given is kept beside the reduced one: an input of 1.0 stays 1.0 here while phi is
  // 0.
  EXPECT_EQ(frames[0][0].phase, c.first);
}

// Steps lie from -0.5 up to but not including 0.5. From 0.875 to 0.125 is -0.75, which wraps to
// 0.25; a step of +0.5 becomes -0.5, while -0.5 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpectrumPhaseStep,
    ::testing::Values(StepCase{"wraps_up", 0.875f, 0.125f, 0.875, 0.25},
                      StepCase{"negative_phase_keeps_its_sign", -0.25f, 0.25f, -0.25, -0.5},
                      StepCase{"half_step_stays", 0.75f, 0.25f, 0.75, -0.5},
                      StepCase{"forward_across_one", 0.9f, 0.1f, static_cast<double>(0.9f), 0.2},
                      StepCase{"backward_across_one", 0.1f, 0.9f, static_cast<double>(0.1f), -0.2},
                      StepCase{"whole_turns_drop", 1.0f, -1.0f, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreparedSpectrum, PartsAndCopiedValues) {
  const auto frames = prepare_spectrum_frames(two_frames(0.25f, 0.5f), 1);
  const PreparedPartial& p = frames[0][0];
  // The parts are level * cos and level * sin of the phase. A quarter turn at level 2 gives (0,
  // 2), and since the cosine there is not exactly zero in double, x gets a tolerance.
  EXPECT_NEAR(p.x, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(p.y, 2.0);
  EXPECT_EQ(p.ratio, 1.0f);
  EXPECT_EQ(p.level, 2.0f);
  const PreparedPartial& q = frames[1][0];
  // Half a turn points the other way, to (-2, 0), and now y is the part that is only nearly zero.
  EXPECT_DOUBLE_EQ(q.x, -2.0);
  EXPECT_NEAR(q.y, 0.0, 1e-15);
}

TEST(PreparedSpectrum, PlanSizes) {
  const SpectrumSpec spec{3, frames_of(5, 7)};
  const auto plan = plan_spectrum(spec);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->frame_count, 5u);
  EXPECT_EQ(plan->partial_count, 7u);
  EXPECT_EQ(plan->frame_table_bytes, 5 * sizeof(std::vector<PreparedPartial>));
  // This is the payload of one frame, 7 partials of 48 bytes; the total below counts it five times
  // and adds the frame table.
  EXPECT_EQ(plan->frame_payload_bytes, 336u);
  EXPECT_EQ(plan->total_bytes, 5u * 7 * 48 + 5 * sizeof(std::vector<PreparedPartial>));
  // One allocation for each of the five frames and one for the table that holds them.
  EXPECT_EQ(plan->allocations, 6u);
  // The plan runs the same shape limit of 64 frames but reports only Invalid, without the detailed
  // text.
  const SpectrumSpec bad{3, frames_of(65, 1)};
  ASSERT_FALSE(plan_spectrum(bad).has_value());
  EXPECT_EQ(plan_spectrum(bad).error(), SpectrumPlanError::Invalid);
}

TEST(PreparedSpectrum, PrepareKeepsFrameOrderAndIdentity) {
  SpectrumSpec spec{9, frames_of(3, 2)};
  // The change is in the last partial of the last frame, so reordered frames or partials would
  // move it away from where it is expected.
  spec.frames[2][1].level = -3.0f;
  const auto prepared = prepare_spectrum(spec);
  EXPECT_EQ(prepared->id, 9u);
  ASSERT_EQ(prepared->frames.size(), 3u);
  EXPECT_EQ(prepared->frames[2][1].level, -3.0f);
  EXPECT_EQ(prepared->frames[2].size(), 2u);
}

TEST(PreparedSpectrum, FrameSelection) {
  const auto three = prepare_spectrum(SpectrumSpec{1, frames_of(3, 1)});
  // The position is scaled by the number of gaps: 0.5 * (3 - 1) = 1, which is exactly the middle
  // frame. Comparing data pointers shows that the result refers to the prepared frames without
  // copying, so the spectrum must outlive it.
  const auto middle = select_spectrum_frame(*three, 0.5);
  EXPECT_EQ(middle.lower.data(), three->frames[1].data());
  EXPECT_EQ(middle.upper.data(), three->frames[2].data());
  EXPECT_EQ(middle.fraction, 0.0);
  // Position 1 lands on the last frame, which has no upper neighbour, so both views name that
  // frame.
  const auto last = select_spectrum_frame(*three, 1.0);
  EXPECT_EQ(last.lower.data(), three->frames[2].data());
  EXPECT_EQ(last.upper.data(), three->frames[2].data());
  EXPECT_EQ(last.fraction, 0.0);
  // 0.25 * 2 = 0.5, halfway between the first two frames.
  const auto quarter = select_spectrum_frame(*three, 0.25);
  EXPECT_EQ(quarter.lower.data(), three->frames[0].data());
  EXPECT_EQ(quarter.fraction, 0.5);
  // NaN is treated as the start of the range, like a position below 0, and cannot become an index.
  const auto nan = select_spectrum_frame(*three, std::nan(""));
  EXPECT_EQ(nan.lower.data(), three->frames[0].data());
  const auto below = select_spectrum_frame(*three, -3.0);
  EXPECT_EQ(below.lower.data(), three->frames[0].data());
  const auto one = prepare_spectrum(SpectrumSpec{1, frames_of(1, 4)});
  // One frame leaves no gap to scale by, so each position gives that frame twice with fraction 0.
  const auto only = select_spectrum_frame(*one, 0.7);
  EXPECT_EQ(only.lower.data(), one->frames[0].data());
  EXPECT_EQ(only.upper.data(), one->frames[0].data());
  EXPECT_EQ(only.fraction, 0.0);
}

}  // namespace
}  // namespace velloran::synth
