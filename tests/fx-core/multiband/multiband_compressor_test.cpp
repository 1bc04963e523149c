// The multiband compressor: the bands' sum at `mix` 0, a band without a cap
// applying only its makeup, the gain floor, the solo fade, settings that
// reach only the bands they belong to, and the kind inside effect documents
// at the common rates.

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/multiband/multiband_compressor.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;
using effect_runs::single_kind_node;

// Positions in the flat list of 32 values: five shared settings first, then nine for each of the
// three bands. A band's value is found by adding its first slot and its offset, so kMid + kRange
// is 14 + 5 = 19.
enum Slot : std::size_t { kLowHz = 0, kHighHz = 1, kMix = 2, kLink = 3, kListen = 4 };
// Offsets inside a band's nine values, and the bands' first slots.
enum BandSlot : std::size_t { kThreshold = 0, kRatio = 1, kAttack = 2, kRange = 5, kMakeup = 6 };
// The bands start nine apart, and 23 + 9 = 32 closes the list.
constexpr std::size_t kLow = 5, kMid = 14, kHigh = 23;

// The kind's defaults in key order.
std::vector<double> defaults() {
  return {180, 2800, 1, 1, 0,                       //
          -24, 2.5, 24, 160, 6, 12, 0, 0.8, 18,     // low
          -22, 2, 12, 110, 6, 12, 0, 0.8, 12,       // mid
          -26, 2.5, 4, 75, 6, 12, 0, 0.65, 6};      // high
}

// Computed from the frame index without any state, so two channels can carry different tones in
// the same loop. The index is counted at 48 kHz.
float sine(double hz, std::size_t i, double amplitude = 0.8) {
  return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0));
}

// The crossover alone, as a reference for what the compressor splits.
struct Reference {
  // Clamps the crossover in the same way as the compressor's settings and keeps its own filter
  // state. It has to be given each frame the compressor gets, even where the result is not needed,
  // or the two stop matching.
  ThreeBandSplitter left, right;
  explicit Reference(const std::vector<double>& v)
      : left(new_three_band_splitter(clamp_crossover_pair(48000.0f, v[kLowHz], v[kHighHz]), 48000.0f)),
        right(new_three_band_splitter(clamp_crossover_pair(48000.0f, v[kLowHz], v[kHighHz]), 48000.0f)) {}
  std::pair<ThreeBands, ThreeBands> split(float l, float r) {
    return {split_three_bands(left, static_cast<double>(l)), split_three_bands(right, static_cast<double>(r))};
  }
};

TEST(MultibandCompressor, MixZeroOutputsTheSumOfTheBands) {
  std::vector<double> v = defaults();
  v[kMix] = 0;
  // A threshold of -80 dB keeps all bands compressing, so the test would notice any compressed
  // signal leaking through the mix.
  v[kLow + kThreshold] = v[kMid + kThreshold] = v[kHigh + kThreshold] = -80;
  MultibandCompressor c = new_multiband_compressor(v, 48000.0f);
  Reference ref(v);
  for (const StereoFrame& in : noise(4800, 9, 1.0f)) {
    const auto out = process_multiband_compressor(c, in.left, in.right);
    const auto [l, r] = ref.split(in.left, in.right);
    // Exact equality depends on adding in the order low, mid, high in double and rounding to float
    // once at the end.
    ASSERT_EQ(out.first, static_cast<float>(l.low + l.mid + l.high));
    ASSERT_EQ(out.second, static_cast<float>(r.low + r.mid + r.high));
  }
  // The bands compressed all along; the mix kept it out.
  EXPECT_LT(c.bands[1].core.linked.reduction, -1.0f);
}

