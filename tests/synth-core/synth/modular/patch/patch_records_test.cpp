// The records inside a patch document, read through the document entry so
// that the texts are those a user sees.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "support/patch_documents.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::synth {
namespace {

using test::error_message;
using test::patch_with;
using test::patch_with_nodes;
using test::written;

// One document and the outcome of reading it. The text is a std::string because the helpers below
// assemble it with fmt. The name becomes the last part of the test's name, so it has to be unique
// within its table and hold only letters, digits and underscores.
struct RecordCase {
  const char* name;
  std::string text;
  std::string error;  // empty: the document reads
};

// Shared by the Nodes, VoiceAndPlayMode, Tuning and Routing tables, so a new group of records
// needs only another table under an unused prefix.
class PatchRecordRead : public ::testing::TestWithParam<RecordCase> {};

// The whole message is compared, so new wording in the parser fails here just as a new rule does.
// An accepted document has to give an empty message, which lets one comparison serve both
// outcomes. The expected texts leave out the position in the document; the positions that do
// appear, in two mapping cases of the Routing table, count from the start of the mapping value's
// own text.
TEST_P(PatchRecordRead, ReadsOrGivesTheFirstError) {
  const auto result = parse_patch_json(GetParam().text);
  EXPECT_EQ(error_message(result), GetParam().error);
}

// Puts a single vca node in a document and adds the given members after its kind. Empty text needs
// its own return, because the format string below writes a comma after the kind and would leave it
// trailing. The doubled braces are fmt's escapes for literal ones.
std::string node(std::string_view members) {
  if (members.empty()) return patch_with_nodes(R"([{"id": 1, "kind": {"type": "vca"}}])");
  return patch_with_nodes(fmt::format(R"([{{"id": 1, "kind": {{"type": "vca"}}, {}}}])", members));
}

// The map is pasted as raw JSON, so a case can pass an array, a null or a repeated key, none of
// which a C++ map could express.
std::string parameters(std::string_view map) { return node(fmt::format("\"parameters\": {}", map)); }

// In the array form of a node the identity and the kind are enough: [3] is refused with length 1
// although 14 elements are named, while [3, kind] reads. Numbers are held to their type:
// 4294967296 is 2^32, one more than a u32 holds, and -0 counts as a floating point number. A
// parameter map is either plain or one binary64 map, and the message for mixing them depends on
// which came first. 3.5e38 is above the largest binary32, about 3.403e38; as binary64 it gets
// through the parser and is refused by the later check of precision.
INSTANTIATE_TEST_SUITE_P(
    Nodes, PatchRecordRead,
    ::testing::Values(
        RecordCase{"id_and_kind_only", node(""), ""},
        RecordCase{"no_id_no_kind", patch_with_nodes("[{}]"), "missing field `id`"},
        RecordCase{"no_kind", patch_with_nodes(R"([{"id": 1}])"), "missing field `kind`"},
        RecordCase{"array_identity_only", patch_with_nodes("[[3]]"),
                   "invalid length 1, expected struct NodeSpec with 14 elements"},
        RecordCase{"empty_array", patch_with_nodes("[[]]"),
                   "invalid length 0, expected struct NodeSpec with 14 elements"},
        RecordCase{"array_identity_and_kind", patch_with_nodes(R"([[3, {"type": "vca"}]])"), ""},
        RecordCase{"not_a_record", patch_with_nodes("[3]"), "invalid type: integer `3`, expected struct NodeSpec"},
        RecordCase{"lfo_law_binary64", node(R"("lfo_phase_law": "binary64")"),
                   "unknown variant `binary64`, expected `legacy_f32` or `accurate`"},
        RecordCase{"precision_legacy", node(R"("oscillator_precision": "legacy_f32")"),
                   "unknown variant `legacy_f32`, expected `original` or `binary64`"},
        RecordCase{"envelope_law_precise", node(R"("envelope_law": "precise")"),
                   "unknown variant `precise`, expected `legacy_f32` or `accurate`"},
        RecordCase{"sync_filter_sine", node(R"("sync_filter": "sine")"),
                   "unknown variant `sine`, expected `triangle` or `cubic`"},
        RecordCase{"nulls_read_as_absent", node(R"("sync_filter": null, "stochastic_identity": null)"), ""},
        RecordCase{"identity_over_u32", node(R"("stochastic_identity": 4294967296)"),
                   "invalid value: integer `4294967296`, expected u32"},
        RecordCase{"id_fraction", patch_with_nodes(R"([{"id": 1.0, "kind": {"type": "vca"}}])"),
                   "invalid type: floating point `1.0`, expected u32"},
        RecordCase{"id_negative_zero", patch_with_nodes(R"([{"id": -0, "kind": {"type": "vca"}}])"),
                   "invalid type: floating point `-0.0`, expected u32"},
        RecordCase{"plain_then_binary64", parameters(R"({"cutoff": 1, "binary64": {}})"),
                   "mixed physical precision maps"},
        RecordCase{"binary64_then_plain", parameters(R"({"binary64": {"cutoff": 1}, "gain": 1})"),
                   "mixed or duplicate binary64 map"},
        RecordCase{"binary64_twice", parameters(R"({"binary64": {}, "binary64": {}})"),
                   "mixed or duplicate binary64 map"},
        RecordCase{"duplicate_plain", parameters(R"({"cutoff": 1, "cutoff": 2})"), "duplicate parameter"},
        RecordCase{"duplicate_binary64", parameters(R"({"binary64": {"cutoff": 1, "cutoff": 1}})"),
                   "duplicate parameter"},
        RecordCase{"parameters_array", parameters("[]"),
                   "invalid type: sequence, expected legacy physical map or one binary64 map"},
        RecordCase{"binary64_not_a_map", parameters(R"({"binary64": [1]})"),
                   "invalid type: sequence, expected unique binary64 physical parameters"},
        RecordCase{"unknown_identity", parameters(R"({"Cutoff": 1})"), "unknown parameter identity Cutoff"},
        RecordCase{"binary32_out_of_range", parameters(R"({"cutoff": 3.5e38})"), "number out of range"},
        RecordCase{"binary64_wide_range", parameters(R"({"binary64": {"cutoff": 3.5e38}})"),
                   "invalid modular patch: parameter map precision does not match saved target precision"},
        RecordCase{"parameter_null", parameters(R"({"cutoff": null})"), "invalid type: null, expected f32"}),
    [](const auto& info) { return std::string(info.param.name); });

// The mode is raw JSON and may be any value, such as the bare 1 of play_mode_number.
std::string play_mode(std::string_view mode) { return patch_with(fmt::format("\"play_mode\": {}", mode)); }
// The record of monophonic settings, built apart from the play mode because the control memory
// holds the same record under its "mono" key. Both arguments are raw JSON: a priority given as a
// string has to bring its own quotes, as the default does, so that a case can also pass a number
// or an object.
std::string mono(std::string_view glide, std::string_view priority = "\"last\"") {
  return fmt::format(R"({{"priority": {}, "legato": true, "velocity": "keep_initial",
      "glide_application": "always", "glide": {}}})",
                     priority, glide);
}
// Reaches the settings by way of the play mode's "config" member. The cases ending in _in_memory
// take the other way, through memory(), and some values fare differently there.
std::string monophonic(std::string_view glide, std::string_view priority = "\"last\"") {
  return play_mode("{\"type\": \"monophonic\", \"config\": " + mono(glide, priority) + "}");
}
// Takes the complete value of control_memory, braces or brackets included.
std::string memory(std::string_view members) { return patch_with(fmt::format("\"control_memory\": {}", members)); }

