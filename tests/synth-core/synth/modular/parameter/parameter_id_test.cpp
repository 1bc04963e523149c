/*
 * Pins down how parameter identities, a code plus a member index, turn into text and back, how
 * they are ordered and which indices each family accepts. A helper enumerates all identities in
 * code order, and the round-trip and ordering tests walk that list, while a table of single names
 * covers the edges of the accepted spelling. The numeric codes are written out literally, so
 * renumbering or inserting a parameter makes these tests fail even when the names still agree with
 * each other.
 */
#include "synth-core/synth/modular/parameter/parameter_id.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <set>
#include <string>

#include "synth-core/synth/modular/parameter/parameter_key.hpp"

namespace velloran::synth {
namespace {

// Drops each underscore and raises the lowercase letter after it, as well as the first one. Digits
// pass through unchanged, so "sync_strength" gives "SyncStrength" and "step01" gives "Step01".
std::string pascal_case(std::string_view snake) {
  std::string out;
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Every identity, every family member included.
std::vector<ParameterId> every_identity() {
  std::vector<ParameterId> all;
  for (unsigned code = 0; code < kParameterCodeCount; ++code) {
    // The bound of a fixed code is 0, not 1, so fixed codes need their own branch or they would be
    // left out of the list.
    unsigned members = code < kFirstParameterFamily ? 1 : parameter_identity_bound(static_cast<std::uint8_t>(code));
    for (unsigned index = 0; index < members; ++index) {
      // The dereference relies on from_code accepting each code below kParameterCodeCount. Members
      // are appended by rising code and then rising index, which the ordering test depends on.
      all.push_back(*ParameterId::from_code(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(index)));
    }
  }
  return all;
}

TEST(ParameterIdentity, EveryCodeAndMemberRoundTripsThroughItsName) {
  std::set<std::string> names;
  for (ParameterId id : every_identity()) {
    std::string name = parameter_identity_name(id);
    auto parsed = parse_parameter_identity(name);
    // This must stop the test on failure, because the next check dereferences the parsed result.
    ASSERT_TRUE(parsed.has_value()) << name << ": " << parsed.error();
    EXPECT_EQ(*parsed, id) << name;
    // The insert fails on a repeated name, so two identities that render alike are reported here
    // and would also lower the final count.
    EXPECT_TRUE(names.insert(name).second) << "two identities share " << name;
  }
  // 171 fixed names and the members of 14 + 3 families of 64, 7 of 16 and 18 of 32.
  EXPECT_EQ(names.size(), 171u + 17u * 64u + 7u * 16u + 18u * 32u);
}

// Compares the variant name of each code with one derived from member 0 of its JSON name. For code
// 171, "partial_ratio_01" loses its suffix and becomes "PartialRatio".
TEST(ParameterIdentity, VariantNamesArePascalCaseOfTheJsonNames) {
  for (unsigned code = 0; code < kParameterCodeCount; ++code) {
    auto id = *ParameterId::from_code(static_cast<std::uint8_t>(code), 0);
    std::string name = parameter_identity_name(id);
    if (id.is_indexed()) name.resize(name.size() - 3);  // "_01"
    std::string expected = pascal_case(name);
    // Two families break the rule: their variant names end in Ms while their JSON names, such as
    // "trigger_delay_03", carry no unit.
    if (code == 201) expected = "TriggerDelayMs";
    if (code == 202) expected = "TriggerWidthMs";
    EXPECT_EQ(parameter_variant_name(static_cast<std::uint8_t>(code)), expected) << code;
  }
  // 213 is the first code past the last family, and it yields an empty name instead of failing.
  EXPECT_EQ(parameter_variant_name(213), "");
}

// One spelling and what it must parse to. With a negative code the text has to be rejected, and
// index and rendering are not looked at.
struct NameCase {
  const char* label;
  const char* text;
  int code;  // -1: unknown
  int index;
  // Renderings count members from 0 while the JSON text counts from 1, so "partial_ratio_64" has
  // index 63 and renders as "PartialRatio(63)".
  const char* rendering;
};

class ParameterNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParameterNames, ParseAsTheTablesSay) {
  const NameCase& c = GetParam();
  auto parsed = parse_parameter_identity(c.text);
  if (c.code < 0) {
    ASSERT_FALSE(parsed.has_value()) << c.text;
    // The message repeats the whole text, which holds because the rejected texts in the table are
    // shorter than the 64-character cut.
    EXPECT_EQ(parsed.error(), std::string("unknown parameter identity ") + c.text);
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->code(), c.code);
  EXPECT_EQ(parsed->index(), c.index);
  EXPECT_EQ(render_parameter_identity(*parsed), c.rendering);
  // Naming the parsed identity must give back the input exactly, so an accepted name has just one
  // spelling.
  EXPECT_EQ(parameter_identity_name(*parsed), c.text);
}

// Most rows sit on an edge: the last member of a family next to the first number beyond it, a
// member number with one or three digits, or different letter case. Names like "step01" and
// "band14" contain digits but are fixed parameters with index 0. Labels become test names, so they
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterNames,
    ::testing::Values(
        NameCase{"Ratio", "ratio", 0, 0, "Ratio"},
        NameCase{"SyncStrength", "sync_strength", 170, 0, "SyncStrength"},
        NameCase{"FirstPartial", "partial_ratio_01", 171, 0, "PartialRatio(0)"},
        NameCase{"LastPartial", "partial_ratio_64", 171, 63, "PartialRatio(63)"},
        NameCase{"PartialZero", "partial_ratio_00", -1, 0, ""},
        NameCase{"PartialBeyond", "partial_ratio_65", -1, 0, ""},
        NameCase{"UnisonPanLast", "unison_pan_16", 188, 15, "UnisonPan(15)"},
        NameCase{"UnisonPanBeyond", "unison_pan_17", -1, 0, ""},
        NameCase{"ChannelGainLast", "channel_gain_16", 194, 15, "ChannelGain(15)"},
        NameCase{"ChannelGainBeyond", "channel_gain_17", -1, 0, ""},
        NameCase{"StageModeLast", "stage_mode_32", 200, 31, "StageMode(31)"},
        NameCase{"StageModeBeyond", "stage_mode_33", -1, 0, ""},
        NameCase{"SegmentCurveLast", "segment_curve_64", 193, 63, "SegmentCurve(63)"},
        NameCase{"Step01IsFixed", "step01", 73, 0, "Step01"},
        NameCase{"Step32", "step32", 104, 0, "Step32"},
        NameCase{"Step33", "step33", -1, 0, ""},
        NameCase{"Band14", "band14", 48, 0, "Band14"},
        NameCase{"Band15", "band15", -1, 0, ""},
        NameCase{"Gain1", "gain1", 61, 0, "Gain1"},
        NameCase{"PositionCvAmount", "position_cv_amount", 122, 0, "PositionCvAmount"},
        NameCase{"UnisonPhaseSpreadIsFixed", "unison_phase_spread", 139, 0, "UnisonPhaseSpread"},
        NameCase{"UnisonPhaseMember", "unison_phase_05", 189, 4, "UnisonPhase(4)"},
        NameCase{"TriggerDelay", "trigger_delay_03", 201, 2, "TriggerDelayMs(2)"},
        NameCase{"TriggerWidth", "trigger_width_32", 202, 31, "TriggerWidthMs(31)"},
        NameCase{"CaptureResetValue", "capture_reset_value_32", 212, 31, "CaptureResetValue(31)"},
        NameCase{"CaseDiffers", "Cutoff", -1, 0, ""},
        NameCase{"AllCaps", "CUTOFF", -1, 0, ""},
        NameCase{"Spaced", " cutoff", -1, 0, ""},
        NameCase{"OneDigit", "partial_ratio_1", -1, 0, ""},
        NameCase{"ThreeDigits", "partial_ratio_001", -1, 0, ""},
        NameCase{"NonDigit", "partial_ratio_0x", -1, 0, ""},
        NameCase{"BarePrefix", "partial_ratio_", -1, 0, ""},
        NameCase{"Empty", "", -1, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ParameterIdentity, UnknownNamesAreCutToSixtyFourCharacters) {
  std::string ascii(70, 'x');
  EXPECT_EQ(parse_parameter_identity(ascii).error(), "unknown parameter identity " + std::string(64, 'x'));

  // A three-byte character first: 64 characters are 66 bytes.
  std::string wide = "\xE2\x82\xAC" + std::string(69, 'y');
  EXPECT_EQ(parse_parameter_identity(wide).error(),
            "unknown parameter identity \xE2\x82\xAC" + std::string(63, 'y'));

  // With exactly 64 characters in 66 bytes nothing may be cut, so the limit has to count
  // characters and not bytes.
  std::string exactly64 = "\xE2\x82\xAC" + std::string(63, 'z');
  EXPECT_EQ(parse_parameter_identity(exactly64).error(), "unknown parameter identity " + exactly64);
}

TEST(ParameterIdentity, OrdersByCodeThenIndex) {
  ParameterId ratio = FixedParameter::Ratio;
  ParameterId coarse = FixedParameter::Coarse;
  EXPECT_TRUE(std::is_lt(compare_parameter_identity(ratio, coarse)));
  // The code decides before the index: member 63 of one family still sorts ahead of member 0 of
  // the next.
  EXPECT_TRUE(std::is_lt(compare_parameter_identity(ParameterId(ParameterFamily::PartialRatio, 63),
                                       ParameterId(ParameterFamily::PartialLevel, 0))));
  EXPECT_TRUE(std::is_lt(compare_parameter_identity(ParameterId(ParameterFamily::PartialRatio, 2),
                                       ParameterId(ParameterFamily::PartialRatio, 10))));
  EXPECT_TRUE(std::is_gt(compare_parameter_identity(ParameterId(ParameterFamily::PartialRatio, 10),
                                       ParameterId(ParameterFamily::PartialRatio, 2))));
  EXPECT_TRUE(std::is_eq(compare_parameter_identity(ParameterId(ParameterFamily::UnisonPan, 3),
                                       ParameterId(ParameterFamily::UnisonPan, 3))));
  // A fixed code built with an index still is the fixed identity.
  EXPECT_EQ(*ParameterId::from_code(15, 9), ParameterId(FixedParameter::Cutoff));
  // The code is checked even though the index is left to its default, and a code past the last
  // family gives no identity.
  EXPECT_FALSE(ParameterId::from_code(213).has_value());

  // The order over all identities is the order of their codes and indices.
  auto all = every_identity();
  // Comparing neighbours is enough, since a strict order between each pair of neighbours carries
  // over to the whole list. It also ties operator< to the same order as compare_parameter_identity
  // above.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]);
}

// Checks the first and last code of the runs that share a bound: 171 to 184 and 191 to 193 have 64
// members, 185 to 190 and 194 have 16, and 195 to 212 have 32.
TEST(ParameterIdentity, FamilyBounds) {
  EXPECT_EQ(parameter_identity_bound(171), 64);
  EXPECT_EQ(parameter_identity_bound(184), 64);
  EXPECT_EQ(parameter_identity_bound(185), 16);
  EXPECT_EQ(parameter_identity_bound(190), 16);
  EXPECT_EQ(parameter_identity_bound(191), 64);
  EXPECT_EQ(parameter_identity_bound(193), 64);
  EXPECT_EQ(parameter_identity_bound(194), 16);
  EXPECT_EQ(parameter_identity_bound(195), 32);
  EXPECT_EQ(parameter_identity_bound(212), 32);
  EXPECT_EQ(parameter_identity_bound(170), 0);
  EXPECT_TRUE(is_within_bound(ParameterId(ParameterFamily::UnisonPan, 15)));
  // An identity can be constructed with an index its family does not have, so holding a
  // ParameterId does not prove it is in range; is_within_bound has to be asked.
  EXPECT_FALSE(is_within_bound(ParameterId(ParameterFamily::UnisonPan, 16)));
  EXPECT_TRUE(is_within_bound(FixedParameter::Cutoff));
}

// The rendering nests the zero-based form, so member 4 prints as "PartialLevel(4)" and not as its
// JSON name.
TEST(ParameterKeyRendering, NamesNodeAndParameter) {
  EXPECT_EQ(render_parameter_key({3, FixedParameter::Cutoff}),
            "ParameterKey { node: NodeId(3), parameter: Cutoff }");
  EXPECT_EQ(render_parameter_key({12, ParameterId(ParameterFamily::PartialLevel, 4)}),
            "ParameterKey { node: NodeId(12), parameter: PartialLevel(4) }");
}

}  // namespace
}  // namespace velloran::synth
