/*
 * Checks how patch documents are read from JSON and written back, down to the exact error texts.
 * Text goes in through parse_patch_json and comes out through write_patch_json or the written
 * helper, while jq serves as an outside judge of key order and of whether the text is JSON at all.
 * Three table-driven suites carry most of the cases: reading with an expected first error, refusal
 * to write non-finite numbers, and reading, writing and reading again. Single tests cover size
 * limits, raised schema versions and omitted keys.
 */
#include "synth-core/synth/modular/patch/patch.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/patch_documents.hpp"
#include "test-support/reference_program.hpp"
#include "synth-core/synth/instruments/patch_entry_points.hpp"

namespace velloran::synth {
namespace {

using test::error_message;
using test::minimal_patch;
using test::patch_with;
using test::patch_with_nodes;
using test::written;

// Builds the list of keys as the unknown-field error prints it, each in backticks and separated by
// commas. Taking the names from patch_field_names keeps the expected text in step when a field is
// added.
std::string all_patch_keys() {
  std::string list;
  for (const std::string_view name : patch_field_names()) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", name);
  }
  return list;
}

// Runs jq over the text; its output, or nothing when jq refuses the text.
std::optional<std::string> jq(const std::string& text, const std::string& filter) {
  // The text is handed to the program as its input. The -r option prints strings without quotes,
  // and the newline jq puts after its result stays in the output, which is why the expected values
  // below end in one. The error output is dropped because the exit status alone decides.
  const velloran::test::ProgramRun run = velloran::test::run_program(
      velloran::test::shell_quote(VELLORAN_JQ) + " -r " + velloran::test::shell_quote(filter) + " 2>/dev/null", text);
  if (!run.succeeded()) return std::nullopt;
  return run.output;
}

// One document and what should come of it. The reading suite and the round-trip suite share this
// type; the round-trip suite does not look at the error.
struct DocumentCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its suite.
  const char* name;
  std::string text;
  std::string error;  // empty: the document reads
};

class PatchDocumentRead : public ::testing::TestWithParam<DocumentCase> {};

// An accepted document must give an empty error_message, so one comparison serves both outcomes.
// The JSON errors are compared here without prefix and position, which a separate test checks.
TEST_P(PatchDocumentRead, ReadsOrGivesTheFirstError) {
  const DocumentCase& c = GetParam();
  const auto result = parse_patch_json(c.text);
  EXPECT_EQ(error_message(result), c.error);
}

