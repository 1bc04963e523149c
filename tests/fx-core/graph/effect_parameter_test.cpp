/*
 * Checks the tables that list effect parameters, and the two steps that turn a listed row into a
 * usable value. A row is found by kind and key, resolve_effect_parameter_domain fits its range to
 * the sample rate, and new_effect_parameter clamps and rounds a requested number into that fitted
 * range. The tests follow the same path: row counts and contents, the echo delay that depends on
 * its capacity, fitting, building, then key names. Numbers are compared exactly, so a change to a
 * quoted row or to a rate limit has to be made here too.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <string>

#include "fx-core/graph/effect_parameter.hpp"

namespace velloran::fx {
namespace {

using K = EffectParameterKey;

// `label` becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores and wants no two alike within an instantiation.
struct CountCase {
  const char* label;
  EffectKind kind;
  std::size_t rows;
};

class EffectParameterRows : public ::testing::TestWithParam<CountCase> {};

// Asks with the full kind, not just its tag, since a kind's settings can change the answer: a peak
// equalizer has 3 rows, a lowpass one 2.
TEST_P(EffectParameterRows, Count) { EXPECT_EQ(describe_effect_parameters(GetParam().kind).size(), GetParam().rows); }

EffectKind unit(EffectKindTag tag) { return EffectKind::unit(tag); }

// Kinds with a setting are built by their own factory. The equalizer is listed with five modes
// because its count varies between them. The list is written by hand, so a new kind or an added
// table row needs an edit here.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectParameterRows,
    ::testing::Values(
        CountCase{"Input", unit(EffectKindTag::Input), 0}, CountCase{"Gain", unit(EffectKindTag::Gain), 2},
        CountCase{"Mixer", unit(EffectKindTag::Mixer), 1},
        CountCase{"EqualizerPeak", EffectKind::equalizer(EqualizerMode::Peak), 3},
        CountCase{"EqualizerLowShelf", EffectKind::equalizer(EqualizerMode::LowShelf), 3},
        CountCase{"EqualizerHighShelf", EffectKind::equalizer(EqualizerMode::HighShelf), 3},
        CountCase{"EqualizerLowpass", EffectKind::equalizer(EqualizerMode::Lowpass), 2},
        CountCase{"EqualizerHighpass", EffectKind::equalizer(EqualizerMode::Highpass), 2},
        CountCase{"Echo", EffectKind::echo(800), 10}, CountCase{"Reverb", unit(EffectKindTag::Reverb), 9},
        CountCase{"StereoWidth", unit(EffectKindTag::StereoWidth), 8},
        CountCase{"LinkedBusDynamics", unit(EffectKindTag::LinkedBusDynamics), 9},
        CountCase{"Compressor", unit(EffectKindTag::Compressor), 16},
        CountCase{"SoftClipper", EffectKind::soft_clipper(SoftClipperMode::Hard), 2},
        CountCase{"Chorus", unit(EffectKindTag::Chorus), 7}, CountCase{"Phaser", EffectKind::phaser(4), 4},
        CountCase{"StereoDelay", unit(EffectKindTag::StereoDelay), 15},
        CountCase{"RoomReverb", unit(EffectKindTag::RoomReverb), 13},
        CountCase{"DeEsser", unit(EffectKindTag::DeEsser), 13},
        CountCase{"TransientShaper", unit(EffectKindTag::TransientShaper), 8},
        CountCase{"StereoTremolo", unit(EffectKindTag::StereoTremolo), 7},
        CountCase{"AutoPan", unit(EffectKindTag::AutoPan), 7}, CountCase{"Flanger", unit(EffectKindTag::Flanger), 8},
        CountCase{"Saturation", unit(EffectKindTag::Saturation), 8},
        CountCase{"StereoChorus", unit(EffectKindTag::StereoChorus), 15},
        CountCase{"TruePeakLimiter", unit(EffectKindTag::TruePeakLimiter), 8},
        CountCase{"DynamicEqualizer", unit(EffectKindTag::DynamicEqualizer), 13},
        CountCase{"MultibandCompressor", unit(EffectKindTag::MultibandCompressor), 32},
        CountCase{"Expander", EffectKind::expander(ExpanderLookahead::Long), 16},
        CountCase{"RotarySpeaker", unit(EffectKindTag::RotarySpeaker), 18},
        CountCase{"StereoPhaser", unit(EffectKindTag::StereoPhaser), 16},
        CountCase{"AcousticRoom", unit(EffectKindTag::AcousticRoom), 18},
        CountCase{"PatternDelay", unit(EffectKindTag::PatternDelay), 38},
        CountCase{"HarmonicDrive", unit(EffectKindTag::HarmonicDrive), 21},
        CountCase{"ResonanceSuppressor", unit(EffectKindTag::ResonanceSuppressor), 11},
        CountCase{"OctaveSynth", unit(EffectKindTag::OctaveSynth), 15},
        CountCase{"StereoDetune", unit(EffectKindTag::StereoDetune), 17},
        CountCase{"HarmonicTremolo", unit(EffectKindTag::HarmonicTremolo), 17},
        CountCase{"EnvelopeFilter", unit(EffectKindTag::EnvelopeFilter), 18}),
    [](const auto& info) { return std::string(info.param.label); });

// The casts need kinds and keys numbered from 0 without gaps. A key at or above the count would
// index past the bitset, whose operator[] is not required to check bounds.
TEST(EffectParameterTables, EveryKeyIsUsedAndListedOncePerKind) {
  std::bitset<kEffectParameterKeyCount> used;
  for (std::size_t code = 0; code < kEffectKindCount; ++code) {
    // Starts empty for each kind, because two kinds may list the same key; a repeat is an error
    // only within one kind.
    std::bitset<kEffectParameterKeyCount> in_kind;
    for (const EffectParameterDescriptor& d : effect_parameter_table(static_cast<EffectKindTag>(code))) {
      const auto index = static_cast<std::size_t>(d.key);
      EXPECT_FALSE(in_kind[index]) << effect_kind_names()[code] << " lists " << effect_parameter_key_name(d.key)
                                   << " twice";
      in_kind[index] = true;
      // The default must lie inside the listed range, ends included. A NaN among the three numbers
      // fails as well, since comparisons with NaN are false.
      EXPECT_LE(d.minimum, d.default_value) << effect_kind_names()[code] << " " << d.label;
      EXPECT_LE(d.default_value, d.maximum) << effect_kind_names()[code] << " " << d.label;
    }
    used |= in_kind;
  }
  // A key that stays in the enum after its last row is gone leaves its bit clear and fails here.
  EXPECT_TRUE(used.all()) << used.count() << " of 216 keys are used";
}

// Rows are quoted by position, so reordering a table breaks this test even when its contents stay
// the same. Position matters to the runtime tests too, which read a node's parameters by index.
TEST(EffectParameterTables, QuotedRows) {
  const auto saturation = effect_parameter_table(EffectKindTag::Saturation);
  ASSERT_EQ(saturation.size(), 8u);
  // The listed maximum, 172800, is 0.45 × 384000, the limit at the highest accepted rate. Lower
  // rates need it fitted first: at 48000 it becomes 21600.
  EXPECT_EQ(saturation[4], (EffectParameterDescriptor{"Wet high cut", "Hz", 1000, 172800, 18000, 20, K::HighCutHz,
                                                      false}));
  const auto gain = describe_effect_parameters(EffectKind::unit(EffectKindTag::Gain));
  EXPECT_EQ(gain[1], (EffectParameterDescriptor{"Stereo balance", "linear", -1, 1, 0, 10, K::Pan, false}));
  const auto echo = effect_parameter_table(EffectKindTag::Echo);
  EXPECT_EQ(echo[3].label, "Feedback lowpass");
  EXPECT_EQ(echo[2].label, "Dry/wet");
  EXPECT_EQ(effect_parameter_table(EffectKindTag::MultibandCompressor)[2].label, "Parallel mix");
  const auto pass = describe_effect_parameters(EffectKind::equalizer(EqualizerMode::Highpass));
  // ASSERT rather than EXPECT, because the reads below would index past a shorter list.
  ASSERT_EQ(pass.size(), 2u);
  EXPECT_EQ(pass[0].key, K::Frequency);
  EXPECT_EQ(pass[1].key, K::Q);
  EXPECT_EQ(effect_parameter_table(EffectKindTag::PatternDelay).back().key, K::TapHPan);
}

// `capacity` is a float while the expected numbers are doubles, so the widened value is what has
// to match.
struct EchoCase {
  const char* label;
  float capacity;
  double maximum;
  double default_value;
};

class EchoDelayDescriptor : public ::testing::TestWithParam<EchoCase> {};

// The capacity becomes the maximum, and the default comes down to it when it is shorter: 200 gives
// a default of 200, while 5000 leaves 350. The minimum is still 0 here, because raising it to one
// sample needs the rate.
TEST_P(EchoDelayDescriptor, FollowsCapacity) {
  const auto list = describe_effect_parameters(EffectKind::echo(GetParam().capacity));
  ASSERT_EQ(list[0].key, K::DelayMs);
  EXPECT_EQ(list[0].maximum, GetParam().maximum);
  EXPECT_EQ(list[0].default_value, GetParam().default_value);
  EXPECT_EQ(list[0].minimum, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, EchoDelayDescriptor,
                         ::testing::Values(EchoCase{"Short", 200, 200, 200}, EchoCase{"Shorter", 120, 120, 120},
                                           EchoCase{"Longest", 5000, 5000, 350},
                                           // Widened from f32: not the decimal 1.1.
                                           EchoCase{"Fraction", 1.1f, double(1.1f), double(1.1f)}),
                         [](const auto& info) { return std::string(info.param.label); });

// Looks in the table by tag alone, so settings play no part: an echo row keeps its listed 5000 ms
// maximum and 350 ms default. The reference is used after the call, which relies on
// effect_parameter_table giving a view of lasting storage.
const EffectParameterDescriptor& row_of(EffectKind kind, EffectParameterKey key) {
  for (const EffectParameterDescriptor& d : effect_parameter_table(kind.tag)) {
    if (d.key == key) return d;
  }
  // ADD_FAILURE records the miss without ending the function, so some valid row must still be
  // returned.
  ADD_FAILURE() << "no row";
  return effect_parameter_table(EffectKindTag::Gain)[0];
}

struct ResolveCase {
  const char* label;
  EffectKindTag kind;
  EffectParameterKey key;
  float rate;
  double minimum;
  double maximum;
  double default_value;
};

class EffectParameterResolution : public ::testing::TestWithParam<ResolveCase> {};

// The ASSERT stops before a refused result is dereferenced. Exact comparison means the limit has
// to be computed in double, as 0.42 * 29760.0 is in the cases.
TEST_P(EffectParameterResolution, FitsTheRate) {
  const ResolveCase& c = GetParam();
  const auto fitted = resolve_effect_parameter_domain(row_of(EffectKind::unit(c.kind), c.key), c.rate);
  ASSERT_TRUE(fitted.has_value()) << fitted.error().display();
  EXPECT_EQ(fitted->minimum, c.minimum);
  EXPECT_EQ(fitted->maximum, c.maximum);
  EXPECT_EQ(fitted->default_value, c.default_value);
}

// The fitted maximum is the lower of the listed one and a fraction of the rate: 0.45 for the
// cutoffs (3600 at 8000) and 0.42 for ResonanceHighHz (3360 at 8000). The listed 12500 takes over
// near 12500 / 0.42, about 29762; at 29760 the fraction still wins with 12499.2. A default above
// the fitted maximum comes down with it, as 18000 does to 3600.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectParameterResolution,
    ::testing::Values(
        ResolveCase{"SaturationHighCutAt8k", EffectKindTag::Saturation, K::HighCutHz, 8000, 1000, 3600, 3600},
        ResolveCase{"SaturationHighCutAt48k", EffectKindTag::Saturation, K::HighCutHz, 48000, 1000, 21600, 18000},
        ResolveCase{"ResonanceHighAt8k", EffectKindTag::ResonanceSuppressor, K::ResonanceHighHz, 8000, 300, 3360,
                    3360},
        ResolveCase{"ResonanceHighListedAbove29762", EffectKindTag::ResonanceSuppressor, K::ResonanceHighHz, 29762,
                    300, 12500, 5800},
        ResolveCase{"ResonanceHighJustBelow", EffectKindTag::ResonanceSuppressor, K::ResonanceHighHz, 29760, 300,
                    0.42 * 29760.0, 5800},
        ResolveCase{"EqualizerFrequencyAt48k", EffectKindTag::Equalizer, K::Frequency, 48000, 20, 21600, 1000},
        ResolveCase{"SideShelfAt8k", EffectKindTag::StereoWidth, K::SideShelfHz, 8000, 500, 3600, 3500},
        ResolveCase{"EchoDelayOneSample", EffectKindTag::Echo, K::DelayMs, 48000, 1000.0 / 48000.0, 5000, 350},
        // Keys without a rate rule keep their listed range.
        ResolveCase{"RatioUnchanged", EffectKindTag::Compressor, K::Ratio, 8000, 1, 100, 4},
        ResolveCase{"HighestRate", EffectKindTag::Equalizer, K::Frequency, 384000, 20, 172800, 1000}),
    [](const auto& info) { return std::string(info.param.label); });

// Both ends of the range are accepted. The float 384000.1f is stored as 384000.09375, still just
// above the limit.
TEST(EffectParameterResolution, RefusesRatesOutside8kTo384k) {
  const auto& d = row_of(EffectKind::unit(EffectKindTag::Gain), K::Level);
  // NaN is worth its own entry: neither `rate < 8000` nor `rate > 384000` is true for it.
  for (const float rate : {7999.9f, 384000.1f, 0.0f, -48000.0f, NAN, INFINITY}) {
    const auto r = resolve_effect_parameter_domain(d, rate);
    ASSERT_FALSE(r.has_value()) << rate;
    EXPECT_EQ(r.error().display(), "effect graph sample rate must be finite8..=384kHz") << rate;
    EXPECT_FALSE(new_effect_parameter(d, 1, rate, 0, K::Level).has_value());
  }
  EXPECT_TRUE(resolve_effect_parameter_domain(d, 8000).has_value());
  EXPECT_TRUE(resolve_effect_parameter_domain(d, 384000).has_value());
}

TEST(EffectParameterResolution, RefusesAnEmptyOrUnboundedRange) {
  // A copy, not a reference, so that the edits below cannot reach the table's own row.
  EffectParameterDescriptor d = row_of(EffectKind::unit(EffectKindTag::Gain), K::Level);
  d.minimum = 5;
  EXPECT_EQ(resolve_effect_parameter_domain(d, 48000).error().display(),
            "invalid effect graph: invalid physical parameter range");
  // The minimum is put back first, which leaves the infinite maximum as the one cause of the
  // second refusal.
  d.minimum = 0;
  d.maximum = INFINITY;
  EXPECT_EQ(resolve_effect_parameter_domain(d, 48000).error().display(),
            "invalid effect graph: invalid physical parameter range");
  // An echo capacity below one sample leaves no delay range.
  const auto echo = describe_effect_parameters(EffectKind::echo(0.01f));
  // One sample at 48000 lasts 1000 / 48000, about 0.0208 ms. The minimum is raised to that and
  // passes the 0.01 ms maximum.
  EXPECT_EQ(resolve_effect_parameter_domain(echo[0], 48000).error().display(),
            "invalid effect graph: invalid physical parameter range");
}

struct BuildCase {
  const char* label;
  EffectKindTag kind;
  EffectParameterKey key;
  float rate;
  double requested;
  double value;
};

class EffectParameterBuild : public ::testing::TestWithParam<BuildCase> {};

// The state keeps the number as requested beside the clamped one, together with the listed row and
// the rate. Node 7 is arbitrary and must come back unchanged.
TEST_P(EffectParameterBuild, ClampsAndRounds) {
  const BuildCase& c = GetParam();
  const EffectParameterDescriptor& d = row_of(EffectKind::unit(c.kind), c.key);
  const auto state = new_effect_parameter(d, c.requested, c.rate, 7, c.key);
  ASSERT_TRUE(state.has_value()) << state.error().display();
  EXPECT_EQ(state->value, c.value);
  EXPECT_EQ(state->requested, c.requested);
  EXPECT_EQ(state->node, 7u);
  EXPECT_EQ(state->key, c.key);
  EXPECT_EQ(state->descriptor, d);  // as listed, not fitted
  EXPECT_EQ(state->sample_rate, c.rate);
}

// Voices are held to 1..4 and rounded to whole numbers. The frequency stops at 0.45 × 48000 =
// 21600, and a delay of 0 rises to one sample without being rounded to a whole millisecond.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectParameterBuild,
    ::testing::Values(BuildCase{"VoicesHalfUp", EffectKindTag::Chorus, K::Voices, 48000, 2.5, 3},
                      BuildCase{"VoicesJustBelowHalf", EffectKindTag::Chorus, K::Voices, 48000, 1.4999, 1},
                      BuildCase{"VoicesAboveRange", EffectKindTag::Chorus, K::Voices, 48000, 7, 4},
                      BuildCase{"VoicesBelowRange", EffectKindTag::Chorus, K::Voices, 48000, -3, 1},
                      BuildCase{"MonitorHalfUp", EffectKindTag::StereoWidth, K::ImageMonitor, 48000, 1.5, 2},
                      BuildCase{"FrequencyClampedAtRate", EffectKindTag::Equalizer, K::Frequency, 48000, 30000, 21600},
                      BuildCase{"DelayRaisedToOneSample", EffectKindTag::Echo, K::DelayMs, 48000, 0,
                                1000.0 / 48000.0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EffectParameterBuild, NegativeHalvesGoAwayFromZero) {
  const EffectParameterDescriptor d{"Choice", "", -5, 5, 0, 0, K::Level, true};
  EXPECT_EQ(new_effect_parameter(d, -2.5, 48000, 0, K::Level)->value, -3.0);
  EXPECT_EQ(new_effect_parameter(d, 2.5, 48000, 0, K::Level)->value, 3.0);
  EXPECT_EQ(new_effect_parameter(d, -2.4999, 48000, 0, K::Level)->value, -2.0);
}

// An infinite request is refused, not clamped to the nearer end of the range.
TEST(EffectParameterBuild, RefusesNonFiniteValues) {
  const auto& d = row_of(EffectKind::unit(EffectKindTag::Gain), K::Level);
  for (const double v : {NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(new_effect_parameter(d, v, 48000, 0, K::Level).error().display(),
              "invalid effect graph: non-finite physical effect parameter");
  }
}

// A name's index is its enumerator's value, so both lists must keep the same order. Three
// positions are pinned by text because the loop alone would still pass if names and enumerators
// moved together.
TEST(EffectParameterKeys, NamesRoundTripInIndexOrder) {
  const auto names = effect_parameter_key_names();
  EXPECT_EQ(names.front(), "level");
  EXPECT_EQ(names[137], "tap_d_pan");
  EXPECT_EQ(names.back(), "image_monitor");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto key = find_effect_parameter_key(names[i]);
    ASSERT_TRUE(key.has_value()) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*key), i);
  }
  // Lookup takes the exact text: a capital, a trailing space, an empty name or an unknown word
  // finds no key.
  EXPECT_FALSE(find_effect_parameter_key("Mix").has_value());
  EXPECT_FALSE(find_effect_parameter_key("mix ").has_value());
  EXPECT_FALSE(find_effect_parameter_key("").has_value());
  EXPECT_FALSE(find_effect_parameter_key("zzz").has_value());
}

}  // namespace
}  // namespace velloran::fx
