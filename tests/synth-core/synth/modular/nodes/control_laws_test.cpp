// Control sanitisers, macro slots and stored value lists.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/modular/nodes/stored_values.hpp"

namespace velloran::synth {
namespace {

// raw goes into the sanitiser and want is what must come back; the braces give rise, fall and
// reset value.
struct SlewCase {
  const char* name;
  std::uint8_t mode;
  SlewControls raw;
  SlewControls want;
};

class SlewSanitiser : public ::testing::TestWithParam<SlewCase> {};

TEST_P(SlewSanitiser, TakesTheModesDefaultsAndRanges) {
  const SlewControls got = sanitize_slew_controls(GetParam().mode, GetParam().raw);
  EXPECT_EQ(got.rise, GetParam().want.rise);
  EXPECT_EQ(got.fall, GetParam().want.fall);
  EXPECT_EQ(got.reset_value, GetParam().want.reset_value);
}

// Mode 0 is linear and mode 1 exponential, each with its own defaults. Infinity takes the default
// as NaN does: the exponential fall becomes 250, not its limit of 60000. Mode 7 gets the
// exponential limits, so a rise of 0.001 is raised to 0.01.
INSTANTIATE_TEST_SUITE_P(
    Modes, SlewSanitiser,
    ::testing::Values(SlewCase{"linear_defaults", 0, {NAN, NAN, NAN}, {24.0f, 36.0f, 0.0f}},
                      SlewCase{"exponential_defaults", 1, {NAN, INFINITY, NAN}, {120.0f, 250.0f, 0.0f}},
                      SlewCase{"linear_fall_limited", 0, {-1.0f, 1e12f, 2e6f}, {0.0f, 1e9f, 1e6f}},
                      SlewCase{"exponential_rise_raised", 7, {0.001f, 1e9f, -3.0f}, {0.01f, 60000.0f, -3.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnisonSanitisers, ClampEachSetting) {
  const auto outer = sanitize_unison_outer_controls({NAN, 2.0f, 3.0f, 7.0f, 0.99f, -1.0f, NAN});
  // NaN entries take their defaults, here 15 and 0, while finite ones stop at the nearest limit,
  // as 7 does at 4 and 0.99 at 0.95.
  EXPECT_EQ(outer, (std::array<float, 7>{15.0f, 1.0f, 1.0f, 4.0f, 0.95f, 0.0f, 0.0f}));
  const auto osc = sanitize_unison_oscillator_controls({100.0f, -3000.0f, NAN, 2.0f, NAN, 0.5f});
  EXPECT_EQ(osc, (std::array<float, 6>{64.0f, -2400.0f, 1.0f, 1.0f, 0.0f, 0.45f}));
}

TEST(PianoSanitiser, ClampsAndDefaultsInOrder) {
  const auto p = sanitize_piano_model({NAN, 2.0f, -1.0f, 0.5f, 10000.0f, -200.0f, NAN});
  // The first and last entries are defaults for NaN; 0.5 is in range and passes unchanged.
  EXPECT_EQ(p, (std::array<float, 7>{0.62f, 1.0f, 0.0f, 0.5f, 5000.0f, -100.0f, 0.9f}));
}

TEST(MacroStore, Binary64SlotsWidenAndBinary32SlotsKeep) {
  MacroValueStore wide;
  wide.binary64 = true;
  const MappingValue v = store_macro_mapping_value(wide, 7, MappingValue::binary32(0.1f));
  EXPECT_TRUE(v.is_binary64());
  // The slot holds the float 0.1f widened, which is not the double 0.1: they part around the ninth
  // decimal.
  EXPECT_EQ(wide.wide[7], static_cast<double>(0.1f));
  MacroValueStore narrow;
  EXPECT_EQ(store_macro_mapping_value(narrow, 0, MappingValue::binary32(0.25f)), MappingValue::binary32(0.25f));
  // A binary32 store does not round a binary64 value, it stops the process. The brackets are
  // escaped because the expected message is a regular expression.
  EXPECT_DEATH(store_macro_mapping_value(narrow, 1, MappingValue::binary64(0.5)),
               "assertion failed: matches!\\(value, MappingValue::Binary32\\(_\\)\\)");
  // Slots run from 0 to 7, so 8 is the first index refused.
  EXPECT_DEATH(store_macro_mapping_value(wide, 8, MappingValue::binary32(0.5f)), "macro index below 8");
}

TEST(StoredValues, ReadKeepsThePrecisionAndCopyKeepsTheBits) {
  StoredValueList wide{std::vector<double>{1.0, -0.0}};
  EXPECT_TRUE(read_stored_mapping_value(wide, 0).is_binary64());
  StoredValueList narrow{std::vector<float>{2.0f}};
  EXPECT_FALSE(read_stored_mapping_value(narrow, 0).is_binary64());
  StoredValueList copy{std::vector<double>{0.0, 0.0}};
  // A NaN with extra payload bits. It would not compare equal even to itself, so the copy is
  // checked through its bits, and -0.0 through its sign.
  std::get<std::vector<double>>(wide.values)[0] = std::bit_cast<double>(0x7ff8000000000123ULL);
  copy_value_list(copy, wide);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<std::vector<double>>(copy.values)[0]), 0x7ff8000000000123ULL);
  EXPECT_TRUE(std::signbit(std::get<std::vector<double>>(copy.values)[1]));
  // The lists differ in both element type and length; a copy needs a destination that already
  // matches its source.
  EXPECT_DEATH(copy_value_list(narrow, wide), "admitted parameter domain");
  EXPECT_DEATH(read_stored_mapping_value(narrow, 1), "stored value index");
}

}  // namespace
}  // namespace velloran::synth