// In positional form, fields are matched by place and some may be left out. Nine elements give
// "invalid length 10" because the tenth place has a default and the eleventh, the output, is the
// first required one missing. Twelve elements reach the voice and are enough; with twenty-three,
// 22 are read and the last is left over. For nesting, the outer object counts as one level: 126
// brackets make 127 levels and pass the limit check, 127 make 128 and fail. Schema 46 is read,
// while 0 and 47 are refused.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, PatchDocumentRead,
    ::testing::Values(
        DocumentCase{"minimal", minimal_patch(), ""},
        DocumentCase{"empty_document", "", "EOF while parsing a value"},
        DocumentCase{"not_a_record", "true", "invalid type: boolean `true`, expected struct Patch"},
        DocumentCase{"name_and_voice_missing", R"({"schema_version": 46, "nodes": [], "cables": [], "output": 0})",
                     "missing field `name`"},
        DocumentCase{"voice_missing",
                     R"({"schema_version": 46, "name": "", "nodes": [], "cables": [], "output": 0})",
                     "missing field `voice`"},
        DocumentCase{"key_differing_in_case", patch_with(R"("Name": "x")"),
                     "unknown field `Name`, expected one of " + all_patch_keys()},
        DocumentCase{"repeated_key", patch_with(R"("quality": "x1", "quality": "x2")"), "duplicate field `quality`"},
        DocumentCase{"control_precision_binary64", patch_with(R"("control_precision": "binary64")"),
                     "unknown variant `binary64`, expected `legacy_f32` or `precise`"},
        DocumentCase{"quality_x3", patch_with(R"("quality": "x3")"),
                     "unknown variant `x3`, expected one of `x1`, `x2`, `x4`"},
        DocumentCase{"control_precision_object_form", patch_with(R"("control_precision": {"precise": null})"), ""},
        DocumentCase{"control_memory_null", patch_with(R"("control_memory": null)"), ""},
        DocumentCase{"control_memory_twice", patch_with(R"("control_memory": null, "control_memory": null)"),
                     "duplicate field `control_memory`"},
        DocumentCase{"modulations_null", patch_with(R"("modulations": null)"),
                     "invalid type: null, expected a sequence"},
        DocumentCase{"macros_null", patch_with(R"("macros": null)"), "invalid type: null, expected a sequence"},
        DocumentCase{"tuning_null", patch_with(R"("tuning": null)"),
                     "invalid type: null, expected internally tagged enum TuningSpec"},
        DocumentCase{"play_mode_null", patch_with(R"("play_mode": null)"),
                     "invalid type: null, expected internally tagged enum PlayMode"},
        DocumentCase{"six_elements", R"([46, "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32"])",
                     "invalid length 6, expected struct Patch with 22 elements"},
        DocumentCase{"nine_elements", R"([46, "precise", "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32",
                     "p", [], []])",
                     "invalid length 10, expected struct Patch with 22 elements"},
        DocumentCase{"twelve_elements",
                     R"([46, "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32", "p", [], [], [],
                     0, [[5, 100, 0.5, 200], 1, 1]])",
                     ""},
        DocumentCase{"twenty_three_elements",
                     R"([46, "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32", "legacy_f32", "p", [], [], [],
                     0, [[5, 100, 0.5, 200], 1, 1], "legacy_f32", {"type": "polyphonic"}, [], "x1", [],
                     {"type": "equal_temperament"}, [0, 0, null], null, [], [], 1])",
                     "trailing characters"},
        DocumentCase{"whitespace_after", minimal_patch() + "\n   \t\r\n", ""},
        DocumentCase{"x_after", minimal_patch() + "\nx", "trailing characters"},
        DocumentCase{"nesting_127_levels",
                     patch_with(fmt::format("\"play_mode\": {}{}", std::string(126, '['), std::string(126, ']'))),
                     "invalid type: sequence, expected variant identifier"},
        DocumentCase{"nesting_128_levels",
                     patch_with(fmt::format("\"play_mode\": {}{}", std::string(127, '['), std::string(127, ']'))),
                     "recursion limit exceeded"},
        DocumentCase{"schema_0", minimal_patch(0), "invalid modular patch: unsupported schema 0"},
        DocumentCase{"schema_47", minimal_patch(47), "invalid modular patch: unsupported schema 47"},
        DocumentCase{"schema_13_monophonic", patch_with(R"("play_mode": {"type": "monophonic", "config": {
                     "priority": "last", "legato": true, "velocity": "keep_initial",
                     "glide_application": "always", "glide": {"type": "off"}}})",
                                                        13),
                     "invalid modular patch: schema before 14 cannot contain monophonic performance semantics"},
        DocumentCase{"schema_14_monophonic", patch_with(R"("play_mode": ["monophonic", ["last", true,
                     "keep_initial", "always", ["off"]]])",
                                                        14),
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing field is noticed when the object closes, so the position is that of the closing brace:
// the 40th character of the second line. The voice is missing too, but name is reported because
// the first missing field wins.
TEST(PatchDocument, ErrorDisplayCarriesPrefixAndClosingBracePosition) {
  const std::string text = "{\"schema_version\": 46,\n \"nodes\": [], \"cables\": [], \"output\": 0}";
  const auto result = parse_patch_json(text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "modular patch JSON: missing field `name` at line 2 column 40");
}

TEST(PatchDocument, SizeLimitComesBeforeTheContent) {
  // One byte over the limit and not JSON either, so getting the size error shows that the length
  // is checked before any parsing.
  std::string oversized(kMaxPatchDocumentBytes + 1, 'x');
  const auto refused = parse_patch_json(oversized);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid modular patch: document exceeds 64 MiB");

  // Pads a valid document with spaces to exactly the limit, which must still be read: the limit is
  // inclusive and trailing whitespace is no error.
  std::string padded = minimal_patch();
  padded.resize(kMaxPatchDocumentBytes, ' ');
  const auto read = parse_patch_json(padded);
  EXPECT_TRUE(read) << read.error().display();
}

