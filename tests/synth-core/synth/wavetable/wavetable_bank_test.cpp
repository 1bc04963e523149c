/*
 * Builds wavetable banks from frames with known harmonics and checks their levels against a direct
 * sum of sines. The read tests start with one level at a given frame position and phase, then let
 * the frequency choose and blend levels, then keep one plan across changing banks. There the
 * planless read is the reference and must agree bit for bit. The budget and footprint tests check
 * the bytes held by banks, samples and spectra.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "synth-core/synth/wavetable/wavetable_bank.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// A saw-like frame with harmonics 1..N/2-1 at 1/k, phase-shifted per frame,
// plus a constant the levels must drop.
std::vector<float> harmonic_frame(std::size_t n, double shift, double dc) {
  std::vector<float> frame(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = dc;
    for (std::size_t k = 1; k < n / 2; ++k) {
      // The shift is added to each harmonic's own angle, so it does not slide the wave in time:
      // frames with different shifts have equal harmonic strengths but different shapes.
      v += 0.5 / static_cast<double>(k) * std::sin(kTwoPi * static_cast<double>(k * i) / static_cast<double>(n) + shift);
    }
    frame[i] = static_cast<float>(v);
  }
  return frame;
}

// The same frame keeping harmonics 1..=h, computed directly.
double band_limited(std::size_t n, double shift, std::uint64_t h, std::size_t i) {
  // Starts from zero rather than the frame's constant, so a constant left in a table shows up as
  // an error.
  double v = 0.0;
  for (std::size_t k = 1; k <= h; ++k) {
    v += 0.5 / static_cast<double>(k) * std::sin(kTwoPi * static_cast<double>(k * i) / static_cast<double>(n) + shift);
  }
  return v;
}

TEST(WavetableLevels, EachLevelKeepsItsHarmonicsAndNoConstant) {
  const WavetableSpec spec{7, {harmonic_frame(256, 0.0, 0.3), harmonic_frame(256, 1.0, -0.2)}};
  const WavetableBank bank = build_wavetable_bank(spec);
  EXPECT_EQ(bank.id, 7u);
  ASSERT_EQ(bank.levels.size(), 7u);
  // A frame of 256 samples carries 256 / 2 - 1 = 127 harmonics below its half-rate bin, and
  // integer halving gives 63, 31 and so on down to 1: seven levels.
  const std::uint64_t expected_h[] = {127, 63, 31, 15, 7, 3, 1};
  for (std::size_t k = 0; k < 7; ++k) {
    const WavetableLevel& level = bank.levels[k];
    EXPECT_EQ(level.harmonics, expected_h[k]);
    ASSERT_EQ(level.tables.size(), 2u);
    for (std::size_t f = 0; f < 2; ++f) {
      // Must repeat the shifts given to the two frames in the spec.
      const double shift = f == 0 ? 0.0 : 1.0;
      double mean = 0.0;
      double worst = 0.0;
      for (std::size_t i = 0; i < 256; ++i) {
        // Indexing all 256 samples relies on tables keeping the full frame length at each level;
        // only the harmonic count falls.
        mean += level.tables[f][i];
        worst = std::max(worst, std::fabs(level.tables[f][i] - band_limited(256, shift, level.harmonics, i)));
      }
      EXPECT_NEAR(mean / 256.0, 0.0, 1e-6) << k << " " << f;
      EXPECT_LT(worst, 2e-5) << k << " " << f;
    }
  }
}

TEST(WavetableLevels, TheBudgetedBuildKeepsItsReservation) {
  const WavetableSpec spec{1, {harmonic_frame(512, 0.0, 0.0)}};
  const WavetableBankPlan plan = plan_wavetable_bank(spec).value();
  const auto budget = dsp::create_synthesis_budget({1u << 24, 100});
  auto reservation = dsp::try_reserve_synthesis_memory(budget, plan.payload_bytes, plan.allocations);
  ASSERT_TRUE(reservation.has_value());
  {
    // The bank takes over the reservation, and the inner scope ends its life before the last
    // check, which expects both counts back at zero.
    const WavetableBank bank = build_wavetable_bank(plan, std::move(*reservation));
    EXPECT_EQ(bank.levels.size(), 8u);
    // Exact equality: while the bank lives, the budget shows the planned bytes and allocations, no
    // more and no less.
    EXPECT_EQ(budget->used(), (dsp::StorageSize{plan.payload_bytes, plan.allocations}));
    const WavetableBank* banks[] = {&bank, &bank};
    // A bank listed twice is counted twice: 2 entries of 4-byte floats, 512 samples and 8 levels
    // make 32768 bytes.
    EXPECT_EQ(measure_wavetable_bytes(banks), 2u * 4u * 512u * 8u);
  }
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

// Interpolating a constant returns that constant, so a read of these frames depends on the frame
// position alone.
std::vector<float> constant_frame(float v) { return std::vector<float>(256, v); }

TEST(WavetableRead, FramePositionsPickAndBlendFrames) {
  std::vector<std::vector<float>> frames = {constant_frame(1.0f), constant_frame(2.0f), constant_frame(4.0f)};
  EXPECT_EQ(read_wavetable_level(frames, 0.3, 0.5f), 2.0f);
  EXPECT_EQ(read_wavetable_level(frames, 0.3, 1.0f), 4.0f);
  EXPECT_EQ(read_wavetable_level(frames, 0.3, 0.0f), 1.0f);
  // Three frames scale the position by 2, so 0.75 becomes 1.5, half way between the frames holding
  // 2 and 4.
  EXPECT_EQ(read_wavetable_level(frames, 0.3, 0.75f), 3.0f);
  // A NaN position reads as 0, and one beyond 1 is clamped to the last frame.
  EXPECT_EQ(read_wavetable_level(frames, 0.3, NAN), 1.0f);
  EXPECT_EQ(read_wavetable_level(frames, 0.3, 7.0f), 4.0f);
}

TEST(WavetableRead, PhasesWrapAndInterpolate) {
  std::vector<float> ramp(256);
  // Small whole numbers are exact in float, and 256 is no multiple of 7, so the values jump at the
  // wrap and a wrong tap there changes the result.
  for (std::size_t i = 0; i < 256; ++i) ramp[i] = static_cast<float>(i % 7) - 3.0f;
  const std::vector<std::vector<float>> frames = {ramp};
  // Both phases are exact in binary, so wrapping -0.25 gives 0.75 without rounding and the reads
  // can be compared exactly.
  EXPECT_EQ(read_wavetable_level(frames, -0.25, 0.0f), read_wavetable_level(frames, 0.75, 0.0f));
  // On a table index the read is that sample; the taps wrap around.
  EXPECT_EQ(read_wavetable_level(frames, 10.0 / 256.0, 0.0f), ramp[10]);
  EXPECT_EQ(read_wavetable_level(frames, 0.0, 0.0f), ramp[0]);
  // Half way between 255 and 0: the Catmull-Rom midpoint of 254, 255, 0, 1.
  const float mid = read_wavetable_level(frames, 255.5 / 256.0, 0.0f);
  // The taps are -1, 0, -3 and -2, so the expected value is (1 + 0 - 27 + 2) / 16 = -1.5.
  const float ym1 = ramp[254], y0 = ramp[255], y1 = ramp[0], y2 = ramp[1];
  EXPECT_FLOAT_EQ(mid, (-ym1 + 9.0f * y0 + 9.0f * y1 - y2) / 16.0f);
}

TEST(WavetableRead, FrequencyChoosesTheLevel) {
  const WavetableSpec spec{1, {harmonic_frame(256, 0.0, 0.0)}};
  const WavetableBank bank = build_wavetable_bank(spec);
  const float rate = 48000.0f;
  // A level with h harmonics may be read while h times the frequency stays within this limit, here
  // 21600 Hz.
  const float limit = 0.45f * rate;
  // Low notes read the richest level unblended.
  EXPECT_EQ(read_wavetable_bank(bank.levels, 0.1, 0.0f, 20.0f, rate),
            read_wavetable_level(bank.levels[0].tables, 0.1, 0.0f));
  // Just under level 2's limit the read is close to level 3.
  const float f = limit / 31.0f;
  // Level 2 keeps 31 harmonics, so f is about 696.8 Hz, the top of its blend zone, which starts at
  // 21600 / 63, about 342.9 Hz.
  const float y2 = read_wavetable_level(bank.levels[2].tables, 0.1, 0.0f);
  const float y3 = read_wavetable_level(bank.levels[3].tables, 0.1, 0.0f);
  // Rounding may put f on either side of the edge: level 2 blended almost fully into level 3, or
  // level 3 hardly blended. The tolerance, a small part of the gap between them, accepts both.
  EXPECT_NEAR(read_wavetable_bank(bank.levels, 0.1, 0.0f, f, rate), y3, std::fabs(y3 - y2) * 1e-4f + 1e-6f);
  // Beyond the last level's limit: the last level, no blend.
  EXPECT_EQ(read_wavetable_bank(bank.levels, 0.1, 0.0f, limit * 2.0f, rate),
            read_wavetable_level(bank.levels[6].tables, 0.1, 0.0f));
  // The level is chosen by the frequency's magnitude, so its sign makes no difference.
  EXPECT_EQ(read_wavetable_bank(bank.levels, 0.1, 0.0f, -20.0f, rate),
            read_wavetable_bank(bank.levels, 0.1, 0.0f, 20.0f, rate));
}

TEST(WavetableRead, BadPhasesAndRatesAreSilent) {
  const WavetableSpec spec{1, {harmonic_frame(256, 0.0, 0.0)}};
  const WavetableBank bank = build_wavetable_bank(spec);
  EXPECT_EQ(read_wavetable_bank(bank.levels, NAN, 0.0f, 100.0f, 48000.0f), 0.0f);
  EXPECT_EQ(read_wavetable_bank(bank.levels, INFINITY, 0.0f, 100.0f, 48000.0f), 0.0f);
  // The limit that picks the level is a share of the rate, so a rate that is not finite and
  // positive gives no level to read.
  for (const float rate : {0.0f, -48000.0f, INFINITY, NAN}) {
    EXPECT_EQ(read_wavetable_bank(bank.levels, 0.1, 0.0f, 100.0f, rate), 0.0f) << rate;
  }
  // A NaN frequency reads as 0 Hz: the richest level.
  EXPECT_EQ(read_wavetable_bank(bank.levels, 0.1, 0.0f, NAN, 48000.0f),
            read_wavetable_level(bank.levels[0].tables, 0.1, 0.0f));
}

TEST(WavetableRead, ReadsDoNotAllocate) {
  const WavetableSpec spec{1, {harmonic_frame(1024, 0.0, 0.0), harmonic_frame(1024, 2.0, 0.0)}};
  const WavetableBank bank = build_wavetable_bank(spec);
  // Opened after the bank is built, so that only the reads are counted.
  const test::AllocationScope scope;
  float sum = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    // Phases run to almost 13 and frequencies to 29970 Hz, which takes the reads through all the
    // levels and past the last one's limit.
    sum += read_wavetable_bank(bank.levels, i * 0.013, static_cast<float>(i % 10) / 10.0f,
                               static_cast<float>(30 * i), 48000.0f);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

// One kept plan read through changing banks, level choices, blends, frame
// positions and phases (also where the frames wrap), sample by sample
// against the reading that plans nothing.
TEST(WavetableRead, AKeptPlanReadsAsThePlainReading) {
  const WavetableBank three = build_wavetable_bank(
      WavetableSpec{1, {harmonic_frame(512, 0.0, 0.0), harmonic_frame(512, 1.0, 0.0), harmonic_frame(512, 2.5, 0.0)}});
  const WavetableBank two = build_wavetable_bank(
      WavetableSpec{2, {harmonic_frame(512, 0.3, 0.0), harmonic_frame(512, 1.9, 0.0)}});
  const WavetableBank one = build_wavetable_bank(WavetableSpec{3, {harmonic_frame(256, 0.7, 0.0)}});
  // The repeated first entry keeps the plan on one bank across a switch; the later ones change the
  // frame count and the table size under it.
  const WavetableBank* banks[] = {&three, &three, &two, &three, &one, &two};
  WavetableReadPlan plan;
  std::uint32_t seed = 99u;
  auto next = [&seed] {
    // A fixed seed and wrapping 32-bit arithmetic repeat the same sequence on each run. The top 24
    // bits fit a float exactly, giving values from 0 to just under 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 3000; ++i) {
    const WavetableBank& bank = *banks[(i / 97) % 6];
    // The extra one lets the level reach levels.size(), one past the last, where both readings
    // must still agree.
    const std::size_t level = static_cast<std::size_t>(next() * static_cast<float>(bank.levels.size() + 1));
    const float roll = next();
    // Negative zero compares equal to zero but has other bits, so both are tried, along with a
    // full blend.
    const float blend = roll < 0.3f ? 0.0f : (roll < 0.4f ? -0.0f : (roll < 0.5f ? 1.0f : next()));
    const WavetableLevelChoice choice{level, blend};
    // Positions drift for a while, then jump; now and then outside 0..1.
    const float position = (i % 50 < 40) ? 0.002f * static_cast<float>(i % 500) : 1.4f * next() - 0.2f;
    // On 512 samples, 0.999 lands at index 511.5, between the last sample and the first.
    const double phase = (i % 7 == 0) ? 0.999 + 0.0001 * next() : 3.0 * next() - 1.0;
    const float want = read_wavetable_bank(bank.levels, phase, position, choice);
    const float got = read_wavetable_bank(plan, bank.levels, phase, position, choice);
    // Comparing bits also tells 0 from -0, which a float comparison would let pass.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
        << "read " << i << ": level " << level << " blend " << blend << " position " << position;
  }
  const float nan_phase = read_wavetable_bank(plan, three.levels, NAN, 0.5f, {1, 0.5f});
  EXPECT_EQ(nan_phase, 0.0f);
}

TEST(AssetFootprint, CountsSampleDataOnly) {
  auto source = prepare_sample_channels(std::vector<float>(1000, 0.1f), std::vector<float>(1000, 0.1f), 48000).value();
  const auto sample = validate_sample_source(std::move(source), SampleEdge::Clamp, SampleReduction::OrderedF64).value();
  // Levels of 500, 250, 125, 63, 32, 16, 8, 4, 2 and 1 frames beside the source.
  const PreparedSample* samples[] = {sample.get()};
  // Each halving rounds up (125 to 63), so the levels add 1001 frames to the source's 1000, at 8
  // bytes for two float channels.
  EXPECT_EQ(measure_sample_bytes(samples), 8u * (1000u + 1001u));
  PreparedSpectrum spectrum;
  spectrum.frames.assign(3, std::vector<PreparedPartial>(5));
  const PreparedSpectrum* spectra[] = {&spectrum, &spectrum};
  // The repeated spectrum counts twice, at 48 bytes a partial: 1440 in all.
  EXPECT_EQ(measure_spectrum_bytes(spectra), 2u * 3u * 5u * 48u);
  EXPECT_EQ(measure_spectrum_bytes({}), 0u);
}

}  // namespace
}  // namespace velloran::synth