// A variant without content ignores further members in object form but refuses further elements in
// array form. Lengths in array form leave out the tag, so ["exponential", 80] has length 1 and
// ["exponential", 80, 1, 2] has length 3. A tag may be an index inside a play mode, where 2 means
// exponential and 3 is past the end; the same glide inside the control memory must name its
// variant. A priority of 1 is refused on both ways, but with different texts. Keep such pairs
// together when changing either reader, as one passing case says nothing about its twin.
INSTANTIATE_TEST_SUITE_P(
    VoiceAndPlayMode, PatchRecordRead,
    ::testing::Values(
        RecordCase{"off_ignores_members", monophonic(R"({"type": "off", "rise_ms": 5})"), ""},
        RecordCase{"polyphonic_ignores_members", play_mode(R"({"type": "polyphonic", "config": 1})"), ""},
        RecordCase{"off_array_with_element", monophonic(R"(["off", 1])"),
                   "invalid length 1, expected 0 elements in sequence"},
        RecordCase{"linear_missing_fall", monophonic(R"({"type": "linear", "rise_semitones_per_second": 12})"),
                   "missing field `fall_semitones_per_second`"},
        RecordCase{"linear_with_rise_ms", monophonic(R"({"type": "linear", "rise_ms": 12})"),
                   "unknown field `rise_ms`, expected `rise_semitones_per_second` or `fall_semitones_per_second`"},
        RecordCase{"exponential_short", monophonic(R"(["exponential", 80])"),
                   "invalid length 1, expected struct variant Glide::Exponential with 2 elements"},
        RecordCase{"exponential_long", monophonic(R"(["exponential", 80, 1, 2])"),
                   "invalid length 3, expected 2 elements in sequence"},
        RecordCase{"glide_tag_index", monophonic(R"({"type": 2, "rise_ms": 1, "fall_ms": 2})"), ""},
        RecordCase{"glide_tag_index_3", monophonic(R"({"type": 3})"),
                   "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        RecordCase{"glide_tag_index_in_memory",
                   memory("{\"mono\": " + mono(R"({"type": 2, "rise_ms": 1, "fall_ms": 2})") + "}"),
                   "invalid type: integer `2`, expected variant identifier"},
        RecordCase{"unknown_glide", monophonic(R"({"type": "cubic"})"),
                   "unknown variant `cubic`, expected one of `off`, `linear`, `exponential`"},
        RecordCase{"no_type", play_mode(R"({"config": 1})"), "missing field `type`"},
        RecordCase{"two_types", play_mode(R"({"type": "polyphonic", "type": "polyphonic"})"),
                   "duplicate field `type`"},
        RecordCase{"play_mode_number", play_mode("1"),
                   "invalid type: integer `1`, expected internally tagged enum PlayMode"},
        RecordCase{"priority_spelling", monophonic(R"({"type": "off"})", "\"Last\""),
                   "unknown variant `Last`, expected one of `last`, `highest_key`, `lowest_key`"},
        RecordCase{"priority_object", monophonic(R"({"type": "off"})", R"({"lowest_key": null})"), ""},
        RecordCase{"priority_empty_object_in_play_mode", monophonic(R"({"type": "off"})", R"({"lowest_key": {}})"),
                   ""},
        RecordCase{"priority_number_in_play_mode", monophonic(R"({"type": "off"})", "1"),
                   "invalid type: integer `1`, expected string or map"},
        RecordCase{"priority_number_in_memory", memory("{\"mono\": " + mono(R"({"type": "off"})", "1") + "}"),
                   "expected value"},
        RecordCase{"mono_without_legato",
                   play_mode(R"({"type": "monophonic", "config": {"priority": "last", "velocity": "keep_initial",
                   "glide_application": "always", "glide": {"type": "off"}}})"),
                   "missing field `legato`"},
        RecordCase{"monophonic_without_config", play_mode(R"(["monophonic"])"),
                   "invalid length 0, expected struct variant PlayMode::Monophonic with 1 element"},
        RecordCase{"memory_empty", memory("{}"), ""},
        RecordCase{"memory_five_elements", memory("[null, null, null, null, null]"), "trailing characters"},
        RecordCase{"memory_number", memory("1"), "invalid type: integer `1`, expected struct ControlMemory"},
        RecordCase{"memory_linear_short", memory(R"({"linear_glide": [1]})"),
                   "invalid length 1, expected struct LinearGlideControls with 2 elements"},
        RecordCase{"voice_short",
                   R"({"schema_version": 46, "name": "", "nodes": [], "cables": [], "output": 0,
                   "voice": [[5, 100, 0.5, 200], 1]})",
                   "invalid length 2, expected struct VoiceConfig with 3 elements"},
        RecordCase{"voice_envelope_number", patch_with(R"("voice_envelope_law": 1)"), "expected value"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replaces the complete tuning value; the scale cases go through scale() instead, which adds the
// record around their intervals.
std::string tuning(std::string_view value) { return patch_with(fmt::format("\"tuning\": {}", value)); }
// A mapping that reads without error, so that a case built on it can fail only by what it changed.
// with_mapping() searches this text literally, which makes the spacing after each colon part of
// what its callers rely on.
constexpr std::string_view kMapping =
    R"({"first_key": 0, "last_key": 127, "middle_key": 60, "reference_key": 69, "reference_hz": 440,
    "formal_octave": 12, "degrees": []})";