// Reading changes the version of an old document: schema 3 comes back as 27, while 30 keeps its
// number. Code that reads schema_version afterwards therefore does not see what the text said.
TEST(PatchDocument, LegacyVersionsAreRaisedOnReading) {
  const auto old = parse_patch_json(minimal_patch(3));
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(old->schema_version, 27u);
  const auto current = parse_patch_json(minimal_patch(30));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->schema_version, 30u);
}

TEST(PatchDocument, DefaultPatchHasExactlyTheAlwaysWrittenKeys) {
  const std::string text = written(Patch{});
  // The text is indented by two spaces and ends at the closing brace without a newline.
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(text.substr(text.size() - 2), "\n}");
  // The plain keys filter of jq sorts names, so keys_unsorted is needed to see the order in which
  // they were written.
  const auto keys = jq(text, "keys_unsorted | join(\",\")");
  ASSERT_TRUE(keys) << text;
  EXPECT_EQ(*keys, "schema_version,name,nodes,cables,output,voice,macros,quality,wavetables\n");
  // An empty list stays on its key's line instead of being spread over two.
  EXPECT_NE(text.find("\"nodes\": [],"), std::string::npos) << text;
}

// Each field set here differs from its default and must show up at its own place among the nine
// keys that a default patch writes, not at the end.
TEST(PatchDocument, OmittedKeysAppearWhenTheirValueIsSet) {
  Patch patch;
  patch.voice_envelope_law = VoiceEnvelopeLaw::Accurate;
  patch.play_mode = PlayMode::monophonic(MonoConfig{});
  patch.control_precision = ControlPrecision::Precise;
  patch.mapping_precision = Precision::Binary64;
  // Negative zero equals the default as a number, yet the key must be written. Leaving it out
  // would lose the sign, and the patch read back would no longer match bit for bit.
  patch.tuning_controls.transpose_semitones = -0.0f;
  // A control memory that is present but has nothing set is still written, since presence itself
  // is part of the patch.
  patch.control_memory = ControlMemory{};
  const auto keys = jq(written(patch), "keys_unsorted | join(\",\")");
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys,
            "schema_version,control_precision,mapping_precision,name,nodes,cables,output,voice,"
            "voice_envelope_law,play_mode,macros,quality,wavetables,tuning_controls,control_memory\n");

  // With positive zero the controls are back at their default, so the key disappears again.
  patch.tuning_controls.transpose_semitones = 0.0f;
  const auto without = jq(written(patch), "has(\"tuning_controls\")");
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, "false\n");
}

// Two spellings are accepted on reading but not kept: the object form of an enumeration is written
// as a plain name, and a null control_memory reads as absent, so its key is left out.
TEST(PatchDocument, ObjectFormEnumerationIsWrittenAsItsName) {
  const auto read = parse_patch_json(patch_with(R"("control_precision": {"precise": null}, "control_memory": null)"));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->control_precision, ControlPrecision::Precise);
  EXPECT_FALSE(read->control_memory);
  const std::string text = written(*read);
  EXPECT_NE(text.find("\"control_precision\": \"precise\""), std::string::npos) << text;
  EXPECT_EQ(text.find("control_memory"), std::string::npos) << text;
}

// The fault this guards: a non-finite number used to be written as null, so a
// save reported success and the saved document could not be read back.
struct NonFiniteCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they get by
  // with the constants kInf and kNaN.
  void (*set)(Patch&);
  // The key nearest to the bad number as it stands in the document. For a number inside a list it
  // is the key of the list.
  const char* field;
};

class PatchNonFiniteWrite : public ::testing::TestWithParam<NonFiniteCase> {};

