// The tuning table: equal temperament and a scale that reproduces it
// against mpmath, and every refusal in the order the checks are made.

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"
#include "synth-core/synth/tuning/tuning_table.hpp"

namespace velloran::synth {
namespace {

// Doubles of equal sign are ordered like their bit patterns, so the difference of the patterns
// counts the representable steps between them. 1.0 and the next double above it are 1 apart. This
// holds for finite values of the same sign, which is what the tests pass.
std::int64_t ulp_distance(double a, double b) {
  const auto ia = std::bit_cast<std::int64_t>(a);
  const auto ib = std::bit_cast<std::int64_t>(b);
  return ia > ib ? ia - ib : ib - ia;
}

// Degrees 1 to 12 lie at 100 to 1200 cents, and the last one is also the period at which the scale
// repeats. The map covers all keys, starts at key 60 and sends slots 0..11 to degrees 0..11. It is
// valid as it stands, so other cases change one field and see only that effect.
ScaleTuning twelve_tone_scale() {
  ScaleTuning t;
  for (int i = 1; i <= 12; ++i) t.scale.intervals.push_back(CentsInterval{100.0 * i});
  t.mapping = KeyboardMapping{0, 127, 60, 69, 440.0, 12, {}};
  for (int i = 0; i < 12; ++i) t.mapping.degrees.push_back(i);
  return t;
}

TEST(TuningTable, EqualTemperamentMatchesExactValues) {
  const TuningTable table = prepare_tuning_table(EqualTemperament{}).value();
  std::vector<std::string> requests;
  // One request is sent per key and the answers are read back by position, so the order of the
  // requests has to be the key order.
  for (int k = 0; k < 128; ++k) requests.push_back(fmt::format("tet {}", k));
  const auto lines = test::run_python_reference(VELLORAN_NUMERIC_REFERENCE_SCRIPT, requests);
  // The count is asserted before the loop, because a short answer would make lines[k] read past
  // the end.
  ASSERT_EQ(lines.size(), 128u);
  // The law rounds three times (the exponent (k - 69) / 12, the base-2
  // exponential, the product with 440); the exponent's rounding alone is
  // worth up to |k - 69| / 12 x ln 2 units, so two units bound the table.
  int within_one = 0;
  for (int k = 0; k < 128; ++k) {
    const std::int64_t d = ulp_distance(table.frequencies_hz[k], test::parse_hex_double(lines[k]));
    EXPECT_LE(d, 2) << "key " << k;
    within_one += d <= 1 ? 1 : 0;
  }
  // The loop allows two units for a single key. Requiring 110 of the 128 to be within one unit
  // also catches a general loss of precision that stays under the limit for each key.
  EXPECT_GE(within_one, 110);
  // At key 69 the exponent is (69 - 69) / 12 = 0, so there is nothing to round and 440 must be
  // exact.
  EXPECT_EQ(table.frequencies_hz[69], 440.0);
  // These literals do not come from the reference script, so they also guard against an error
  // shared by the script and the table.
  EXPECT_NEAR(table.frequencies_hz[60], 261.6256, 5e-5);
  EXPECT_NEAR(table.frequencies_hz[0], 8.1758, 5e-5);
  EXPECT_NEAR(table.frequencies_hz[127], 12543.854, 5e-4);
  EXPECT_EQ(table.reference_key, 69);
  EXPECT_EQ(table.reference_hz, 440.0);
  EXPECT_TRUE(table.equal_temperament);
}

TEST(TuningTable, TwelveHundredCentStepsReproduceEqualTemperamentWithoutTheFlag) {
  const TuningTable table = prepare_tuning_table(twelve_tone_scale()).value();
  const TuningTable tet = prepare_tuning_table(EqualTemperament{}).value();
  for (int k = 0; k < 128; ++k) EXPECT_LE(ulp_distance(table.frequencies_hz[k], tet.frequencies_hz[k]), 2) << k;
  EXPECT_EQ(table.frequencies_hz[69], 440.0);
  EXPECT_NEAR(table.frequencies_hz[60], 261.6256, 5e-5);
  // Key 72 is degree 12, at 1200 cents, and the reference key 69 is degree 9, at 900. The 300
  // cents between them turn 440 Hz into about 523.25.
  EXPECT_NEAR(table.frequencies_hz[72], 523.2511, 5e-5);
  // The flag records that equal temperament was asked for, not that the frequencies happen to
  // match it.
  EXPECT_FALSE(table.equal_temperament);
  EXPECT_EQ(table.reference_key, 69);
}

TEST(TuningTable, RatioCentsMatchExactValue) {
  const auto lines = test::run_python_reference(VELLORAN_NUMERIC_REFERENCE_SCRIPT, {"ratio 3 2"});
  ASSERT_EQ(lines.size(), 1u);
  // A ratio becomes 1200 * log2(3 / 2) cents, about 701.955.
  const double cents = interval_cents(RatioInterval{3, 2}).value();
  EXPECT_LE(ulp_distance(cents, test::parse_hex_double(lines[0])), 1);
  EXPECT_NEAR(cents, 701.955, 5e-4);
}

TEST(TuningTable, EmptyScaleSoundsEveryMappedKeyAtTheReference) {
  ScaleTuning t;
  // Without intervals there is no distance between keys, so those in the mapped range 10..100 all
  // take the reference frequency. Keys outside the range hold 0.0, the table's mark for an
  // unmapped key.
  t.mapping = KeyboardMapping{10, 100, 60, 69, 300.0, 12, {}};
  const TuningTable table = prepare_tuning_table(t).value();
  EXPECT_EQ(table.frequencies_hz[9], 0.0);
  EXPECT_EQ(table.frequencies_hz[10], 300.0);
  EXPECT_EQ(table.frequencies_hz[100], 300.0);
  EXPECT_EQ(table.frequencies_hz[101], 0.0);
}

TEST(TuningTable, EmptyDegreeListMapsKeysLinearlyAroundTheMiddleKey) {
  ScaleTuning t = twelve_tone_scale();
  // With no degree list the distance from the middle key is itself the degree: key 65 is degree 1,
  // 100 cents up, and key 52 is degree -12, one period down, which halves 200 Hz to 100.
  t.mapping.degrees.clear();
  t.mapping.middle_key = 64;
  t.mapping.reference_key = 64;
  t.mapping.reference_hz = 200.0;
  const TuningTable table = prepare_tuning_table(t).value();
  EXPECT_EQ(table.frequencies_hz[64], 200.0);
  EXPECT_DOUBLE_EQ(table.frequencies_hz[65], 200.0 * std::exp2(100.0 / 1200.0));
  EXPECT_DOUBLE_EQ(table.frequencies_hz[52], 100.0);
}

TEST(TuningTable, KeysBelowTheMiddleUseFloorDivision) {
  // Twelve slots with only slot 11 mapped, to degree 5: key middle - 1 is
  // slot 11 of repetition -1, degree -12 + 5 = -7.
  ScaleTuning t = twelve_tone_scale();
  // The other slots are unmapped, so a key that is sent to the wrong slot gives 0 Hz and not a
  // near miss.
  t.mapping.degrees.assign(12, std::nullopt);
  t.mapping.degrees[11] = 5;
  t.mapping.reference_key = 71;  // slot 11, repetition 0: degree 5
  const TuningTable table = prepare_tuning_table(t).value();
  EXPECT_EQ(table.frequencies_hz[71], 440.0);
  // Key 59 is at distance -1. Truncating division would give repetition 0 with slot -1, which is
  // not in the map. Degree -7 lies 1200 cents below the reference degree 5, hence 220 Hz.
  EXPECT_DOUBLE_EQ(table.frequencies_hz[59], 220.0);
  // Key 60 is slot 0, which has no degree, so even the middle key is silent.
  EXPECT_EQ(table.frequencies_hz[60], 0.0);
}

TEST(TuningTable, ReferenceKeyOutsideTheRangeStillSetsTheReferenceDegree) {
  ScaleTuning t = twelve_tone_scale();
  // The range now begins above the reference key 69. That key gets no frequency of its own but
  // still anchors the others: key 81 is 12 degrees higher, one period, so 880 Hz.
  t.mapping.first_key = 72;
  const TuningTable table = prepare_tuning_table(t).value();
  EXPECT_EQ(table.frequencies_hz[69], 0.0);
  EXPECT_DOUBLE_EQ(table.frequencies_hz[81], 880.0);
}

TEST(TuningTable, KeyFrequenciesKeepNullsAsUnmapped) {
  KeyFrequencies k;
  k.reference_key = 3;
  k.frequencies_hz.assign(128, std::nullopt);
  k.frequencies_hz[3] = 123.5;
  // 1e6 Hz is the upper limit itself and is accepted.
  k.frequencies_hz[4] = 1e6;
  const TuningTable table = prepare_tuning_table(k).value();
  EXPECT_EQ(table.frequencies_hz[3], 123.5);
  EXPECT_EQ(table.frequencies_hz[4], 1e6);
  EXPECT_EQ(table.frequencies_hz[5], 0.0);
  // This form has no separate reference frequency; it is taken from the entry of the reference
  // key.
  EXPECT_EQ(table.reference_hz, 123.5);
  EXPECT_EQ(table.reference_key, 3);
  EXPECT_FALSE(table.equal_temperament);
}

// The message is the complete error text, so a change of wording in the table code has to be made
// here too.
struct RefusalCase {
  const char* name;
  TuningSpec spec;
  const char* message;
};

// The count may differ from 128 and the reference may go past 127, so the same helper builds both
// valid and refused tables.
KeyFrequencies keys(std::size_t count, std::uint8_t reference, double fill) {
  KeyFrequencies k;
  k.reference_key = reference;
  k.frequencies_hz.assign(count, fill);
  return k;
}

// Takes the table by value so that calls can be nested to plant two faults. The key must be below
// the count given to keys().
KeyFrequencies with_key(KeyFrequencies k, std::size_t key, std::optional<double> hz) {
  k.frequencies_hz[key] = hz;
  return k;
}

// The edit is a plain function pointer, so only lambdas without captures can be passed. Each
// starts from a fresh valid scale and therefore shows the effect of its own change.
TuningSpec with_scale(void (*edit)(ScaleTuning&)) {
  ScaleTuning t = twelve_tone_scale();
  edit(t);
  return t;
}

class TuningRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TuningRefusals, GiveTheFirstBrokenRulesMessage) {
  const auto result = prepare_tuning_table(GetParam().spec);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().message);
}