// Both arguments are raw JSON. The name is fixed, since the cases that vary other members of the
// scale record spell out the whole tuning themselves.
std::string scale(std::string_view intervals, std::string_view mapping = kMapping) {
  return tuning(fmt::format(R"({{"type": "scale", "scale": {{"name": "s", "intervals": {}}}, "mapping": {}}})",
                            intervals, mapping));
}
// Swaps one piece of kMapping and pairs the result with an empty list of intervals. The piece has
// to occur in the text: otherwise find gives npos and replace throws std::out_of_range. Callers
// pass the key along with the value, because the bare 0 of first_key would match the first 0
// anywhere, and only the first match is replaced.
std::string with_mapping(std::string_view from, std::string_view to) {
  std::string text(kMapping);
  text.replace(text.find(from), from.size(), to);
  return scale("[]", text);
}

// An index as tag is refused for the tuning itself but accepted for an interval inside it, where 1
// is the ratio and 2 is past the end. Key numbers are held to u8 and not to each other: 300 is
// refused, while a first_key of 200 reads beside a last_key of 127. 2147483648 is 2^31, one more
// than an i32 holds. Tuning controls as an array need all three elements, even a null for the
// reference. The trailing 4 is the schema version: before 5, controls at their defaults may be
// spelled out, but a real tuning may not.
INSTANTIATE_TEST_SUITE_P(
    Tuning, PatchRecordRead,
    ::testing::Values(
        RecordCase{"tuning_type_number", tuning(R"({"type": 1})"),
                   "invalid type: integer `1`, expected variant identifier"},
        RecordCase{"interval_type_1", scale(R"([{"type": 1, "numerator": 3, "denominator": 2}])"), ""},
        RecordCase{"interval_type_2", scale(R"([{"type": 2}])"),
                   "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        RecordCase{"scale_without_mapping", tuning(R"({"type": "scale", "scale": {"name": "", "intervals": []}})"),
                   "missing field `mapping`"},
        RecordCase{"scale_extra_member",
                   tuning(R"({"type": "scale", "scale": {"name": "", "intervals": []}, "name": 1})"),
                   "unknown field `name`, expected `scale` or `mapping`"},
        RecordCase{"scale_array_short", tuning(R"(["scale", {"name": "", "intervals": []}])"),
                   "invalid length 1, expected struct variant TuningSpec::Scale with 2 elements"},
        RecordCase{"equal_temperament_array", tuning(R"(["equal_temperament"])"), ""},
        RecordCase{"equal_temperament_array_long", tuning(R"(["equal_temperament", 1])"),
                   "invalid length 1, expected 0 elements in sequence"},
        RecordCase{"first_key_300", with_mapping("\"first_key\": 0", "\"first_key\": 300"),
                   "invalid value: integer `300`, expected u8"},
        RecordCase{"first_key_200", with_mapping("\"first_key\": 0", "\"first_key\": 200"), ""},
        RecordCase{"formal_octave_fraction", with_mapping("\"formal_octave\": 12", "\"formal_octave\": 12.0"),
                   "invalid type: floating point `12.0`, expected i32"},
        RecordCase{"formal_octave_over_i32", with_mapping("\"formal_octave\": 12", "\"formal_octave\": 2147483648"),
                   "invalid value: integer `2147483648`, expected i32"},
        RecordCase{"negative_denominator", scale(R"([["ratio", 1, -2]])"),
                   "invalid value: integer `-2`, expected u64"},
        RecordCase{"interval_string", scale(R"(["cents"])"),
                   "invalid type: string \"cents\", expected internally tagged enum Interval"},
        RecordCase{"controls_missing_fine", patch_with(R"("tuning_controls": {"transpose_semitones": 2})"),
                   "missing field `fine_cents`"},
        RecordCase{"controls_null", patch_with(R"("tuning_controls": null)"),
                   "invalid type: null, expected struct TuningControls"},
        RecordCase{"controls_four_elements", patch_with(R"("tuning_controls": [0, 0, null, 1])"),
                   "trailing characters"},
        RecordCase{"controls_two_elements", patch_with(R"("tuning_controls": [0, 0])"),
                   "invalid length 2, expected struct TuningControls with 3 elements"},
        RecordCase{"fine_1e39", patch_with(R"("tuning_controls": [0, 1e39, null])"), "number out of range"},
        RecordCase{"schema_4_key_frequencies",
                   patch_with(R"("tuning": {"type": "key_frequencies", "name": "", "reference_key": 0,
                   "frequencies_hz": []})",
                              4),
                   "invalid modular patch: schema before 5 cannot contain tuning semantics"},
        RecordCase{"schema_4_default_tuning", patch_with(R"("tuning_controls": [0, 0, null])", 4), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Arrays stand for records at each level here, as in [[1, "Gain"], 1] for a route's target and
// depth. Plain scales and offsets read up to 1000000 in size, so 1000001 is refused, and a macro
// value of 1.5 is refused too; both give the text about precision, which therefore also covers
// values out of range. The scale cases join nodes 1 and 2 with an empty node list and one of them
// reads, so reading does not check that the ends of a cable exist.
INSTANTIATE_TEST_SUITE_P(
    Routing, PatchRecordRead,
    ::testing::Values(
        RecordCase{"port_256", patch_with(R"("macros": [], "modulations": [{"from": {"node": 1, "port": 256},
                   "target": [2, "cutoff"], "scale": 1, "offset": 0}])"),
                   "invalid value: integer `256`, expected u8"},
        RecordCase{"modulation_missing_offset", patch_with(R"("modulations": [{"from": [1, 0], "target": [1, "cutoff"],
                   "scale": 1}])"),
                   "missing field `offset`"},
        RecordCase{"macro_array_short", patch_with(R"("macros": [[1, "m", 0.5]])"),
                   "invalid length 3, expected struct MacroSpec with 4 elements"},
        RecordCase{"endpoint_extra", patch_with(R"("modulations": [{"from": {"node": 1, "port": 0, "x": 1}}])"),
                   "unknown field `x`, expected `node` or `port`"},
        RecordCase{"route_depth_twice",
                   patch_with(R"("macros": [{"id": 1, "name": "", "value": 0, "routes": [{"target": [1, "gain"],
                   "depth": 1, "depth": 1}]}])"),
                   "duplicate field `depth`"},
        RecordCase{"macro_value_1_5", patch_with(R"("macros": [{"id": 1, "name": "", "value": 1.5, "routes": []}])"),
                   "invalid modular patch: mapping scalar precision must match its saved mapping law"},
        RecordCase{"mapping_string",
                   patch_with(R"("macros": [{"id": 1, "name": "", "value": "0.5", "routes": []}])"),
                   "invalid type: string \"0.5\", expected f32 at line 1 column 5"},
        RecordCase{"mapping_wide_unknown_key",
                   patch_with(R"("macros": [{"id": 1, "name": "", "value": {"binary": 1}, "routes": []}])"),
                   "unknown field `binary`, expected `binary64` at line 1 column 9"},
        RecordCase{"unknown_target", patch_with(R"("macros": [[1, "", 0, [[[1, "Gain"], 1]]]])"),
                   "unknown parameter identity Gain"},
        RecordCase{"binary64_scale_under_legacy_mappings",
                   R"({"schema_version": 46, "name": "p", "nodes": [], "output": 0,
                   "cables": [[[1, 0], [2, 0], {"binary64": 1}, 0]], "voice": [[5, 100, 0.5, 200], 1, 1]})",
                   "invalid modular patch: mapping scalar precision must match its saved mapping law"},
        RecordCase{"scale_of_a_million",
                   R"({"schema_version": 46, "name": "p", "nodes": [], "output": 0,
                   "cables": [[[1, 0], [2, 0], 1000000, -1000000]], "voice": [[5, 100, 0.5, 200], 1, 1]})",
                   ""},
        RecordCase{"scale_beyond_a_million",
                   R"({"schema_version": 46, "name": "p", "nodes": [], "output": 0,
                   "cables": [[[1, 0], [2, 0], 1000001, 0]], "voice": [[5, 100, 0.5, 200], 1, 1]})",
                   "invalid modular patch: mapping scalar precision must match its saved mapping law"}),
    [](const auto& info) { return std::string(info.param.name); });

