/*
 * Tests the helpers that build typed values on top of the JSON readers: records, sequences,
 * enumerations of plain names and tagged unions. Constant shapes list field or variant names, and
 * the helpers call back with an index into those lists, so the order of a list and the cases that
 * handle it must match. Some values are read straight from the text through JsonReader, others are
 * first held in memory and read through ValueReader, and several rules and error positions differ
 * between the two. Most cases are table rows that compare the complete error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json_record.hpp"

namespace velloran::base::json {
namespace {

// A small record with one field of each rule.
struct Sample {
  std::uint32_t id = 0;
  // This initial value is the default: it stays when the key is absent.
  float gain = 1.0f;
  // Empty both when the key is absent and when its value is null.
  std::optional<std::string> label;
};

// The order counts three times: it gives the index passed to the callback, the position in the
// array form and the order of names in error messages. A new field needs its place here and a
// matching case in read_sample.
constexpr FieldShape kSampleFields[] = {
    {"id", FieldRule::Required}, {"gain", FieldRule::Defaulted}, {"label", FieldRule::Optional}};
// The name goes word for word into messages such as "expected struct Sample with 3 elements".
constexpr RecordShape kSampleShape{"struct Sample", kSampleFields};

template <class Reader>
Result<Sample, JsonError> read_sample(Reader& r) {
  Sample sample;
  // read_record matches keys or positions to the shape and calls this lambda for each field it
  // finds; the lambda reads the value and stores it in the captured sample. The return type is
  // spelled out because the empty braces at the end give nothing to deduce it from.
  VL_TRY(read_record(r, kSampleShape, [&](Reader& f, std::size_t field) -> Result<void, JsonError> {
    switch (field) {
      case 0: sample.id = VL_TRY(read_u32(f)); break;
      case 1: sample.gain = VL_TRY(f.read_f32()); break;
      // Index 2, the label. With the shape's three fields no other index is left.
      default:
        sample.label = VL_TRY(read_optional(f, [](Reader& s) -> Result<std::string, JsonError> {
          // Builds a string of its own, so the sample does not depend on the reader once the read
          // is over.
          return std::string(VL_TRY(s.read_string("a string")));
        }));
    }
    return {};
  }));
  return sample;
}

Result<Sample, JsonError> sample_from(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return read_sample(r); });
}

struct RecordCase {
  const char* label;
  const char* text;
  const char* display;  // empty: reads
};

class RecordRules : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRules, Refuse) {
  auto result = sample_from(GetParam().text);
  // Stops the test here on an unexpected success, since there would be no error to look at below.
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().display(), GetParam().display);
}

// Columns show when each rule strikes. An unknown or duplicate key is refused at its closing
// quote, before its value is read, as in column 18 for "volume". A missing required field comes to
// light at the closing brace. In the array form an element too many is reported where it starts,
// column 15 for the 4.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordRules,
    ::testing::Values(
        RecordCase{"UnknownKey", R"({"id": 1, "volume": 2})",
                   "unknown field `volume`, expected one of `id`, `gain`, `label` at line 1 column 18"},
        RecordCase{"KeyDiffersInCase", R"({"id": 1, "Id": 2})",
                   "unknown field `Id`, expected one of `id`, `gain`, `label` at line 1 column 14"},
        RecordCase{"DuplicateKey", R"({"id": 1, "id": 2})", "duplicate field `id` at line 1 column 14"},
        RecordCase{"MissingRequired", R"({"gain": 1.5})", "missing field `id` at line 1 column 13"},
        RecordCase{"EmptyArray", "[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
        // The defaulted field is passed over; the optional one still needs its element.
        RecordCase{"ShortArray", "[1]", "invalid length 2, expected struct Sample with 3 elements at line 1 column 3"},
        RecordCase{"LongArray", R"([1, 2.0, "x", 4])", "trailing characters at line 1 column 15"},
        RecordCase{"TrailingCommaInPositional", R"([1, 2.0, "x",])", "trailing comma at line 1 column 14"},
        RecordCase{"Null", "null", "invalid type: null, expected struct Sample at line 1 column 4"},
        RecordCase{"String", "\"id\"", "invalid type: string \"id\", expected struct Sample at line 1 column 4"},
        RecordCase{"FieldOfWrongType", R"({"id": "1"})",
                   "invalid type: string \"1\", expected u32 at line 1 column 10"},
        RecordCase{"MissingColonAfterKnownKey", R"({"id" 1})", "expected `:` at line 1 column 7"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RecordReading, ObjectAndArrayForms) {
  // Keys may come in any order.
  auto object = sample_from(R"({"label": "lead", "id": 7})");
  ASSERT_TRUE(object.has_value()) << object.error().display();
  EXPECT_EQ(object->id, 7u);
  EXPECT_EQ(object->gain, 1.0f);  // default kept
  EXPECT_EQ(object->label, "lead");

  auto with_null = sample_from(R"({"id": 7, "label": null})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->label.has_value());

  // The null still has to be there: in the array form the optional field needs an element, though
  // it may be null.
  auto positional = sample_from(R"([3, 0.5, null])");
  ASSERT_TRUE(positional.has_value()) << positional.error().display();
  EXPECT_EQ(positional->id, 3u);
  EXPECT_EQ(positional->gain, 0.5f);
  EXPECT_FALSE(positional->label.has_value());
}

TEST(RecordReading, RecordWithoutFieldsRefusesEveryKey) {
  constexpr RecordShape kEmpty{"struct Nothing", {}};
  auto result = read_document(R"({"gain": 1})", [&](JsonReader& r) {
    // The callback has nothing to do, because the key is refused before any field is reached. The
    // message also changes form when there are no names to list.
    return read_record(r, kEmpty, [](JsonReader&, std::size_t) -> Result<void, JsonError> { return {}; });
  });
  EXPECT_EQ(result.error().display(), "unknown field `gain`, there are no fields at line 1 column 7");
}

TEST(SequenceReading, RefusesOtherTypes) {
  // Lives outside the lambda so that the elements can be compared after the read.
  std::vector<std::uint8_t> bytes;
  auto read = [&](std::string_view text) {
    // A failed read leaves its earlier elements behind: "[1, 256]" stores the 1 before the 256 is
    // refused. Clearing keeps one call from leaking into the next.
    bytes.clear();
    return read_document(text, [&](JsonReader& r) {
      return read_sequence(r, [&](JsonReader& e) -> Result<void, JsonError> {
        bytes.push_back(VL_TRY(read_u8(e)));
        return {};
      });
    });
  };
  EXPECT_TRUE(read("[1, 2, 255]").has_value());
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 255}));
  EXPECT_EQ(read("null").error().display(), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(read("[1, 256]").error().display(), "invalid value: integer `256`, expected u8 at line 1 column 7");
}

// The result of a read is an index into this list, so "x2" gives 1.
constexpr std::string_view kQualities[] = {"x1", "x2", "x4"};

Result<std::size_t, JsonError> direct_enum(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return read_unit_enum(r, kQualities); });
}
// Same names, but the value is held first and then read through ValueReader, which changes both
// what is accepted and how refusals are worded.
Result<std::size_t, JsonError> held_enum(std::string_view text) {
  return read_document(text, [](JsonReader& r) {
    return read_buffered(r, [](ValueReader& v) { return read_unit_enum(v, kQualities); });
  });
}

struct EnumCase {
  const char* label;
  bool held;
  const char* text;
  // Signed so that -1 can mark a refusal; other values are the expected index into kQualities.
  int index;            // -1: refused
  const char* display;
};

class UnitEnumerations : public ::testing::TestWithParam<EnumCase> {};

TEST_P(UnitEnumerations, ReadAsTheirContextSays) {
  const EnumCase& c = GetParam();
  auto result = c.held ? held_enum(c.text) : direct_enum(c.text);
  // The sign is tested before the cast, since -1 as size_t would become a huge index.
  if (c.index >= 0) {
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, static_cast<std::size_t>(c.index));
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.display);
  }
}

// The two ways differ on the same input. Read directly, {"x1": {}} is refused because the inner
// value must be null; held, the empty object passes for null. A bare 5 is "expected value"
// directly, but an invalid type when held. Held errors carry the position where the value ended,
// such as column 24 for the object with two keys.
INSTANTIATE_TEST_SUITE_P(
    Table, UnitEnumerations,
    ::testing::Values(
        EnumCase{"String", false, "\"x2\"", 1, ""},
        EnumCase{"ObjectWithNull", false, R"({"x4": null})", 2, ""},
        EnumCase{"UnknownName", false, "\"x3\"",
                 -1, "unknown variant `x3`, expected one of `x1`, `x2`, `x4` at line 1 column 4"},
        EnumCase{"UnitNotNull", false, R"({"x1": 5})", -1, "invalid type: integer `5`, expected unit at line 1 column 8"},
        EnumCase{"SecondKey", false, R"({"x1": null, "x2": null})", -1, "expected value at line 1 column 11"},
        EnumCase{"Number", false, "5", -1, "expected value at line 1 column 1"},
        EnumCase{"Null", false, "null", -1, "expected value at line 1 column 1"},
        EnumCase{"Array", false, "[\"x1\"]", -1, "expected value at line 1 column 1"},
        EnumCase{"DirectEmptyObjectRefused", false, R"({"x1": {}})", -1,
                 "invalid type: map, expected unit at line 1 column 7"},
        EnumCase{"HeldString", true, "\"x4\"", 2, ""},
        EnumCase{"HeldEmptyObjectForNull", true, R"({"x1": {}})", 0, ""},
        EnumCase{"HeldNoKey", true, "{}", -1,
                 "invalid value: map, expected map with a single key at line 1 column 2"},
        EnumCase{"HeldTwoKeys", true, R"({"x1": null, "x2": null})", -1,
                 "invalid value: map, expected map with a single key at line 1 column 24"},
        EnumCase{"HeldNumber", true, "5", -1, "invalid type: integer `5`, expected string or map at line 1 column 1"},
        EnumCase{"HeldUnknown", true, "\"x8\"", -1,
                 "unknown variant `x8`, expected one of `x1`, `x2`, `x4` at line 1 column 4"}),
    [](const auto& info) { return std::string(info.param.label); });

// A tagged union of two struct variants and a unit variant.
struct Shape {
  // Index into kShapeVariants.
  std::size_t variant = 0;
  // The radius or the side, depending on the variant; stays 0 for a point.
  float size = 0;
};

// shape_from relies on this order: 0 selects the circle's fields, 1 the square's, and 2 has none.
constexpr std::string_view kShapeVariants[] = {"circle", "square", "point"};
constexpr TaggedShape kShapeUnion{"internally tagged enum Shape", kShapeVariants};
// No rule is given, and the field then counts as required: the table below expects "missing field"
// for a square without its side.
constexpr FieldShape kCircleFields[] = {{"radius"}};
constexpr RecordShape kCircle{"struct variant Shape::Circle", kCircleFields};
constexpr FieldShape kSquareFields[] = {{"side"}};
constexpr RecordShape kSquare{"struct variant Shape::Square", kSquareFields};

Result<Shape, JsonError> shape_from(std::string_view text) {
  return read_document(text, [](JsonReader& r) {
    // The tag may stand after the other keys, so the value is held until the variant is known. The
    // callback then gets the variant's index and a reader over what remains without the tag.
    return read_tagged(r, kShapeUnion, [](std::size_t variant, ValueReader& rest) -> Result<Shape, JsonError> {
      Shape shape{variant, 0};
      // Returns without touching the rest, which is why a point accepts further keys of any kind.
      if (variant == 2) return shape;
      // Either shape has a single field, so the callback can ignore the index and store the number
      // in size.
      VL_TRY(read_record(rest, variant == 0 ? kCircle : kSquare,
                         [&](ValueReader& f, std::size_t) -> Result<void, JsonError> {
                           shape.size = VL_TRY(f.read_f32());
                           return {};
                         }));
      return shape;
    });
  });
}

struct TaggedCase {
  const char* label;
  const char* text;
  const char* display;
};

class TaggedUnions : public ::testing::TestWithParam<TaggedCase> {};

TEST_P(TaggedUnions, Refuse) {
  auto result = shape_from(GetParam().text);
  ASSERT_FALSE(result.has_value()) << GetParam().text;
  EXPECT_EQ(result.error().display(), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaggedUnions,
    ::testing::Values(
        TaggedCase{"NameOnly", R"(["circle"])",
                   "invalid length 0, expected struct variant Shape::Circle with 1 element at line 1 column 10"},
        TaggedCase{"NoTag", R"({"radius": 2})", "missing field `type` at line 1 column 13"},
        TaggedCase{"UnknownTag", R"({"type": "hexagon"})",
                   "unknown variant `hexagon`, expected one of `circle`, `square`, `point` at line 1 column 19"},
        TaggedCase{"TagNotAString", R"({"type": 5})",
                   "invalid type: integer `5`, expected variant identifier at line 1 column 11"},
        TaggedCase{"TagTwice", R"({"type": "circle", "type": "circle"})", "duplicate field `type` at line 1 column 36"},
        TaggedCase{"UnknownField", R"({"type": "circle", "radius": 2, "gain": 1})",
                   "unknown field `gain`, expected `radius` at line 1 column 42"},
        TaggedCase{"MissingField", R"({"type": "square"})", "missing field `side` at line 1 column 18"},
        TaggedCase{"Null", "null", "invalid type: null, expected internally tagged enum Shape at line 1 column 4"},
        TaggedCase{"EmptyArray", "[]", "invalid length 0, expected internally tagged enum Shape at line 1 column 2"},
        TaggedCase{"LongArray", R"(["circle", 2, 3])",
                   "invalid length 2, expected 1 element in sequence at line 1 column 16"},
        TaggedCase{"SyntaxKeepsItsPosition", "{\"type\": \"circle\",\n \"radius\": 2,}",
                   "trailing comma at line 2 column 14"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TaggedUnionReading, VariantsAndHeldBinary32) {
  // The radius precedes the tag, so this works only because the value is held.
  auto circle = shape_from(R"({"radius": 2.5, "type": "circle"})");
  ASSERT_TRUE(circle.has_value()) << circle.error().display();
  EXPECT_EQ(circle->variant, 0u);
  EXPECT_EQ(circle->size, 2.5f);
  // In the array form the variant name comes first and its fields follow in order.
  auto positional = shape_from(R"(["square", 4])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->size, 4.0f);
  // A variant without fields ignores the other keys.
  EXPECT_TRUE(shape_from(R"({"type": "point", "anything": [1]})").has_value());
  // Inside a held value a binary32 number is rounded from binary64, so a
  // magnitude beyond the range becomes an infinity instead of an error.
  auto huge = shape_from(R"({"type": "circle", "radius": 1e39})");
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(huge->size));
}

}  // namespace
}  // namespace velloran::base::json