// Starts from a default patch and spoils one field, so the refusal can have no other cause. The
// error carries no line or column, as there is no input text to point into.
TEST_P(PatchNonFiniteWrite, IsRefusedNamingTheField) {
  Patch patch;
  GetParam().set(patch);
  const auto text = write_patch_json(patch);
  ASSERT_FALSE(text) << *text;
  EXPECT_EQ(text.error().display(), std::string("modular patch JSON: non-finite number in field `") +
                                        GetParam().field + "`");
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cases mix both infinities and NaN, and binary32 and binary64 values, over the nested parts
// of a patch. Where a pair or list is involved, a finite neighbour stands beside the bad value, so
// a check that stopped at the first number would fail.
INSTANTIATE_TEST_SUITE_P(
    Fields, PatchNonFiniteWrite,
    ::testing::Values(
        NonFiniteCase{"voice_gain", [](Patch& p) { p.voice.gain = kInf; }, "gain"},
        NonFiniteCase{"attack", [](Patch& p) { p.voice.envelope.attack_ms = -kInf; }, "attack_ms"},
        NonFiniteCase{"glide_rise",
                      [](Patch& p) {
                        // Only the rising rate is infinite; the falling rate of 1 is valid, so the
                        // error must name the right one of the two.
                        MonoConfig mono;
                        mono.glide = LinearGlideControls{kInf, 1.0f};
                        p.play_mode = PlayMode::monophonic(mono);
                      },
                      "rise_semitones_per_second"},
        NonFiniteCase{"parameter",
                      [](Patch& p) {
                        p.nodes.push_back(with_node_parameter(NodeSpec{}, FixedParameter::Cutoff, kInf));
                      },
                      "cutoff"},
        NonFiniteCase{"family_parameter",
                      [](Patch& p) {
                        NodeSpec node;
                        // Indices count from zero but written names count from one with two
                        // digits, so index 4 is expected as partial_level_05.
                        write_parameter_value(node.parameters, ParameterId(ParameterFamily::PartialLevel, 4),
                                              MappingValue::binary64(kNaN));
                        p.nodes.push_back(node);
                      },
                      "partial_level_05"},
        NonFiniteCase{"cable_offset",
                      [](Patch& p) { p.cables.push_back(Cable{{}, {}, MappingValue::binary32(1.0f),
                                                              MappingValue::binary64(kNaN)}); },
                      "offset"},
        NonFiniteCase{"macro_depth",
                      [](Patch& p) {
                        p.macros.push_back(MacroSpec{0, "m", MappingValue::binary32(0.5f),
                                                     {MacroRoute{{}, MappingValue::binary32(kInf)}}});
                      },
                      "depth"},
        NonFiniteCase{"reference_hz", [](Patch& p) { p.control_memory = ControlMemory{{}, {}, {}, kNaN}; },
                      "reference_hz"},
        NonFiniteCase{"key_frequency",
                      [](Patch& p) { p.tuning = KeyFrequencies{"k", 0, {440.0, kNaN}}; }, "frequencies_hz"},
        NonFiniteCase{"wavetable_frame", [](Patch& p) { p.wavetables.push_back({1, {{0.0f, kInf}}}); }, "frames"},
        NonFiniteCase{"sample_pcm",
                      [](Patch& p) {
                        SampleSpec s;
                        // The first sample value is fine and the second is not, so the writer has
                        // to look at the whole list.
                        s.pcm = {0.0f, -kInf};
                        p.samples.push_back(s);
                      },
                      "pcm"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1e39 is a valid JSON number but lies above the largest binary32 value, about 3.4e38. Reading
// turns it into infinity without an error, and the refusal comes when the patch is written.
TEST(PatchDocument, GlideBeyondBinary32ReadsAsInfinityAndIsNotSaved) {
  const auto read = parse_patch_json(patch_with(
      R"("play_mode": {"type": "monophonic", "config": {"priority": "last", "legato": true,
      "velocity": "keep_initial", "glide_application": "always",
      "glide": {"type": "linear", "rise_semitones_per_second": 1e39, "fall_semitones_per_second": 1}}})"));
  ASSERT_TRUE(read) << read.error().display();
  const auto& glide = std::get<LinearGlideControls>(read->play_mode.mono->glide);
  EXPECT_TRUE(std::isinf(glide.rise_semitones_per_second));
  const auto text = write_patch_json(*read);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "modular patch JSON: non-finite number in field `rise_semitones_per_second`");
}

TEST(PatchDocument, IndexedIdentityBeyondItsBoundIsRefusedWithoutPosition) {
  Patch patch;
  // Index 16 would be written as the seventeenth name, while the highest one used in the
  // round-trip cases is unison_pan_16, which is index 15. The parameter map accepts the identity,
  // so the bound is enforced at writing.
  patch.nodes.push_back(with_node_parameter(NodeSpec{}, ParameterId(ParameterFamily::UnisonPan, 16), 0.0f));
  const auto text = write_patch_json(patch);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "modular patch JSON: indexed parameter exceeds its bound");
}

TEST(PatchDocument, WrittenTextOverTheLimitIsRefused) {
  Patch patch;
  // 16 bytes or so per pcm value: about 4.2 million values pass 64 MiB.
  SampleSpec sample;
  // At about 16 bytes each, 4.5 million values come to some 72 million bytes, clear of the limit
  // of 67,108,864 even if the estimate is a little high.
  sample.pcm.assign(4500000, 0.123456789f);
  patch.samples.push_back(std::move(sample));
  const auto text = write_patch_json(patch);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "invalid modular patch: document exceeds 64 MiB");
}