// A binary32 parameter is rounded once, from the decimal text straight to
// binary32. Through binary64 first, a text just above the halfway point
// between two binary32 values lands on the halfway binary64 and then ties to
// even: one unit lower.
struct Binary32TextCase {
  const char* name;
  // Kept as characters, since a C++ floating literal would already be rounded by the compiler and
  // the parser would never see the deciding digits.
  const char* text;
  // The expected pattern. Neighbouring positive values differ by one here: 0x3F800000 is 1.0 and
  // 0x3F800001 is 1 + 2^-23.
  std::uint32_t bits;
};

class Binary32ParameterText : public ::testing::TestWithParam<Binary32TextCase> {};

// Sends the digits through the whole document entry, not through the number reader alone, so a
// detour by binary64 at any step in between would show. The check of is_binary64 comes before
// std::get<0>, which is the binary32 alternative. Bits are compared so that a failure shows
// directly how many units the result is off.
TEST_P(Binary32ParameterText, IsRoundedOnceFromTheDigits) {
  const auto read = parse_patch_json(parameters(fmt::format(R"({{"cutoff": {}}})", GetParam().text)));
  ASSERT_TRUE(read) << read.error().display();
  const auto value = read_parameter_value(read->nodes.at(0).parameters, FixedParameter::Cutoff);
  ASSERT_TRUE(value.has_value());
  ASSERT_FALSE(value->is_binary64());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(std::get<0>(value->value)), GetParam().bits);
}