// A zero entry, of either sign, passes the range check and gets its own message. Unmapping slot 9
// hits the reference because 69 - 60 = 9. With 500000 Hz at key 69, key 81 reaches exactly 1000000
// and is still allowed, so key 82 is the first one refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, TuningRefusals,
    ::testing::Values(
        RefusalCase{"keys_127", keys(127, 69, 440.0), "absolute tuning requires 128 keys and a 0..127 reference"},
        RefusalCase{"keys_129", keys(129, 69, 440.0), "absolute tuning requires 128 keys and a 0..127 reference"},
        RefusalCase{"reference_128", keys(128, 128, 440.0),
                    "absolute tuning requires 128 keys and a 0..127 reference"},
        RefusalCase{"long_name",
                    [] {
                      // The key count of 129 is wrong as well; the message expected is the one for
                      // the name, so the name length is checked first.
                      KeyFrequencies k = keys(129, 69, 440.0);
                      k.name.assign(4097, 'x');
                      return k;
                    }(),
                    "description exceeds 4096 UTF-8 bytes"},
        RefusalCase{"null_reference", with_key(keys(128, 69, 440.0), 69, std::nullopt),
                    "reference key cannot be unmapped"},
        RefusalCase{"zero_entry", with_key(keys(128, 69, 440.0), 5, 0.0),
                    "zero Hz must be an explicit unmapped/null key"},
        RefusalCase{"negative_zero_entry", with_key(keys(128, 69, 440.0), 5, -0.0),
                    "zero Hz must be an explicit unmapped/null key"},
        // The range check runs over the keys first, so a later bad key wins
        // over an earlier zero entry.
        RefusalCase{"range_before_zero", with_key(with_key(keys(128, 69, 440.0), 5, 0.0), 90, 2e6),
                    "key 90 frequency outside 0.000001..1000000 Hz"},
        RefusalCase{"nan_entry", with_key(keys(128, 69, 440.0), 7, NAN),
                    "key 7 frequency outside 0.000001..1000000 Hz"},
        RefusalCase{"ratio_zero",
                    with_scale([](ScaleTuning& t) { t.scale.intervals[3] = RatioInterval{0, 2}; }),
                    "ratio numerator and denominator must be positive"},
        RefusalCase{"cents_beyond_96000",
                    with_scale([](ScaleTuning& t) { t.scale.intervals[3] = CentsInterval{96000.1}; }),
                    "interval must be finite and within +/-96000 cents"},
        RefusalCase{"too_many_degrees",
                    with_scale([](ScaleTuning& t) { t.scale.intervals.assign(4097, CentsInterval{1.0}); }),
                    "scale exceeds 4096 degrees"},
        RefusalCase{"first_after_last", with_scale([](ScaleTuning& t) { t.mapping.first_key = 100;
                      // Both keys are inside 0..127, so only their order breaks the rule.
                      t.mapping.last_key = 99; }),
                    "keyboard keys must be within 0..127 and first <= last"},
        RefusalCase{"middle_key_128", with_scale([](ScaleTuning& t) { t.mapping.middle_key = 128; }),
                    "keyboard keys must be within 0..127 and first <= last"},
        RefusalCase{"reference_hz_low", with_scale([](ScaleTuning& t) { t.mapping.reference_hz = 1e-7; }),
                    "reference frequency must be within 0.000001..1000000 Hz"},
        RefusalCase{"map_too_long",
                    with_scale([](ScaleTuning& t) { t.mapping.degrees.assign(4097, 0); }),
                    "keyboard map exceeds 4096 entries"},
        RefusalCase{"scale_reference_unmapped",
                    with_scale([](ScaleTuning& t) { t.mapping.degrees[9] = std::nullopt; }),
                    "reference key cannot be unmapped"},
        RefusalCase{"mapped_key_too_high",
                    with_scale([](ScaleTuning& t) { t.mapping.reference_hz = 500000.0; }),
                    "mapped key 82 frequency outside supported Hz range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TuningTable, IntervalLimitsAreInclusive) {
  // The limit belongs to the allowed range on both sides, while 96000.1 is refused in the table
  // above.
  EXPECT_EQ(interval_cents(CentsInterval{96000.0}).value(), 96000.0);
  EXPECT_EQ(interval_cents(CentsInterval{-96000.0}).value(), -96000.0);
  EXPECT_FALSE(interval_cents(CentsInterval{NAN}).has_value());
  Scale s;
  // 4096 name bytes and 4096 intervals are both allowed together; the refusals begin at 4097.
  s.name.assign(4096, 'n');
  s.intervals.assign(4096, CentsInterval{1.0});
  EXPECT_TRUE(validate_scale(s).has_value());
}

TEST(TuningTable, SpanWrapsDegreesIntoEarlierPeriods) {
  Scale s;
  s.intervals = {CentsInterval{200.0}, CentsInterval{700.0}, CentsInterval{1200.0}};
  // The last interval, 1200, is the period, so the scale repeats every three degrees and degree 2
  // is at 700.
  EXPECT_EQ(scale_span_cents(s, 0, 2).value(), 700.0);
  // Degree -1 is degree 2 of the period below: 700 - 1200 = -500 cents.
  EXPECT_EQ(scale_span_cents(s, 0, -1).value(), -1200.0 + 700.0);
  // Degree 4 is one period plus degree 1, 1400 cents, and taking away the 200 of degree 1 leaves
  // one period.
  EXPECT_EQ(scale_span_cents(s, 1, 4).value(), 1200.0 + 200.0 - 200.0);
  // Degrees 2^64 apart in periods: the difference is formed exactly.
  EXPECT_EQ(scale_span_cents(s, INT64_MIN + 2, INT64_MAX - 1).value(), 1200.0 * 6148914691236517204.0);
}

}  // namespace
}  // namespace velloran::synth