// numpy's FFT of the impulse response: the bands of an idle compressor sum
// to an all-pass, flat in magnitude.
struct FlatCase {
  std::string name;
  double low_hz, high_hz, mix;
  bool uncapped;  // every band's range 0: ratio 1, gain exactly its makeup
};
class FlatSum : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatSum, HasAFlatMagnitude) {
  const FlatCase& c = GetParam();
  std::vector<double> v = defaults();
  v[kLowHz] = c.low_hz;
  v[kHighHz] = c.high_hz;
  v[kMix] = c.mix;
  if (c.uncapped) {
    // The threshold of -80 would make the bands compress at once. With a range of 0 they must not,
    // so the full mix is as flat as mix 0.
    for (const std::size_t band : {kLow, kMid, kHigh}) {
      v[band + kRange] = 0;
      v[band + kThreshold] = -80;
    }
  }
  MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  std::string input;
  // Feeds one impulse and records the response. 16384 frames are about 0.34 s, which gives even
  // the 30 Hz crossover time to ring out.
  for (int i = 0; i < 16384; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    input += fmt::format("{:.9g}\n", process_multiband_compressor(m, x, x).first);
  }
  const test::ProgramRun reference =
      test::run_program(fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                    test::shell_quote(VELLORAN_MAGNITUDE_REFERENCE_SCRIPT)),
                        input);
  ASSERT_TRUE(reference.succeeded()) << reference.output;
  const std::vector<double> deviation = test::parse_numbers(reference.output);
  // The script answers with a single number, the deviation from a flat magnitude.
  ASSERT_EQ(deviation.size(), 1u);
  EXPECT_LT(deviation[0], 1e-3);
}

// Besides the defaults, the rows go to a very low and a very high crossover pair at mix 0. The
// last row runs at full mix, where flatness also needs a gain of exactly 1 in each band.
INSTANTIATE_TEST_SUITE_P(Crossovers, FlatSum,
                         ::testing::Values(FlatCase{"DefaultsMixZero", 180, 2800, 0, false},
                                           FlatCase{"LowestMixZero", 30, 80, 0, false},
                                           FlatCase{"HighestMixZero", 18000, 20000, 0, false},
                                           FlatCase{"UncappedFullMix", 180, 2800, 1, true}),
                         [](const auto& info) { return info.param.name; });

// listen_band counts the bands from 1 because 0 means all of them, so the index into the arrays is
// solo - 1.
struct UncappedCase {
  std::string name;
  std::size_t band;   // first slot
  std::uint32_t solo; // listen_band of that band
  double hz;
  double makeup_db;
};
class UncappedBand : public ::testing::TestWithParam<UncappedCase> {};