// The first three texts differ by about 1e-28, far below the binary64 spacing of 2^-52 just above
// 1. All three would become the same binary64, so only the decimal digits can tell them apart.
// Above 2^24 binary32 values are 2 apart: 16777217 lies midway between 16777216 and 16777218 and
// goes down to the even pattern, while 16777219 lies midway between 16777218 and 16777220 and goes
// up to it.
INSTANTIATE_TEST_SUITE_P(
    Texts, Binary32ParameterText,
    ::testing::Values(
        // 1 + 2^-24 + 1e-28: above the halfway point, so 1 + 2^-23; rounded
        // to binary64 first it would be exactly 1 + 2^-24 and then 1.0.
        Binary32TextCase{"JustAboveHalfway", "1.0000000596046447753906250001", 0x3F800001u},
        // Exactly halfway ties to even.
        Binary32TextCase{"ExactlyHalfway", "1.000000059604644775390625", 0x3F800000u},
        Binary32TextCase{"JustBelowHalfway", "1.0000000596046447753906249999", 0x3F800000u},
        // An integer literal converts directly: 2^24 + 1 ties to 2^24.
        Binary32TextCase{"IntegerTiesToEven", "16777217", 0x4B800000u},
        Binary32TextCase{"IntegerTiesUpToEven", "16777219", 0x4B800002u}),
    [](const auto& info) { return std::string(info.param.name); });

