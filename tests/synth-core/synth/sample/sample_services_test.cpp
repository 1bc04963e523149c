/*
 * Checks the rules for parameter values and sample storage: clamping to physical limits, preparing
 * channels, admitting them against a memory budget, planning reduced levels and splitting
 * interleaved PCM. Refusals come back as values, and where their text is compared it must match in
 * full. Storage sizes are compared to the byte, because a reservation is accepted only when it
 * equals what the channels need.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "synth-core/synth/modular/compile/sample_channels.hpp"
#include "synth-core/synth/sample/physical_clamp.hpp"
#include "synth-core/synth/sample/prepared_sample.hpp"
#include "synth-core/synth/sample/sample_levels.hpp"
#include "synth-core/synth/sample/stereo_sample.hpp"

namespace velloran::synth {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A cutoff is in hertz, so besides its own limits it has a ceiling of 0.45 times the sample rate.
const ParameterDescriptor& cutoff() {
  return *lookup_parameter_descriptor(NodeKind::filter(FilterMode::Lowpass), FixedParameter::Cutoff);
}
// A discrete parameter: the value is rounded to a whole mode first and clamped afterwards.
const ParameterDescriptor& loop_mode() {
  return *lookup_parameter_descriptor(NodeKind::sample_player(1), FixedParameter::LoopMode);
}
// A continuous parameter that is not in hertz, so the sample rate sets no ceiling for it.
const ParameterDescriptor& level() {
  return *lookup_parameter_descriptor(NodeKind::oscillator(Waveform::Sine), FixedParameter::Level);
}

// The descriptor is held as a function, so the lookup runs inside the test body and not while the
// table of cases is built.
struct ClampCase {
  const char* name;
  const ParameterDescriptor& (*descriptor)();
  float value;
  float rate;
  float expected;
};

class PhysicalClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(PhysicalClamp, BothPrecisionsAgree) {
  const ClampCase& c = GetParam();
  // The expected values are exact in binary32 and widening them changes nothing, so both
  // precisions can be compared without a tolerance.
  EXPECT_EQ(clamp_physical_value_f32(c.descriptor(), c.value, c.rate), c.expected);
  EXPECT_EQ(clamp_physical_value_f64(c.descriptor(), c.value, c.rate), static_cast<double>(c.expected));
}

// The rate is held to 8000..384000 before the ceiling is formed: rate 100 gives 0.45 * 8000 =
// 3600, and 32000 gives 14400. A NaN or infinite rate counts as 48000, whose ceiling of 21600
// leaves 20000 as it is. For a discrete value, -0.5 rounds to -1 and is then clamped to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhysicalClamp,
    ::testing::Values(
        ClampCase{"cutoff_at_32000", cutoff, 20000, 32000, 14400},
        ClampCase{"cutoff_at_22050", cutoff, 20000, 22050, 9922.5f},
        ClampCase{"cutoff_at_nan_rate", cutoff, 20000, kNaN, 20000},
        ClampCase{"cutoff_at_infinite_rate", cutoff, 20000, kInf, 20000},
        ClampCase{"rate_below_8000_is_raised", cutoff, 20000, 100, 3600},
        ClampCase{"rate_above_384000_is_lowered", cutoff, 20000, 1e6f, 20000},
        ClampCase{"nan_value_takes_the_default", cutoff, kNaN, 48000, 1200},
        ClampCase{"below_minimum", cutoff, 1, 48000, 20},
        ClampCase{"non_hertz_not_capped", level, 3.5f, 8000, 3.5f},
        ClampCase{"non_hertz_above_maximum", level, 9, 48000, 4},
        ClampCase{"discrete_half_rounds_away", loop_mode, 1.5f, 48000, 2},
        ClampCase{"discrete_negative_half_then_clamped", loop_mode, -0.5f, 48000, 0},
        ClampCase{"discrete_infinite_takes_default", loop_mode, -kInf, 48000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhysicalClamp, NanMaximumGivesTheCeiling) {
  // This is a copy, so the NaN maximum does not reach the descriptor that the other cases look up.
  // With no usable maximum, only the ceiling of 0.45 * 48000 = 21600 is left.
  ParameterDescriptor d = cutoff();
  d.maximum = kNaN;
  EXPECT_EQ(clamp_physical_value_f32(d, 1e9f, 48000), 21600.0f);
  EXPECT_EQ(physical_frequency_ceiling(kNaN), 21600.0f);
}

TEST(PrepareSampleChannels, RefusalsInOrder) {
  // The input breaks several rules at once, with no rate, an empty left channel and unequal
  // lengths; the rate is the one reported.
  auto zero_rate = prepare_sample_channels({}, {1.0f}, 0);
  ASSERT_FALSE(zero_rate.has_value());
  EXPECT_EQ(zero_rate.error(), "sample data has zero sample rate");
  auto no_frames = prepare_sample_channels({}, {}, 48000);
  ASSERT_FALSE(no_frames.has_value());
  EXPECT_EQ(no_frames.error(), "sample data has zero frames");
  auto lengths = prepare_sample_channels(std::vector<float>(100), std::vector<float>(99), 48000);
  ASSERT_FALSE(lengths.has_value());
  EXPECT_EQ(lengths.error(), "stereo sample channel lengths differ: left=100, right=99");
}

TEST(PrepareSampleChannels, NonFiniteSamplesBecomeZero) {
  std::vector<float> left = {1.0f, kNaN, 2.0f};
  // The spare capacity is there to be dropped: preparation must return storage for exactly three
  // frames, as the capacity check below shows.
  left.reserve(64);
  auto sample = prepare_sample_channels(std::move(left), {kInf, 0.5f, -kInf}, 44100);
  ASSERT_TRUE(sample.has_value());
  // A bad sample is replaced in place and not removed, so the frame count and the pairing of the
  // channels stay the same.
  EXPECT_EQ((*sample)->left, (std::vector<float>{1.0f, 0.0f, 2.0f}));
  EXPECT_EQ((*sample)->right, (std::vector<float>{0.0f, 0.5f, 0.0f}));
  EXPECT_EQ((*sample)->left.capacity(), 3u);
  EXPECT_EQ((*sample)->sample_rate, 44100u);
  EXPECT_EQ((*sample)->frames(), 3u);
}

TEST(PhysicalClamp, MappingValueKeepsItsPrecision) {
  const MappingValue narrow = clamp_physical_value(cutoff(), MappingValue::binary32(20000.0f), 32000.0f);
  ASSERT_FALSE(narrow.is_binary64());
  // Alternative 0 holds the binary32 value and alternative 1 the binary64 one, so the precision is
  // asserted before the value is taken out.
  EXPECT_EQ(std::get<0>(narrow.value), 14400.0f);
  const MappingValue wide = clamp_physical_value(cutoff(), MappingValue::binary64(20000.0), kNaN);
  ASSERT_TRUE(wide.is_binary64());
  EXPECT_EQ(std::get<1>(wide.value), 20000.0);
  // A binary64 value is clamped in binary64: 0.45 * 22050 is not rounded to binary32 first.
  const MappingValue fine = clamp_physical_value(cutoff(), MappingValue::binary64(1e6), 22050.0f);
  EXPECT_EQ(std::get<1>(fine.value), 0.45 * 22050.0);
}

// bytes and allocations describe the reservation that is offered. The channels themselves need 4 *
// (left + right) bytes in two allocations.
struct AdmitCase {
  const char* name;
  std::size_t left;
  std::size_t right;
  std::uint32_t rate;
  std::uint64_t bytes;
  std::uint64_t allocations;
  bool admitted;
};

class AdmitSampleChannels : public ::testing::TestWithParam<AdmitCase> {};

TEST_P(AdmitSampleChannels, ExactReservationOrShapeError) {
  const AdmitCase& c = GetParam();
  // The budget has room for each reservation in the table, so a refusal comes from the shape of
  // the channels and not from a full budget.
  const auto budget = dsp::create_synthesis_budget({1 << 20, 16});
  auto reservation = dsp::try_reserve_synthesis_memory(budget, c.bytes, c.allocations);
  ASSERT_TRUE(reservation.has_value());
  // The reservation is moved into the call, so from here on the admitted sample holds it, or a
  // refusal has to give it back.
  auto admitted = admit_sample_channels(std::vector<float>(c.left, 0.5f), std::vector<float>(c.right, -0.5f),
                                        c.rate, std::move(reservation).value());
  ASSERT_EQ(admitted.has_value(), c.admitted);
  if (c.admitted) {
    EXPECT_EQ((*admitted)->frames(), c.left);
    EXPECT_EQ(budget->used(), (dsp::StorageSize{c.bytes, c.allocations}));
    // Assigning an error destroys the admitted sample, and that releases its reservation for the
    // final check.
    admitted = base::unexpected(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::InvalidShape));
  } else {
    EXPECT_EQ(admitted.error().display(), "synthesis storage does not match a valid construction shape");
  }
  // Refused or dropped, the reservation is back in the budget.
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

// Two channels of 100 floats need 800 bytes in two allocations. One byte more or one allocation
// fewer is refused, since the match has to be exact in both numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmitSampleChannels,
    ::testing::Values(AdmitCase{"exact", 100, 100, 48000, 800, 2, true},
                      AdmitCase{"one_byte_more", 100, 100, 48000, 801, 2, false},
                      AdmitCase{"one_allocation", 100, 100, 48000, 800, 1, false},
                      AdmitCase{"unequal_channels", 100, 99, 48000, 800, 2, false},
                      AdmitCase{"zero_rate", 100, 100, 0, 800, 2, false},
                      AdmitCase{"no_frames", 0, 0, 48000, 0, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleLevelPlan, ThousandFramesGiveTenLevels) {
  const auto plan = plan_sample_levels(1000);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->level_count, 10u);
  // Each level halves the one before and rounds up, as in 125 to 63 and 63 to 32, until one frame
  // is left.
  const std::size_t expected[] = {500, 250, 125, 63, 32, 16, 8, 4, 2, 1};
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(plan->levels[i].frames, expected[i]);
    EXPECT_EQ(plan->levels[i].bytes_per_channel, 4 * expected[i]);
    // Eight bytes per frame covers both channels at four bytes a sample. The levels hold 1001
    // frames together, so their payload is 8008 bytes.
    bytes += 8 * expected[i];
  }
  EXPECT_EQ(plan->table_bytes, 10 * sizeof(PreparedLevel));
  EXPECT_EQ(plan->total_bytes, bytes + 10 * sizeof(PreparedLevel));
  // Ten levels with two channels each make 20 allocations, and the level table is the last one.
  EXPECT_EQ(plan->total_allocations, 21u);
}

TEST(SampleLevelPlan, EdgesOfTheFrameRange) {
  // One frame gives no levels, and then no table is counted either, so the plan costs nothing.
  const auto one = plan_sample_levels(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->level_count, 0u);
  EXPECT_EQ(one->total_bytes, 0u);
  EXPECT_EQ(one->total_allocations, 0u);
  const auto most = plan_sample_levels(kMaxSampleFrames);
  ASSERT_TRUE(most.has_value());
  // Halving with rounding up takes 21 levels only for lengths above 2^20 and up to 2^21, so moving
  // the frame limit out of that range changes this count.
  EXPECT_EQ(most->level_count, 21u);
  EXPECT_EQ(most->levels[20].frames, 1u);
  EXPECT_FALSE(plan_sample_levels(0).has_value());
  EXPECT_FALSE(plan_sample_levels(kMaxSampleFrames + 1).has_value());
}

TEST(SampleChannels, StereoAndMonoSplits) {
  SampleSpec stereo;
  stereo.channels = 2;
  stereo.pcm = {1, 2, 3, 4};
  // The second argument counts frames, not values: four interleaved values in two channels are two
  // frames, left first.
  EXPECT_EQ(copy_sample_channel_left(stereo, 2), (std::vector<float>{1, 3}));
  EXPECT_EQ(copy_sample_channel_right(stereo, 2), (std::vector<float>{2, 4}));
  SampleSpec mono;
  mono.channels = 1;
  mono.pcm = {1, 2, 3};
  // Mono has one value per frame, and both sides receive all of them.
  EXPECT_EQ(copy_sample_channel_left(mono, 3), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(copy_sample_channel_right(mono, 3), (std::vector<float>{1, 2, 3}));
}

}  // namespace
}  // namespace velloran::synth
