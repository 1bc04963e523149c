/*
 * Checks the JSON form of a node kind in both directions. Reading is driven by a table of texts,
 * each paired with the kind or with the exact message of the first error, and covers objects,
 * positional arrays, number ranges and enum names. Writing is checked by a round trip over one
 * kind per entry of the kind table and by a few literal texts. Both directions go through two
 * small helpers, read and write, and the expected variant list is built from the live name table
 * so that it follows new kinds.
 */
#include "synth-core/synth/modular/patch/node_kind_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <vector>

namespace velloran::synth {
namespace {

namespace json = base::json;
using C = NodeKindCode;

// Wraps the reader for a single kind in a whole-document read, so the tests get either a kind or
// an error that can carry a message and a position.
base::Result<NodeKind, json::JsonError> read(std::string_view text) {
  return json::read_document(text, [](json::JsonReader& r) { return read_node_kind(r); });
}

// The writer appends to the local string, which is returned once the kind has been written.
std::string write(const NodeKind& kind) {
  std::string out;
  json::JsonWriter w(out);
  write_node_kind(w, kind);
  return out;
}

struct ReadCase {
  const char* name;
  const char* text;
  // An empty optional means that the text must be refused, and error then holds the expected
  // message; with a kind present, error is not looked at and stays null.
  std::optional<NodeKind> kind;
  const char* error = nullptr;  // the message, without its position
};

class NodeKindRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NodeKindRead, KindOrFirstError) {
  const ReadCase& c = GetParam();
  const auto result = read(c.text);
  // A wrong outcome ends the case at the ASSERT, so neither branch goes on to read a value or an
  // error that is not there.
  if (c.kind) {
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, *c.kind) << debug_node_kind(*result);
  } else {
    // The streamed text is evaluated only when the assertion fails, which is when the result does
    // hold a kind, so the dereference is valid.
    ASSERT_FALSE(result.has_value()) << debug_node_kind(*result);
    // Compares the text by content, since the message is a string, and leaves the position to a
    // test of its own.
    EXPECT_EQ(result.error().message, c.error);
  }
}

// Builds the complete expected message for the capitalised tag. Names go in table order, each in
// backquotes and separated by a comma and a space, so a new or reordered kind changes the
// expectation along with the reader.
std::string all_kind_names() {
  std::string list;
  for (const std::string_view name : node_kind_names()) {
    if (!list.empty()) list += ", ";
    list.append("`").append(name).append("`");
  }
  return "unknown variant `Oscillator`, expected one of " + list;
}
// Kept at namespace scope because a case below stores only the pointer from c_str(); a temporary
// string would leave it dangling.
const std::string kAllKinds = all_kind_names();