// Optional members that were not given stay out of the written node, but the parameter map is
// written even when empty. The expected text runs to the node's closing brace, so any further key
// after the parameters would break the match. It also fixes the indentation and the order of the
// keys.
TEST(PatchRecords, NodeWithIdAndKindWritesThreeKeys) {
  const auto read = parse_patch_json(node(""));
  ASSERT_TRUE(read) << read.error().display();
  const NodeSpec& n = read->nodes.at(0);
  EXPECT_FALSE(n.stochastic_identity);
  EXPECT_FALSE(n.sync_filter);
  EXPECT_FALSE(n.parameters.is_binary64());
  EXPECT_TRUE(n.parameters.empty());
  const std::string text = written(*read);
  EXPECT_NE(text.find("{\n      \"id\": 1,\n      \"kind\": {\n        \"type\": \"vca\"\n      },\n"
                      "      \"parameters\": {}\n    }"),
            std::string::npos)
      << text;
}

// The first node spells out the default law and the second a different one; only the second may
// show up in the written text, so a default does not survive as an explicit member. The search
// covers the whole document, which works because nothing else in it contains legacy_point. The
// object form {"cubic": null} is accepted for the filter and comes back as the plain string. The
// 32 is the document's schema version.
TEST(PatchRecords, LawsAtTheirDefaultAreLeftOut) {
  const auto read = parse_patch_json(
      patch_with_nodes(R"([{"id": 1, "kind": ["fm_operator"], "phase_source_law": "legacy_point"},
      {"id": 2, "kind": ["fm_operator"], "phase_source_law": "reconstructed20", "sync_filter": {"cubic": null}}])",
                       32));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->nodes[1].sync_filter, SourceFilterLaw::Cubic);
  const std::string text = written(*read);
  EXPECT_EQ(text.find("legacy_point"), std::string::npos) << text;
  EXPECT_NE(text.find("\"phase_source_law\": \"reconstructed20\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sync_filter\": \"cubic\""), std::string::npos) << text;
}

