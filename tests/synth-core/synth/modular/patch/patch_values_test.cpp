/*
 * Reads small JSON texts straight through the readers of mapping values, precision names and
 * parameter keys, and checks what the matching writers put out. The readers run inside
 * read_document, which supplies the JsonReader and turns a failure into an error with a position.
 * The tables of refusals compare the full display text, so they pin the place where reading stops
 * as well as the wording. The other tests cover accepted forms, and several feed the written text
 * back to the reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/float_bits.hpp"
#include "synth-core/synth/modular/parameter/parameter_json.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {
namespace {

using base::json::JsonReader;
using base::json::JsonWriter;
using base::json::read_document;

// The display text includes the position, so changing even a space in the input text can move the
// expected column.
struct ReadCase {
  const char* label;
  const char* text;
  const char* display;
};

class WideRefusals : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WideRefusals, FollowTheRecordRules) {
  auto result = read_document(GetParam().text, [](JsonReader& r) { return read_wide(r); });
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().display(), GetParam().display);
}

// The column shows how early a refusal comes. For KeyTwice, column 28 is the end of the second
// key, so its value is never looked at; an unknown key is likewise refused at its closing quote.
// For LongArray, column 5 is the 2, the first element too many.
INSTANTIATE_TEST_SUITE_P(
    Table, WideRefusals,
    ::testing::Values(
        ReadCase{"KeyTwice", R"({"binary64": 0.5, "binary64": 1})", "duplicate field `binary64` at line 1 column 28"},
        ReadCase{"NoKey", "{}", "missing field `binary64` at line 1 column 2"},
        ReadCase{"KeyInOtherCase", R"({"Binary64": 1})", "unknown field `Binary64`, expected `binary64` at line 1 column 11"},
        ReadCase{"EmptyArray", "[]", "invalid length 0, expected struct Wide with 1 element at line 1 column 2"},
        ReadCase{"LongArray", "[1, 2]", "trailing characters at line 1 column 5"},
        ReadCase{"PlainNumber", "1.5", "invalid type: floating point `1.5`, expected struct Wide at line 1 column 3"}),
    [](const auto& info) { return std::string(info.param.label); });

// 1e300 lies far beyond binary32, so it reads only if the number is never narrowed on the way.
TEST(WideReading, ObjectAndArrayForms) {
  auto object = read_document(R"({"binary64": 0.1})", [](JsonReader& r) { return read_wide(r); });
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->binary64, 0.1);
  auto array = read_document("[1e300]", [](JsonReader& r) { return read_wide(r); });
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->binary64, 1e300);
}

base::Result<MappingValue, JsonError> mapping_from(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return read_mapping_value(r); });
}

class MappingRefusals : public ::testing::TestWithParam<ReadCase> {};

// A mapping value is first taken as text and then read as a document of its own, so its errors
// carry two positions: one inside that text, then one in the surrounding document. Leading blanks
// do not belong to the value's text.
TEST_P(MappingRefusals, CarryTheInnerAndTheOuterPosition) {
  auto result = mapping_from(GetParam().text);
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().display(), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MappingRefusals,
    ::testing::Values(
        ReadCase{"StringHoldingANumber", "\n  \"0.5\"",
                 "invalid type: string \"0.5\", expected f32 at line 1 column 5 at line 2 column 7"},
        ReadCase{"Binary32OutOfRange", "3.5e38", "number out of range at line 1 column 6 at line 1 column 6"},
        ReadCase{"WideOfAString", R"( {"binary64": "x"})",
                 "invalid type: string \"x\", expected f64 at line 1 column 16 at line 1 column 18"},
        ReadCase{"WideWithoutKey", "{}", "missing field `binary64` at line 1 column 2 at line 1 column 2"},
        ReadCase{"Null", "null", "invalid type: null, expected f32 at line 1 column 4 at line 1 column 4"},
        // A syntax error met while taking the value's text keeps its own position.
        ReadCase{"SyntaxWhileTaking", R"({"binary64": 1,})", "trailing comma at line 1 column 16"}),
    [](const auto& info) { return std::string(info.param.label); });

// The form alone decides the precision, and the precision is part of equality: 0.1 as binary32 and
// 0.1 as binary64 are different mapping values.
TEST(MappingValueReading, PlainNumberIsBinary32AndWideIsBinary64) {
  auto plain = mapping_from("0.1");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, MappingValue::binary32(0.1f));
  auto wide = mapping_from(R"({"binary64": 0.1})");
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, MappingValue::binary64(0.1));
  EXPECT_NE(*plain, *wide);
  // 16777217 read in binary32 rounds once to 16777216.
  EXPECT_EQ(*mapping_from("16777217"), MappingValue::binary32(16777216.0f));
}

// Each precision is written with the digits it needs, so both forms of 0.1 stay short. JSON has no
// infinity, so null takes its place, and reading that refuses.
TEST(PatchValueWriting, MappingValuesAndWides) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  write_mapping_value(w, MappingValue::binary32(0.1f));
  write_mapping_value(w, MappingValue::binary64(0.1));
  write_mapping_value(w, MappingValue::binary32(std::numeric_limits<float>::infinity()));
  w.end_array();
  EXPECT_EQ(out, "[\n  0.1,\n  {\n    \"binary64\": 0.1\n  },\n  null\n]");
  // The non-finite value written as null does not read back.
  auto back = read_document(out, [](JsonReader& r) -> base::Result<int, JsonError> {
    // Gives the lambda a result to return; the third element fails first, so the count never
    // reaches the test.
    int count = 0;
    VL_TRY(base::json::read_sequence(r, [&](JsonReader& e) -> base::Result<void, JsonError> {
      VL_TRY(read_mapping_value(e));
      ++count;
      return {};
    }));
    return count;
  });
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().display(), "invalid type: null, expected f32 at line 1 column 4 at line 6 column 6");
}

// Each enumeration lists its own names, so the second choice after legacy_f32 is accurate for one
// law and precise for another. A name may also come as an object with a null, as in {"binary64":
// null}. The message member leaves out the position that display adds.
TEST(PrecisionEnumerations, NamesInDeclarationOrder) {
  auto quality = read_document("\"x4\"", [](JsonReader& r) { return read_enum<RenderQuality>(r); });
  ASSERT_TRUE(quality.has_value());
  EXPECT_EQ(*quality, RenderQuality::X4);
  auto law = read_document("\"legacy\"", [](JsonReader& r) { return read_enum<VoiceEnvelopeLaw>(r); });
  EXPECT_EQ(law.error().display(), "unknown variant `legacy`, expected `legacy_f32` or `accurate` at line 1 column 8");
  auto precision = read_document(R"({"binary64": null})", [](JsonReader& r) { return read_enum<Precision>(r); });
  ASSERT_TRUE(precision.has_value());
  EXPECT_EQ(*precision, Precision::Binary64);
  EXPECT_EQ(read_document("\"fast\"", [](JsonReader& r) { return read_enum<ControlPrecision>(r); }).error().message,
            "unknown variant `fast`, expected `legacy_f32` or `precise`");
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  write_enum(w, ControlPrecision::Precise);
  write_enum(w, RenderQuality::X1);
  write_enum(w, Precision::LegacyF32);
  w.end_array();
  EXPECT_EQ(out, "[\n  \"precise\",\n  \"x1\",\n  \"legacy_f32\"\n]");
}

base::Result<ParameterKey, JsonError> key_from(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return read_parameter_key(r); });
}

class ParameterKeyRefusals : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ParameterKeyRefusals, NameTheRecord) {
  auto result = key_from(GetParam().text);
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().display(), GetParam().display);
}

// Identities are case sensitive, so Cutoff is unknown while cutoff is not. Unknown and repeated
// keys are refused at the end of the key, column 18 in both cases, and a missing member only at
// the closing brace.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterKeyRefusals,
    ::testing::Values(
        ReadCase{"OneElement", "[3]",
                 "invalid length 1, expected struct ParameterKey with 2 elements at line 1 column 3"},
        ReadCase{"NoElement", "[]",
                 "invalid length 0, expected struct ParameterKey with 2 elements at line 1 column 2"},
        ReadCase{"NumberForIdentity", R"({"node": 3, "parameter": 15})",
                 "invalid type: integer `15`, expected a known scalar or bounded indexed parameter at line 1 column 27"},
        ReadCase{"UnknownIdentity", R"({"node": 3, "parameter": "Cutoff"})",
                 "unknown parameter identity Cutoff at line 1 column 33"},
        ReadCase{"UnknownKey", R"({"node": 3, "gain": 1})",
                 "unknown field `gain`, expected `node` or `parameter` at line 1 column 18"},
        ReadCase{"MissingParameter", R"({"node": 3})", "missing field `parameter` at line 1 column 11"},
        ReadCase{"NodeTwice", R"({"node": 3, "node": 4})", "duplicate field `node` at line 1 column 18"},
        ReadCase{"NegativeNode", R"({"node": -1, "parameter": "cutoff"})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        ReadCase{"Null", "null", "invalid type: null, expected struct ParameterKey at line 1 column 4"}),
    [](const auto& info) { return std::string(info.param.label); });

// Members may come in either order, but writing uses the object form with the node first. Names
// count from 1 in two digits and ids from 0, so partial_level_05 is index 4.
TEST(ParameterKeyJson, ReadsBothFormsAndWritesTheObject) {
  auto object = key_from(R"({"parameter": "cutoff", "node": 3})");
  ASSERT_TRUE(object.has_value()) << object.error().display();
  EXPECT_EQ(*object, (ParameterKey{3, FixedParameter::Cutoff}));
  auto array = key_from(R"([12, "partial_level_05"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, (ParameterKey{12, ParameterId(ParameterFamily::PartialLevel, 4)}));

  std::string out;
  JsonWriter w(out);
  ASSERT_TRUE(write_parameter_key(w, *array).has_value());
  EXPECT_EQ(out, "{\n  \"node\": 12,\n  \"parameter\": \"partial_level_05\"\n}");
  EXPECT_EQ(*key_from(out), *array);
}

// The bound is checked before anything is written, so a refused key leaves no half-open object in
// the output. For stage_mode the last valid index is 31, written as 32.
TEST(ParameterIdJson, OutOfBoundMembersAreNotWritten) {
  std::string out;
  JsonWriter w(out);
  auto error = write_parameter_key(w, {1, ParameterId(ParameterFamily::UnisonPan, 16)});
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().display(), "indexed parameter exceeds its bound");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(write_parameter_id(w, ParameterId(ParameterFamily::StageMode, 32)).has_value());
  EXPECT_EQ(out, "");
  ASSERT_TRUE(write_parameter_id(w, ParameterId(ParameterFamily::StageMode, 31)).has_value());
  EXPECT_EQ(out, "\"stage_mode_32\"");
}

TEST(ParameterIdJson, MemberNamesOfAParameterMap) {
  std::vector<std::pair<ParameterId, float>> values;
  auto read = [&](std::string_view text) {
    // The lambda runs for several texts, and a read that fails late has already stored the members
    // before the fault.
    values.clear();
    return read_document(text, [&](JsonReader& r) {
      return base::json::read_map(r, kExpectParameterMap, [&](JsonReader& e, std::string_view name)
                                                              -> base::Result<void, JsonError> {
        // The name is resolved before the value is read, so step33 is refused at column 24, the
        // end of the key. Passing the reader along lets the error carry that position.
        ParameterId id = VL_TRY(parameter_id_from_key(e, name));
        values.emplace_back(id, VL_TRY(e.read_f32()));
        return {};
      });
    });
  };
  ASSERT_TRUE(read(R"({"cutoff": 440, "partial_ratio_02": 2})").has_value());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].first, ParameterId(ParameterFamily::PartialRatio, 1));
  EXPECT_EQ(read(R"({"cutoff": 440, "step33": 1})").error().display(),
            "unknown parameter identity step33 at line 1 column 24");
  EXPECT_EQ(read("[]").error().display(),
            "invalid type: sequence, expected legacy physical map or one binary64 map at line 1 column 0");
}

}  // namespace
}  // namespace velloran::synth
