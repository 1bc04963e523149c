/*
 * Reads a small tagged union from JSON along two paths and compares the results with one table.
 * The first path reads straight from the document text, and the second holds the value in memory
 * before reading it. Both go through the same templated reader, so differences in the outcome come
 * from the kind of reader underneath.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json/json_record.hpp"

namespace velloran::base::json {
namespace {

// A union of one unit variant and one with a one-field record.
constexpr std::string_view kVariants[] = {"plain", "sized"};
// Runs parallel to the variant names: index 0, "plain", has no content, and index 1, "sized", has
// a record.
constexpr bool kCarries[] = {false, true};
constexpr ExternalTaggedShape kShape{kVariants, kCarries};
constexpr FieldShape kSizedFields[] = {{"size"}};
constexpr RecordShape kSizedShape{"struct variant Shape::Sized", kSizedFields};

struct Read {
  std::size_t variant = 0;
  std::uint32_t size = 0;
};

// The outer call yields the variant index, while the nested callbacks store the size on the way.
// For "plain" the size keeps its initial 0.
template <class Reader>
Result<Read, JsonError> read_shape(Reader& r) {
  Read out;
  out.variant = VL_TRY(read_external_tagged(r, kShape, [&](std::size_t, Reader& c) {
    return read_record(c, kSizedShape, [&](Reader& f, std::size_t) -> Result<void, JsonError> {
      out.size = VL_TRY(read_u32(f));
      return {};
    });
  }));
  return out;
}

// The union as a document's value, and as a held value inside a document.
Result<Read, JsonError> from_document(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return read_shape(r); });
}
Result<Read, JsonError> from_held(std::string_view text) {
  return read_document(text, [](JsonReader& r) { return read_buffered(r, [](ValueReader& v) { return read_shape(v); }); });
}

struct TaggedCase {
  const char* label;
  const char* text;
  // Expected text of a refusal (without its position), or empty for a read.
  const char* document_message;
  // Kept apart from the document message because the text reader often says just "expected value"
  // where the held reader can name the kind of value it found.
  const char* held_message;
  std::size_t variant = 0;
  std::uint32_t size = 0;
};

class ExternalTagged : public ::testing::TestWithParam<TaggedCase> {};

// An empty message means that the read must succeed. The function returns void because the ASSERT
// macros leave it with a plain return.
void expect_case(const Result<Read, JsonError>& result, const TaggedCase& c, std::string_view message) {
  if (message.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->variant, c.variant);
    EXPECT_EQ(result->size, c.size);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, message);
  }
}

TEST_P(ExternalTagged, FromDocument) { expect_case(from_document(GetParam().text), GetParam(), GetParam().document_message); }
TEST_P(ExternalTagged, FromHeldValue) { expect_case(from_held(GetParam().text), GetParam(), GetParam().held_message); }

// An array fills the record by position, so [7] gives size 7. The two messages differ only for
// SecondKey, EmptyObject and Number. Labels become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ExternalTagged,
    ::testing::Values(
        TaggedCase{"UnitAsName", R"("plain")", "", "", 0, 0},
        TaggedCase{"UnitAsObjectWithNull", R"({"plain":null})", "", "", 0, 0},
        TaggedCase{"ContentAsObject", R"({"sized":{"size":6}})", "", "", 1, 6},
        TaggedCase{"ContentAsArray", R"({ "sized" : [7] })", "", "", 1, 7},
        TaggedCase{"ContentVariantAsNameAlone", R"("sized")", "invalid type: unit variant, expected struct variant",
                   "invalid type: unit variant, expected struct variant"},
        TaggedCase{"UnknownName", R"({"Plain":null})", "unknown variant `Plain`, expected `plain` or `sized`",
                   "unknown variant `Plain`, expected `plain` or `sized`"},
        TaggedCase{"UnitWithAValue", R"({"plain":1})", "invalid type: integer `1`, expected unit",
                   "invalid type: integer `1`, expected unit"},
        TaggedCase{"SecondKey", R"({"plain":null,"sized":{"size":1}})", "expected value",
                   "invalid value: map, expected map with a single key"},
        TaggedCase{"EmptyObject", R"({})", "expected value", "invalid value: map, expected map with a single key"},
        TaggedCase{"Number", R"(5)", "expected value", "invalid type: integer `5`, expected string or map"},
        TaggedCase{"ContentMissingField", R"({"sized":{}})", "missing field `size`", "missing field `size`"},
        TaggedCase{"ContentEmptyArray", R"({"sized":[]})",
                   "invalid length 0, expected struct variant Shape::Sized with 1 element",
                   "invalid length 0, expected struct variant Shape::Sized with 1 element"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velloran::base::json