// Three spellings of one glide: by position after the name, by member name, and by position after
// the index 2. Equality alone would also hold if all three swapped rise and fall, so the last line
// pins 120 to fall_ms.
TEST(PatchRecords, ExponentialArrayEqualsObjectForm) {
  const auto array = parse_patch_json(monophonic(R"(["exponential", 80, 120])"));
  const auto object = parse_patch_json(monophonic(R"({"type": "exponential", "rise_ms": 80, "fall_ms": 120})"));
  const auto index = parse_patch_json(monophonic(R"([2, 80, 120])"));
  ASSERT_TRUE(array && object && index);
  EXPECT_EQ(array->play_mode, object->play_mode);
  EXPECT_EQ(index->play_mode, object->play_mode);
  EXPECT_EQ(std::get<ExponentialGlideControls>(object->play_mode.mono->glide).fall_ms, 120.0f);
}

// Unlike a node or the tuning controls, the memory may stop after any element, and {} is accepted
// as well. Here null leaves the monophonic settings unset, [24, 36] gives the rise and fall rates,
// and the two members after them stay at their defaults.
TEST(PatchRecords, MemoryArrayHoldsOnlyLinearRates) {
  const auto read = parse_patch_json(memory("[null, [24, 36]]"));
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_TRUE(read->control_memory);
  EXPECT_EQ(*read->control_memory, (ControlMemory{std::nullopt, LinearGlideControls{24.0f, 36.0f}, {}, {}}));
}

// A key number above 127 has to survive writing as well as reading. The value is checked before
// the round trip, because comparing the two tunings alone would not notice a number that was
// clamped on the first read.
TEST(PatchRecords, FirstKey200RoundTrips) {
  const auto read = parse_patch_json(with_mapping("\"first_key\": 0", "\"first_key\": 200"));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(std::get<ScaleTuning>(read->tuning).mapping.first_key, 200);
  const auto again = parse_patch_json(written(*read));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tuning, read->tuning);
}

// The object form may leave out reference_hz, which the array form may not. On writing, the unset
// reference becomes an explicit null, whereas a node drops its unset members. The whole numbers
// gain a .0 because these members are floating point.
TEST(PatchRecords, ControlsWithoutReferenceAreWrittenWithNull) {
  const auto read = parse_patch_json(patch_with(R"("tuning_controls": {"transpose_semitones": 2, "fine_cents": 0})"));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->tuning_controls.reference_hz);
  const std::string text = written(*read);
  EXPECT_NE(text.find("\"tuning_controls\": {\n    \"transpose_semitones\": 2.0,\n    \"fine_cents\": 0.0,\n"
                      "    \"reference_hz\": null\n  }"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// Pins the debug text exactly, with each mapping value naming its precision. The scale and the
// offset use different precisions so that a mix-up between them would show.
TEST(PatchRecords, CableDebugForm) {
  const Cable cable{{1, 0}, {2, 1}, MappingValue::binary32(1.0f), MappingValue::binary64(0.5)};
  EXPECT_EQ(render_cable(cable),
            "Cable { from: Endpoint { node: NodeId(1), port: 0 }, to: Endpoint { node: NodeId(2), port: 1 }, "
            "scale: Binary32(1.0), offset: Binary64(0.5) }");
}

TEST(PatchRecords, ErrorInALaterNodeEndsTheRead) {
  const auto read = parse_patch_json(
      test::patch_with_nodes(R"([{"id": 1, "kind": {"type": "vca"}}, {"id": 2, "kind": {"type": "vca"},
      "parameters": {"gain": true}}])"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(),
            "modular patch JSON: invalid type: boolean `true`, expected f32 at line 2 column 33");
}

}  // namespace
}  // namespace velloran::synth