TEST_P(UncappedBand, HasRatioOneAndAFloorAtItsMakeup) {
  const UncappedCase& c = GetParam();
  std::vector<double> v = defaults();
  // The range of 0 must win over the harsh settings below: the ratio of 20 is given, yet the cores
  // are expected to hold 1.
  v[c.band + kRange] = 0;
  v[c.band + kMakeup] = c.makeup_db;
  v[c.band + kThreshold] = -80;
  v[c.band + kRatio] = 20;
  // Set before construction, so the solo weights start at their targets and no fade blurs the
  // comparison.
  v[kListen] = c.solo;
  MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  const CompressorBand& band = m.bands[c.solo - 1];
  // For instance 6 dB gives about 1.995 and -4.5 dB about 0.596. With no reduction allowed, the
  // floor and the gain are both this one number.
  const float makeup = std::pow(10.0f, static_cast<float>(c.makeup_db) / 20.0f);
  EXPECT_EQ(band.core.linked.settings.ratio, 1.0f);
  EXPECT_EQ(band.core.right.settings.ratio, 1.0f);
  EXPECT_EQ(band.floor, makeup);
  // A hot tone in the soloed band comes out scaled by the makeup alone.
  Reference ref(v);
  for (std::size_t i = 0; i < 9600; ++i) {
    const float x = sine(c.hz, i);
    // The right channel is inverted, so it has the same level as the left while the two would
    // cancel in a plain sum.
    const auto out = process_multiband_compressor(m, x, -x);
    const auto [l, r] = ref.split(x, -x);
    // Listed in the order of the solo numbers, so the same solo - 1 picks the band here.
    const double want[] = {l.low, l.mid, l.high};
    ASSERT_NEAR(out.first, want[c.solo - 1] * static_cast<double>(makeup), 1e-6) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, UncappedBand,
                         ::testing::Values(UncappedCase{"LowWithMakeup", kLow, 1, 60, 6},
                                           UncappedCase{"MidWithCut", kMid, 2, 1000, -4.5},
                                           UncappedCase{"HighUnity", kHigh, 3, 9000, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(MultibandCompressor, ReductionNeverExceedsTheRangeBelowTheMakeup) {
  std::vector<double> v = defaults();
  v[kListen] = 2;
  v[kMid + kThreshold] = -80;
  v[kMid + kRatio] = 20;
  // Together with the low threshold and the ratio of 20, a very short attack drives the band hard
  // into its cap.
  v[kMid + kAttack] = 0.1;
  v[kMid + kRange] = 6;
  v[kMid + kMakeup] = 3;
  MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  // The floor is makeup minus range: 3 - 6 = -3 dB, a factor of about 0.708. It bounds the total
  // gain, with the makeup already included.
  EXPECT_EQ(m.bands[1].floor, std::pow(10.0f, -3.0f / 20.0f));
  Reference ref(v);
  const double floor = std::pow(10.0, -3.0 / 20.0);
  double last_ratio = 0;
  for (std::size_t i = 0; i < 24000; ++i) {
    const float x = sine(1000, i);
    const auto out = process_multiband_compressor(m, x, x);
    const double mid = ref.split(x, x).first.mid;
    // Close to a zero crossing the quotient would be ruled by rounding, so only samples of some
    // size are judged.
    if (std::fabs(mid) > 0.05) {
      last_ratio = out.first / mid;
      // Checked on each frame, so the gain may not dip under the floor during the attack either;
      // 1e-5 covers float rounding.
      ASSERT_GE(last_ratio, floor - 1e-5) << i;
    }
  }
  // Settled, the tone sits on the floor.
  EXPECT_NEAR(last_ratio, floor, 1e-3);
}

TEST(MultibandCompressor, ListenBandTwoFadesToTheMidBandOverAbout4Ms) {
  std::vector<double> v = defaults();
  // With mix 0 the bands pass uncompressed, so the only gain left to observe is the solo weight.
  v[kMix] = 0;
  MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  Reference ref(v);
  const std::vector<StereoFrame> input = noise(20000, 21, 0.5f);
  std::size_t i = 0;
  for (; i < 4800; ++i) {
    // The result is dropped on purpose: the call only keeps the reference filters in step with the
    // compressor's.
    ref.split(input[i].left, input[i].right);
    process_multiband_compressor(m, input[i].left, input[i].right);
  }
  v[kListen] = 2;
  // Changing the setting on a running compressor moves only the targets. The weights then follow
  // frame by frame.
  update_multiband_compressor(m, v);
  // 4 ms at 48 kHz is 192 frames: one time constant.
  for (; i < 4800 + 192; ++i) {
    ref.split(input[i].left, input[i].right);
    process_multiband_compressor(m, input[i].left, input[i].right);
  }
  // After one time constant the weights of the fading bands have dropped from 1 to 1/e, about
  // 0.368. The mid band was already at its target and must not move at all.
  EXPECT_NEAR(m.solo[0].current, std::exp(-1.0), 2e-3);
  EXPECT_EQ(m.solo[1].current, 1.0);
  EXPECT_NEAR(m.solo[2].current, std::exp(-1.0), 2e-3);
  // Ten time constants on, only the mid band is heard.
  for (; i < 4800 + 1920; ++i) {
    ref.split(input[i].left, input[i].right);
    process_multiband_compressor(m, input[i].left, input[i].right);
  }
  for (; i < 4800 + 2400; ++i) {
    const auto out = process_multiband_compressor(m, input[i].left, input[i].right);
    const auto [l, r] = ref.split(input[i].left, input[i].right);
    // Ten time constants leave about 4.5e-5 of the other two bands, which the tolerance of 1e-4
    // still covers at this input level.
    ASSERT_NEAR(out.first, l.mid, 1e-4) << i;
    ASSERT_NEAR(out.second, r.mid, 1e-4) << i;
  }
}

struct SoloCase {
  std::string name;
  double listen;
  std::array<double, 3> weights;
};
class SoloWeights : public ::testing::TestWithParam<SoloCase> {};

TEST_P(SoloWeights, StartOneHotAtTheirTargets) {
  std::vector<double> v = defaults();
  v[kListen] = GetParam().listen;
  const MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  for (std::size_t b = 0; b < 3; ++b) {
    // Current and target are both checked: a new compressor must not fade in from another
    // selection.
    EXPECT_EQ(m.solo[b].current, GetParam().weights[b]) << b;
    EXPECT_EQ(m.solo[b].target, GetParam().weights[b]) << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, SoloWeights,
                         ::testing::Values(SoloCase{"All", 0, {1, 1, 1}}, SoloCase{"Low", 1, {1, 0, 0}},
                                           SoloCase{"Mid", 2, {0, 1, 0}}, SoloCase{"High", 3, {0, 0, 1}}),
                         [](const auto& info) { return info.param.name; });

struct ChangeCase {
  std::string name;
  std::size_t slot;
  double value;
  // The number of recalculations expected in the low, mid and high band.
  std::array<std::uint64_t, 3> updates;
};
class MultibandChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(MultibandChange, ReachesOnlyTheBandsItBelongsTo) {
  MultibandCompressor m = new_multiband_compressor(defaults(), 48000.0f);
  // The same values again must not count as a change.
  update_multiband_compressor(m, defaults());
  std::vector<double> v = defaults();
  v[GetParam().slot] = GetParam().value;
  update_multiband_compressor(m, v);
  // Repeats the changed values, so a band that recalculated without comparing would reach 2
  // instead of 1.
  update_multiband_compressor(m, v);
  for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(m.bands[b].updates, GetParam().updates[b]) << b;
}

// The stereo link is shared by the cores and so reaches all three. Crossover and mix are used
// outside them and reach none.
INSTANTIATE_TEST_SUITE_P(Slots, MultibandChange,
                         ::testing::Values(ChangeCase{"HighAttackAlone", kHigh + kAttack, 9, {0, 0, 1}},
                                           ChangeCase{"LowRatioAlone", kLow + kRatio, 4, {1, 0, 0}},
                                           ChangeCase{"StereoLinkReachesEvery", kLink, 0.5, {1, 1, 1}},
                                           ChangeCase{"CrossoverReachesNone", kLowHz, 300, {0, 0, 0}},
                                           ChangeCase{"MixReachesNone", kMix, 0.5, {0, 0, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST(MultibandCompressor, HighAttackChangeLeavesTheOtherCoresAsTheyWere) {
  MultibandCompressor m = new_multiband_compressor(defaults(), 48000.0f);
  // Running tones through first gives the cores a state that an unwanted update could disturb.
  for (std::size_t i = 0; i < 2400; ++i) process_multiband_compressor(m, sine(1000, i), sine(80, i));
  // A full copy, taken before the change, serves as the reference for the comparisons below.
  const MultibandCompressor before = m;
  std::vector<double> v = defaults();
  v[kHigh + kAttack] = 100;
  update_multiband_compressor(m, v);
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_EQ(m.bands[b].core.linked.attack_coefficient, before.bands[b].core.linked.attack_coefficient);
    EXPECT_EQ(m.bands[b].core.linked.reduction, before.bands[b].core.linked.reduction);
  }
  // Going from 4 to 100 ms makes the coefficient smaller, so it acts as the share of the distance
  // covered per step.
  EXPECT_LT(m.bands[2].core.linked.attack_coefficient, before.bands[2].core.linked.attack_coefficient);
}

TEST(MultibandCompressor, CrossoversAreClampedAndRetuneBothSplitters) {
  std::vector<double> v = defaults();
  MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  // The low crossover is set above the high one on purpose. The high one keeps its 3000 Hz and the
  // low one is pulled down to 3000 / 1.12246, about 2673 Hz, a sixth of an octave below.
  v[kLowHz] = 5000;
  v[kHighHz] = 3000;
  update_multiband_compressor(m, v);
  EXPECT_NEAR(m.crossover.low_hz, 3000 / 1.122462048309373, 1e-9);
  EXPECT_EQ(m.crossover.high_hz, 3000);
  // Both channels' splitters have to follow, and the compensation filter must take the high
  // cutoff, or the bands would no longer add up to a flat sum.
  for (const ThreeBandSplitter& s : m.splitters) {
    EXPECT_NEAR(s.low.first.cutoff, m.crossover.low_hz, 1e-9);
    EXPECT_EQ(s.high.second.cutoff, 3000);
    EXPECT_EQ(s.compensation.cutoff, 3000);
  }
}

TEST(MultibandCompressor, ResetClearsSplittersAndCoresAndSnapsTheSolo) {
  std::vector<double> v = defaults();
  MultibandCompressor m = new_multiband_compressor(v, 48000.0f);
  for (std::size_t i = 0; i < 4800; ++i) process_multiband_compressor(m, sine(200, i), sine(5000, i));
  v[kListen] = 3;
  update_multiband_compressor(m, v);
  // A single frame after the change leaves the solo weights in the middle of their fade, so the
  // exact 0 and 1 below can only come from the reset.
  process_multiband_compressor(m, 0.5f, 0.5f);
  reset_multiband_compressor(m);
  EXPECT_EQ(m.solo[0].current, 0.0);
  EXPECT_EQ(m.solo[2].current, 1.0);
  for (const CompressorBand& band : m.bands) EXPECT_EQ(band.core.linked.reduction, 0.0f);
  // Any memory left in the splitters would ring on here, so silence must come out as exact zeros.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(process_multiband_compressor(m, 0.0f, 0.0f), (std::pair{0.0f, 0.0f}));
}

TEST(MultibandCompressor, TooFewValuesStopTheProgram) {
  // One value short of the full list, the closest case that has to be refused.
  const std::vector<double> few(31, 0.0);
  EXPECT_DEATH(new_multiband_compressor(few, 48000.0f), "32 values");
}

struct RateCase {
  std::string name;
  float rate;
};
class MultibandAtRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(MultibandAtRates, RunsFiniteWithoutAllocatingAndResetsToSilence) {
  // A low crossover of 18000 Hz is above the default high one of 2800, and at a rate of 8000 it is
  // also above half the rate. The clamp has to find a usable pair at each rate.
  EffectRuntime runtime = run(single_kind_node(R"("multiband_compressor")",
                                               R"({"listen_band":2,"stereo_link":0.4,"low_crossover_hz":18000})"),
                              GetParam().rate);
  const std::vector<StereoFrame> input = noise(4096, 7, 1.0f);
  double energy = 0;
  {
    // The runtime and the input exist already, so the count covers only the frames and the reset.
    test::AllocationScope scope;
    for (const StereoFrame& in : input) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
      // The energy is summed because a muted output would also be finite and allocate nothing.
      energy += static_cast<double>(out.left) * out.left;
    }
    reset_effect_runtime(runtime, false);
    for (std::size_t i = 0; i < 64; ++i) process_effect_frame(runtime, input[i]);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_GT(energy, 0.0);
  reset_effect_runtime(runtime, true);
  // Zero input after the reset must give exact zeros, so no filter memory or held signal from the
  // noise may remain.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(process_effect_frame(runtime, {0.0f, 0.0f}), (StereoFrame{0.0f, 0.0f}));
}

TEST_P(MultibandAtRates, BuildsExactlyTheAllocationsItsStorageCounts) {
  auto compiled = compile_effect_graph(parse(single_kind_node(R"("multiband_compressor")")), GetParam().rate);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  const std::uint64_t planned = compiled->storage.allocations;
  // Counts the blocks that building the runtime really takes and compares them with the number
  // planned at compile time. They must be equal, so a new allocation in the compressor also has to
  // be entered in its storage count.
  const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
  EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned));
}

// The behaviour and the allocation count are both checked at each rate, since both tests share
// this fixture.
INSTANTIATE_TEST_SUITE_P(Rates, MultibandAtRates,
                         ::testing::Values(RateCase{"At8000", 8000}, RateCase{"At44100", 44100},
                                           RateCase{"At48000", 48000}, RateCase{"At96000", 96000}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