// Object cases allow the tag after the fields. A unit kind such as vca ignores extra members,
// while wavefolder, with an empty field list, refuses them; in array form both refuse extra
// elements. Limits are those of the integer type, not musical ones: partials of 0 and 200 read,
// 256 does not fit in u8, and 65536 does not fit in u16. Array lengths in the messages leave out
// the tag, so ["additive", 1, 2] has length 2 and ["oscillator"] has length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeKindRead,
    ::testing::Values(
        ReadCase{"unit_ignores_members", R"({"type": "vca", "gain": 1})", NodeKind::unit(C::Vca)},
        ReadCase{"unit_ignores_any_value", R"({"gain": [1, {"x": null}], "type": "output"})",
                 NodeKind::unit(C::Output)},
        ReadCase{"empty_field_list_refuses_members", R"({"type": "wavefolder", "gain": 1})",
                 std::nullopt, "unknown field `gain`, there are no fields"},
        ReadCase{"field_before_tag", R"({"waveform": "saw", "type": "oscillator"})",
                 NodeKind::oscillator(Waveform::Saw)},
        ReadCase{"missing_field", R"({"type": "oscillator"})", std::nullopt, "missing field `waveform`"},
        ReadCase{"duplicate_field", R"({"type": "oscillator", "waveform": "saw", "waveform": "sine"})",
                 std::nullopt, "duplicate field `waveform`"},
        ReadCase{"unknown_field_lists_the_fields", R"({"type": "unison", "count": 3})", std::nullopt,
                 "unknown field `count`, expected `waveform` or `oscillators`"},
        ReadCase{"first_missing_in_declaration_order", R"({"type": "granular"})", std::nullopt,
                 "missing field `sample`"},
        ReadCase{"capitalised_name", R"({"type": "Oscillator"})", std::nullopt, kAllKinds.c_str()},
        ReadCase{"partials_zero_reads", R"({"type": "additive", "partials": 0})", NodeKind::additive(0)},
        ReadCase{"partials_200_reads", R"({"type": "additive", "partials": 200})", NodeKind::additive(200)},
        ReadCase{"partials_256", R"({"type": "additive", "partials": 256})", std::nullopt,
                 "invalid value: integer `256`, expected u8"},
        ReadCase{"partials_negative", R"({"type": "additive", "partials": -1})", std::nullopt,
                 "invalid value: integer `-1`, expected u8"},
        ReadCase{"partials_fraction", R"({"type": "additive", "partials": 8.0})", std::nullopt,
                 "invalid type: floating point `8.0`, expected u8"},
        ReadCase{"partials_string", R"({"type": "additive", "partials": "8"})", std::nullopt,
                 "invalid type: string \"8\", expected u8"},
        ReadCase{"ladder_has_no_bandpass", R"({"type": "ladder_filter", "mode": "bandpass"})", std::nullopt,
                 "unknown variant `bandpass`, expected `lowpass` or `highpass`"},
        ReadCase{"filter_has_bandpass", R"({"type": "filter", "mode": "bandpass"})",
                 NodeKind::filter(FilterMode::Bandpass)},
        ReadCase{"math_names_seven", R"({"type": "math", "operation": "divide"})", std::nullopt,
                 "unknown variant `divide`, expected one of `add`, `subtract`, `multiply`, `minimum`, "
                 "`maximum`, `absolute`, `clamp`"},
        ReadCase{"enum_as_object_with_null", R"({"type": "lfo", "shape": {"triangle": null}})",
                 NodeKind::lfo(LfoShape::Triangle)},
        ReadCase{"enum_as_number", R"({"type": "lfo", "shape": 1})", std::nullopt,
                 "invalid type: integer `1`, expected string or map"},
        ReadCase{"comb_65535", R"({"type": "comb_resonator", "minimum_frequency_hz": 65535, "mode": "feedback"})",
                 NodeKind::comb_resonator(65535, CombMode::Feedback)},
        ReadCase{"comb_65536", R"({"type": "comb_resonator", "minimum_frequency_hz": 65536, "mode": "feedback"})",
                 std::nullopt, "invalid value: integer `65536`, expected u16"},
        ReadCase{"bank_beyond_u32", R"({"type": "wavetable", "bank": 4294967296})", std::nullopt,
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"positional_granular", R"(["granular", 7, 16])", NodeKind::granular(7, 16)},
        ReadCase{"positional_spectral", R"(["spectral_morph", 4, 2, "cartesian"])",
                 NodeKind::spectral_morph(4, 2, SpectralInterpolation::Cartesian)},
        ReadCase{"positional_too_few", R"(["oscillator"])", std::nullopt,
                 "invalid length 0, expected struct variant NodeKind::Oscillator with 1 element"},
        ReadCase{"positional_too_few_of_two", R"(["unison", "saw"])", std::nullopt,
                 "invalid length 1, expected struct variant NodeKind::Unison with 2 elements"},
        ReadCase{"positional_too_many_of_one", R"(["additive", 1, 2])", std::nullopt,
                 "invalid length 2, expected 1 element in sequence"},
        ReadCase{"positional_too_many_of_two", R"(["comb_resonator", 1, "feedback", 3])", std::nullopt,
                 "invalid length 3, expected 2 elements in sequence"},
        ReadCase{"positional_unit_with_element", R"(["vca", 1])", std::nullopt,
                 "invalid length 1, expected 0 elements in sequence"},
        ReadCase{"positional_empty_field_list_with_element", R"(["wavefolder", 1, 2])", std::nullopt,
                 "invalid length 2, expected 0 elements in sequence"},
        ReadCase{"positional_unit_alone", R"(["fm_operator"])", NodeKind::unit(C::FmOperator)},
        ReadCase{"positional_empty", R"([])", std::nullopt, "missing field `type`"},
        ReadCase{"string_instead_of_object", R"("vca")", std::nullopt,
                 "invalid type: string \"vca\", expected internally tagged enum NodeKind"},
        ReadCase{"null_instead_of_object", R"(null)", std::nullopt,
                 "invalid type: null, expected internally tagged enum NodeKind"},
        ReadCase{"tag_not_a_string", R"({"type": 5})", std::nullopt,
                 "invalid type: integer `5`, expected variant identifier"},
        ReadCase{"no_tag", R"({"waveform": "saw"})", std::nullopt, "missing field `type`"},
        ReadCase{"two_tags", R"({"type": "vca", "type": "vca"})", std::nullopt, "duplicate field `type`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The line break in the text puts the faulty number on the second line, and lines count from 1, so
// a reader that lost track of line breaks would report 1.
TEST(NodeKindRead, ErrorsCarryTheDocumentPosition) {
  const auto result = read("{\"type\": \"additive\",\n \"partials\": 256}");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().position.has_value());
  EXPECT_EQ(result.error().position->line, 2u);
}

// One kind of every code, with fields away from their zero values.
std::vector<NodeKind> one_of_each() {
  // Walks the kind table instead of naming kinds, so a new entry is covered by the round trip
  // without a change here.
  std::vector<NodeKind> kinds;
  for (const NodeKindInfo& info : node_kind_table()) {
    std::vector<std::uint32_t> fields;
    // Each field takes the limit of its own type as its value. A field that was dropped and read
    // back as zero would then show up as a difference.
    for (const KindField& f : info.fields) fields.push_back(kind_field_limit(f.type));
    // The values are passed in the order of info.fields, which is how make() matches them to the
    // fields.
    kinds.push_back(NodeKind::make(info.code, fields));
  }
  return kinds;
}

TEST(NodeKindWrite, EveryKindReadsBackEqualWithFieldsInDeclarationOrder) {
  for (const NodeKind& kind : one_of_each()) {
    const std::string text = write(kind);
    const auto back = read(text);
    // Shows the written text beside the read error, since either side of the round trip may be at
    // fault.
    ASSERT_TRUE(back.has_value()) << text << " " << back.error().display();
    EXPECT_EQ(*back, kind) << text;
    // Members after `type` stand in declaration order.
    std::size_t at = text.find("\"type\"");
    // Equality after reading back cannot reveal a wrong member order, because objects read in any
    // order. The positions in the text are therefore compared one by one.
    for (const KindField& f : kind.info().fields) {
      // The quotes are part of the search, so a field name cannot match inside a longer one.
      const std::size_t next = text.find(fmt::format("\"{}\"", f.name));
      // Needed before the comparison: npos is the largest size value, so a missing field would
      // otherwise pass as standing after the previous one.
      ASSERT_NE(next, std::string::npos) << text;
      EXPECT_GT(next, at) << text;
      at = next;
    }
  }
}

TEST(NodeKindWrite, PrettyObjectForms) {
  // Members are indented by two spaces and the text has no line break at its end. The tag comes
  // first, then the fields in declaration order.
  EXPECT_EQ(write(NodeKind::unison(Waveform::Saw, 7)),
            "{\n  \"type\": \"unison\",\n  \"waveform\": \"saw\",\n  \"oscillators\": 7\n}");
  // The ignored member is not kept in the kind, so reading and writing again gives the bare tag.
  const auto vca = read(R"({"type": "vca", "gain": 1})");
  ASSERT_TRUE(vca.has_value());
  EXPECT_EQ(write(*vca), "{\n  \"type\": \"vca\"\n}");
  EXPECT_EQ(write(NodeKind::unit(C::MultiWaveOscillator)), "{\n  \"type\": \"multi_wave_oscillator\"\n}");
  // A zero field is written out and not left away; the reader has no default for a field and would
  // report it as missing.
  EXPECT_EQ(write(NodeKind::additive(0)), "{\n  \"type\": \"additive\",\n  \"partials\": 0\n}");
}

}  // namespace
}  // namespace velloran::synth