// Readable, finite edge-case documents: reading, writing and reading back is
// the identity, the second text equals the first, and jq reads the text. The
// record reader is used so that documents the schema check refuses (laws on
// nodes that do not take them, limits broken) round-trip too.
class PatchRoundTrip : public ::testing::TestWithParam<DocumentCase> {};

base::Result<Patch, base::json::JsonError> read_form(std::string_view text) {
  return base::json::read_document(text, read_patch);
}

// The patches are compared with each other and not with the input text, because the input may use
// positional or object forms that the writer does not reproduce. Comparing the two written texts
// as well shows that writing settles after one pass. The jq check catches text that this reader
// would take but another JSON program would not.
TEST_P(PatchRoundTrip, ReadWriteReadIsTheIdentity) {
  const auto first = read_form(GetParam().text);
  ASSERT_TRUE(first) << first.error().display();
  const std::string text = written(*first);
  const auto second = read_form(text);
  ASSERT_TRUE(second) << second.error().display() << "\n" << text;
  EXPECT_EQ(*second, *first) << text;
  EXPECT_EQ(written(*second), text);
  EXPECT_TRUE(jq(text, ".")) << text;
}

// Settings for monophonic play, shared by two cases below. It mixes forms on purpose: the priority
// is an object with a null value and the glide a positional list.
constexpr const char* kMono = R"({"priority": {"lowest_key": null}, "legato": false, "velocity": "follow_note",
  "glide_application": "overlap_only", "glide": ["exponential", 80, 120]})";

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PatchRoundTrip,
    ::testing::Values(
        DocumentCase{"minimal", minimal_patch(), ""},
        DocumentCase{"legacy_version", minimal_patch(1), ""},
        DocumentCase{"precisions",
                     R"({"schema_version": 46, "control_precision": "precise", "signal_precision": "binary64",
                     "parameter_precision": "binary64", "target_precision": "binary64",
                     "mapping_precision": "binary64", "name": "wide \u00e9/\u001f", "nodes": [{"id": 1,
                     "kind": {"type": "ladder_filter", "mode": "highpass"}, "filter_numerics": "binary64",
                     "parameters": {"binary64": {"resonance": 0.1, "cutoff": 1000.5}}}], "cables": [],
                     "output": 1, "voice": [[0.5, 1, -0.0, 2], 0.25, 4], "quality": "x4"})",
                     ""},
        DocumentCase{"node_laws", patch_with_nodes(R"([{"id": 7, "kind": ["fm_operator"],
                     "stochastic_identity": 4294967295, "sync_filter": {"cubic": null},
                     "phase_source_law": "reconstructed20", "lfo_phase_law": "accurate",
                     "oscillator_phase_law": "accurate", "oscillator_tuning_law": "binary64",
                     "oscillator_precision": "binary64", "envelope_law": "accurate",
                     "function_numerics": "binary64", "fm_numerics": "binary64",
                     "parameters": {"partial_level_64": 1e-7, "ratio": 16777217}},
                     [3, {"type": "vca"}], [4, {"type": "vca"}, null, null]])"),
                     ""},
        DocumentCase{"routing", patch_with(R"("modulations": [{"from": {"node": 1, "port": 255},
                     "target": {"node": 2, "parameter": "cutoff"}, "scale": {"binary64": 1e16},
                     "offset": -1.5e-7}],
                     "macros": [[9, "m\"", 1.5, [[[2, "unison_pan_16"], {"binary64": 2.5e-300}]]],
                                {"id": 0, "name": "", "value": 0, "routes": []}])"),
                     ""},
        DocumentCase{"cables_positional", R"({"schema_version": 46, "name": "p", "nodes": [],
                     "cables": [[[1, 0], [2, 3], 1000000, 0.1], {"to": {"port": 1, "node": 5},
                     "from": {"node": 4, "port": 2}, "offset": 0, "scale": {"binary64": 1000000.5}}],
                     "output": 0, "voice": [[5, 100, 0.5, 200], 1, 1]})",
                     ""},
        DocumentCase{"play_mode_and_memory", patch_with(std::string(R"("play_mode": ["monophonic", )") + kMono +
                                                        R"(], "control_memory": [null, [24, 36]])"),
                     ""},
        DocumentCase{"memory_full", patch_with(std::string(R"("control_memory": {"mono": )") + kMono +
                                               R"(, "linear_glide": [0, 1000000001],
                     "exponential_glide": {"rise_ms": 0.01, "fall_ms": 60000}, "reference_hz": 0.000001})"),
                     ""},
        DocumentCase{"tuning_scale", patch_with(R"("tuning": ["scale", {"name": "just", "intervals": [
                     {"type": "cents", "value": 96000}, [1, 3, 2], {"type": 0, "value": -0.0},
                     ["ratio", 18446744073709551615, 1]]}, [200, 255, 60, 69, 440, -12, [0, null, 2147483647,
                     -2147483648]]], "tuning_controls": [2, 0, null])"),
                     ""},
        DocumentCase{"tuning_keys", patch_with(R"("tuning": {"frequencies_hz": [null, 0, 1e15, 8.5],
                     "reference_key": 255, "name": "k", "type": "key_frequencies"},
                     "tuning_controls": {"transpose_semitones": -0.0, "fine_cents": 1200,
                     "reference_hz": 1000000})"),
                     ""},
        DocumentCase{"assets", patch_with(R"("wavetables": [[3, [[0, 0.5], []]]],
                     "spectra": [{"id": 1, "frames": [[[1, 0.5, 0.25]]]}],
                     "samples": [{"id": 2, "sample_rate": 48000, "root_frequency": 261.63, "channels": 2,
                     "pcm": [0.5, -0.5], "edge": "periodic", "reduction": "balanced_f64"}])"),
                     ""},
        DocumentCase{"equal_temperament_with_members",
                     patch_with(R"("tuning": {"type": "equal_temperament", "name": "x"}, "play_mode":
                     {"config": 1, "type": "polyphonic"})"),
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The document names resonance first, yet cutoff is written first. The order in the text is lost
// on reading because the parameter map keeps its own, so saving can reorder a document written by
// hand.
TEST(PatchDocument, ParametersAreWrittenInIdentityOrder) {
  const auto read = parse_patch_json(
      patch_with_nodes(R"([{"id": 1, "kind": {"type": "filter", "mode": "lowpass"}, "parameters": {"resonance": 0.5, "cutoff": 100}}])"));
  ASSERT_TRUE(read) << read.error().display();
  const std::string text = written(*read);
  const auto order = jq(text, ".nodes[0].parameters | keys_unsorted | join(\",\")");
  ASSERT_TRUE(order) << text;
  EXPECT_EQ(*order, "cutoff,resonance\n");
}

}  // namespace
}  // namespace velloran::synth
