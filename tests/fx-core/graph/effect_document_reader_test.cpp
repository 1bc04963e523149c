/*
 * Checks how JSON text becomes an effect document, and with which words it is turned down. The
 * refusals are table-driven: each row goes through expect_refused, which compares the displayed
 * error. Accepted texts go through read, and second_node picks out the node that with_node placed
 * behind the input, often to show that two spellings give equal documents. The last tests cover
 * the size limit, which applies before any parsing, and the validation that follows a successful
 * read.
 */
#include <gtest/gtest.h>

#include <string>

#include "fx-core/graph/effect_document.hpp"
#include "graph/effect_documents.hpp"

namespace velloran::fx {
namespace {

using K = EffectParameterKey;

// A document of schema 18 with the input node 0 and `node` (or with the
// nodes text `nodes` when given whole).
std::string with_node(std::string_view node) {
  // The node text is pasted in unchanged, so it can be an object, an array or something malformed.
  // The output stays at node 0, so the node under test needs no inputs to make the document valid.
  return std::string(R"({"schema_version":18,"nodes":[{"id":0,"kind":"input"},)") + std::string(node) +
         R"(],"output":0})";
}

// The reader's text inside "invalid effect graph: {}", then its position.
void expect_refused(std::string_view text, std::string_view message) {
  // Stops this helper, not the calling test, when the text is accepted, since there is then no
  // error to display.
  const auto read = parse_effect_document(text);
  ASSERT_FALSE(read.has_value()) << text;
  const std::string display = read.error().display();
  const std::string prefix = "invalid effect graph: " + std::string(message);
  // Searching backwards from position 0 is a test for "starts with". The position text is part of
  // what is searched for, so a longer message that merely begins with the expected one does not
  // pass. Errors without a position must match in full.
  EXPECT_TRUE(display.rfind(prefix + " at line ", 0) == 0 || display == prefix)
      << "got:      " << display << "\nexpected: " << prefix;
}

// The message is only the middle part: expect_refused adds the prefix and allows for the position.
// The label becomes the test's name.
struct RefusedCase {
  const char* label;
  std::string text;
  std::string message;
};

class EffectDocumentReaderRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(EffectDocumentReaderRefuses, WithTheReadersText) { expect_refused(GetParam().text, GetParam().message); }

// Builds the list from the reader's own key names, in their order, so a new parameter key needs no
// change here. Two names a and b would give "one of `a`, `b`".
std::string all_key_names() {
  std::string list = "one of ";
  const auto names = effect_parameter_key_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    list += '`';
    list += names[i];
    list += '`';
  }
  return list;
}

// Messages must match word for word, including the order of the names listed. Names are
// case-sensitive, so "Tanh" and "Reverb" are unknown. A number with a fraction part is a wrong
// type even when whole, as 2.0, while -1 and 4294967296, one more than a u32 can hold, are wrong
// values. An array that is too short reports its length, but a node array with a fifth element
// reports trailing characters. Adding a kind or a field means extending the lists here.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectDocumentReaderRefuses,
    ::testing::Values(
        RefusedCase{"ModeWithCapital", with_node(R"({"id":1,"kind":{"soft_clipper":{"mode":"Tanh"}}})"),
                    "unknown variant `Tanh`, expected one of `cubic`, `tanh`, `hard`, `asymmetric`"},
        RefusedCase{"EqualizerModeUnknown", with_node(R"({"id":1,"kind":{"equalizer":{"mode":"bell"}}})"),
                    "unknown variant `bell`, expected one of `peak`, `low_shelf`, `high_shelf`, `lowpass`, "
                    "`highpass`"},
        RefusedCase{"LookaheadUnknown", with_node(R"({"id":1,"kind":{"expander":{"lookahead":"none"}}})"),
                    "unknown variant `none`, expected one of `off`, `short`, `medium`, `long`"},
        RefusedCase{"NodeMemberName", with_node(R"({"id":1,"kind":"gain","name":"x"})"),
                    "unknown field `name`, expected one of `id`, `kind`, `parameters`, `inputs`"},
        RefusedCase{"DocumentMember", R"({"schema_version":1,"nodes":[],"output":0,"extra":1})",
                    "unknown field `extra`, expected one of `schema_version`, `nodes`, `output`"},
        RefusedCase{"ConnectionMember", with_node(R"({"id":1,"kind":"gain","inputs":[{"source":0,"weight":1}]})"),
                    "unknown field `weight`, expected `source` or `gain`"},
        RefusedCase{"ConnectionWithoutGain", with_node(R"({"id":1,"kind":"gain","inputs":[{"source":0}]})"),
                    "missing field `gain`"},
        RefusedCase{"NodeWithoutKind", with_node(R"({"id":1})"), "missing field `kind`"},
        RefusedCase{"DocumentWithoutSchema", R"({"nodes":[],"output":0})", "missing field `schema_version`"},
        RefusedCase{"DuplicateId", with_node(R"({"id":1,"id":2,"kind":"gain"})"), "duplicate field `id`"},
        RefusedCase{"OutputAsFraction", R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":2.0})",
                    "invalid type: floating point `2.0`, expected u32"},
        RefusedCase{"OutputNegative", R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":-1})",
                    "invalid value: integer `-1`, expected u32"},
        RefusedCase{"IdTooLarge", with_node(R"({"id":4294967296,"kind":"gain"})"),
                    "invalid value: integer `4294967296`, expected u32"},
        RefusedCase{"StagesAsFraction", with_node(R"({"id":1,"kind":{"phaser":{"stages":4.0}}})"),
                    "invalid type: floating point `4.0`, expected u32"},
        RefusedCase{"StagesNegative", with_node(R"({"id":1,"kind":{"phaser":{"stages":-4}}})"),
                    "invalid value: integer `-4`, expected u32"},
        RefusedCase{"PhaserAsBareName", with_node(R"({"id":1,"kind":"phaser"})"),
                    "invalid type: unit variant, expected struct variant"},
        RefusedCase{"UnknownKind", with_node(R"({"id":1,"kind":"Reverb"})"),
                    "unknown variant `Reverb`, expected one of `input`, `gain`, `mixer`, `equalizer`, `echo`, "
                    "`reverb`, `stereo_width`, `linked_bus_dynamics`, `compressor`, `soft_clipper`, `chorus`, "
                    "`phaser`, `stereo_delay`, `room_reverb`, `de_esser`, `transient_shaper`, `stereo_tremolo`, "
                    "`auto_pan`, `flanger`, `saturation`, `stereo_chorus`, `true_peak_limiter`, "
                    "`dynamic_equalizer`, `multiband_compressor`, `expander`, `rotary_speaker`, `stereo_phaser`, "
                    "`acoustic_room`, `pattern_delay`, `harmonic_drive`, `resonance_suppressor`, `octave_synth`, "
                    "`stereo_detune`, `harmonic_tremolo`, `envelope_filter`"},
        RefusedCase{"UnknownKeyCapital", with_node(R"({"id":1,"kind":"gain","parameters":{"Mix":1}})"),
                    "unknown variant `Mix`, expected " + all_key_names()},
        RefusedCase{"ParameterAsString", with_node(R"({"id":1,"kind":"gain","parameters":{"level":"1"}})"),
                    "invalid type: string \"1\", expected f64"},
        RefusedCase{"ParameterNull", with_node(R"({"id":1,"kind":"gain","parameters":{"level":null}})"),
                    "invalid type: null, expected f64"},
        RefusedCase{"GainAsBoolean", with_node(R"({"id":1,"kind":"gain","inputs":[{"source":0,"gain":true}]})"),
                    "invalid type: boolean `true`, expected f64"},
        RefusedCase{"EchoPayloadMember", with_node(R"({"id":1,"kind":{"echo":{"maximum_delay_ms":800,"x":1}}})"),
                    "unknown field `x`, expected `maximum_delay_ms`"},
        RefusedCase{"EchoPayloadTwice",
                    with_node(R"({"id":1,"kind":{"echo":{"maximum_delay_ms":800,"maximum_delay_ms":9}}})"),
                    "duplicate field `maximum_delay_ms`"},
        RefusedCase{"EchoPayloadMissing", with_node(R"({"id":1,"kind":{"echo":{}}})"),
                    "missing field `maximum_delay_ms`"},
        RefusedCase{"EchoPayloadEmptyArray", with_node(R"({"id":1,"kind":{"echo":[]}})"),
                    "invalid length 0, expected struct variant EffectKind::Echo with 1 element"},
        RefusedCase{"SoftClipperEmptyArray", with_node(R"({"id":1,"kind":{"soft_clipper":[]}})"),
                    "invalid length 0, expected struct variant EffectKind::SoftClipper with 1 element"},
        RefusedCase{"EqualizerEmptyArray", with_node(R"({"id":1,"kind":{"equalizer":[]}})"),
                    "invalid length 0, expected struct variant EffectKind::Equalizer with 1 element"},
        RefusedCase{"PhaserEmptyArray", with_node(R"({"id":1,"kind":{"phaser":[]}})"),
                    "invalid length 0, expected struct variant EffectKind::Phaser with 1 element"},
        RefusedCase{"ExpanderEmptyArray", with_node(R"({"id":1,"kind":{"expander":[]}})"),
                    "invalid length 0, expected struct variant EffectKind::Expander with 1 element"},
        RefusedCase{"DocumentArrayShort", R"([1,[]])", "invalid length 2, expected struct EffectDocument with 3 elements"},
        RefusedCase{"NodeArrayShort", with_node(R"([1])"),
                    "invalid length 1, expected struct EffectNodeSpec with 4 elements"},
        RefusedCase{"ConnectionArrayShort", with_node(R"({"id":1,"kind":"gain","inputs":[[0]]})"),
                    "invalid length 1, expected struct EffectConnection with 2 elements"},
        RefusedCase{"NodeArrayLong", with_node(R"([1,"gain",{},[],5])"), "trailing characters"},
        RefusedCase{"TextAfterDocument",
                    R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":0} x)", "trailing characters"},
        RefusedCase{"NotJson", "{", "EOF while parsing an object"}),
    [](const auto& info) { return std::string(info.param.label); });

// Returns a value, so it cannot use ASSERT; on failure it records the error and hands back an
// empty document, letting the test go on. The error is only asked for when the check fails, as the
// streamed text is not evaluated otherwise.
EffectDocument read(std::string_view text) {
  auto document = parse_effect_document(text);
  EXPECT_TRUE(document.has_value()) << text << "\n" << document.error().display();
  return document.has_value() ? *document : EffectDocument{};
}

// The reference points into the document given, so a temporary document must be used up within the
// same expression, as KindForms does. A document with fewer than two nodes gives an empty node,
// which makes the comparison fail instead of reading past the end.
const EffectNodeSpec& second_node(const EffectDocument& d) {
  static const EffectNodeSpec none;
  return d.nodes.size() > 1 ? d.nodes[1] : none;
}

// The shortest node object: parameters and inputs may both be missing and the node equals one
// built from id and kind alone.
TEST(EffectDocumentReader, NodeWithOnlyIdAndKind) {
  const EffectDocument d = read(with_node(R"({"id":1,"kind":"gain"})"));
  EXPECT_EQ(second_node(d), test::node(1, EffectKind::unit(EffectKindTag::Gain)));
}

// The first text reverses the members of the node and of the connection and leaves out the
// parameters; the second writes them as an empty object. Equality shows that neither difference is
// kept.
TEST(EffectDocumentReader, MembersInAnyOrder) {
  const EffectDocument a = read(with_node(R"({"inputs":[{"gain":0.5,"source":0}],"kind":"gain","id":1})"));
  const EffectDocument b = read(with_node(R"({"id":1,"kind":"gain","parameters":{},"inputs":[{"source":0,"gain":0.5}]})"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(second_node(a).inputs, (std::vector<EffectConnection>{{0, 0.5}}));
}

// In an array the position replaces the name: id, kind, parameters, inputs for a node, source and
// gain for a connection, and schema version, nodes, output for the document. Each array is
// compared with its object form.
TEST(EffectDocumentReader, ArrayForms) {
  // Parameters and inputs may be left out of a node array.
  EXPECT_EQ(read(with_node(R"([1,"gain"])")), read(with_node(R"({"id":1,"kind":"gain"})")));
  EXPECT_EQ(read(with_node(R"([1,"gain",{"level":2}])")), read(with_node(R"({"id":1,"kind":"gain","parameters":{"level":2}})")));
  EXPECT_EQ(read(with_node(R"({"id":1,"kind":"gain","inputs":[[0,0.25]]})")),
            read(with_node(R"({"id":1,"kind":"gain","inputs":[{"source":0,"gain":0.25}]})")));
  // The whole document in array form, with a node array inside it.
  EXPECT_EQ(read(R"([1,[[0,"input"]],0])"), default_effect_document());
}

// A kind with a payload takes it as an object or as an array, so both echo texts mean 800. A kind
// without one may be written as an object whose value is null, and the same holds for a mode
// nested inside a payload.
TEST(EffectDocumentReader, KindForms) {
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"echo":[800]}})"))).kind, EffectKind::echo(800));
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"echo":{"maximum_delay_ms":800}}})"))).kind,
            EffectKind::echo(800));
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"reverb":null}})"))).kind,
            EffectKind::unit(EffectKindTag::Reverb));
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"soft_clipper":{"mode":{"tanh":null}}}})"))).kind,
            EffectKind::soft_clipper(SoftClipperMode::Tanh));
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"phaser":{"stages":4}}})"))).kind, EffectKind::phaser(4));
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"expander":["long"]}})"))).kind,
            EffectKind::expander(ExpanderLookahead::Long));
  EXPECT_EQ(second_node(read(with_node(R"({"id":1,"kind":{"equalizer":{"mode":"low_shelf"}}})"))).kind,
            EffectKind::equalizer(EqualizerMode::LowShelf));
}

// The final digit of the text is far smaller than binary64 can resolve near 1, so the first
// rounding drops it. Only then does the value sit exactly halfway and round down to 1; reading
// straight to float would change the result.
TEST(EffectDocumentReader, EchoCapacityIsReadAsBinary64ThenNarrowed) {
  // Just above the midpoint between 1 and the next binary32: rounded to
  // binary32 directly it would be 1.0000001; through binary64 it is the
  // midpoint, which rounds to even.
  const EffectDocument d =
      read(with_node(R"({"id":1,"kind":{"echo":{"maximum_delay_ms":1.00000005960464477539062500000001}}})"));
  EXPECT_EQ(second_node(d).kind.maximum_delay_ms, 1.0f);
}

// Parameters are treated differently from fields: a second `id` or `maximum_delay_ms` is refused
// as a duplicate, but here the later mix of 0.7 replaces 0.2 and feedback is left as it was.
TEST(EffectDocumentReader, RepeatedKeyKeepsTheLaterValue) {
  const EffectDocument d = read(with_node(R"({"id":1,"kind":{"echo":[800]},"parameters":{"mix":0.2,"feedback":0.5,"mix":0.7}})"));
  EXPECT_EQ(second_node(d).parameters, (EffectParameterMap{{K::Feedback, 0.5}, {K::Mix, 0.7}}));
}

// The output names a node by its id, not by its place in the list: the only node is at index 0 but
// has the id 2.
TEST(EffectDocumentReader, OutputAsWholeNumber) {
  const EffectDocument d = read(R"({"schema_version":1,"nodes":[{"id":2,"kind":"input"}],"output":2})");
  EXPECT_EQ(d.output, 2u);
}

// Uses all four JSON white space characters, between tokens as well as before and after the
// document, where they must not count as trailing characters.
TEST(EffectDocumentReader, WhiteSpaceBetweenTokens) {
  EXPECT_EQ(read(" {\n\t\"schema_version\" : 1 ,\r\n \"nodes\" : [ { \"id\" : 0 , \"kind\" : \"input\" } ] , "
                 "\"output\" : 0 }\n "),
            default_effect_document());
}

// Pads a valid document with spaces to exactly the limit, 1024 * 1024 bytes, which is still
// accepted. One more space is refused, although it adds nothing to the content.
TEST(EffectDocumentReader, SizeLimit) {
  const std::string base = R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":0})";
  std::string text = base + std::string(kMaximumEffectDocumentBytes - base.size(), ' ');
  // Fixes the limit's value in the test, so a change to the constant shows up here and not only in
  // the padding.
  ASSERT_EQ(text.size(), 1'048'576u);
  EXPECT_EQ(read(text), default_effect_document());
  text += ' ';
  EXPECT_EQ(parse_effect_document(text).error(), EffectGraphError::limit_exceeded());
  // Unread: content that would not parse gives the same.
  EXPECT_EQ(parse_effect_document(std::string(1'048'577, '{')).error(), EffectGraphError::limit_exceeded());
}

// The byte overload must give the same document as the text one. The span covers only the
// characters, without the terminating null, and views the string, which has to stay alive during
// the call.
TEST(EffectDocumentReader, ByteSpanForm) {
  const std::string text = R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":0})";
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  EXPECT_EQ(*parse_effect_document(bytes), default_effect_document());
}

// These texts are well-formed JSON with the right types, so the reader accepts them and the
// validation that follows turns them down. An empty node list counts as a limit error. The stages
// 1 and 13 lie just outside the range from 2 to 12, and their messages are compared in full
// because they carry no line position.
TEST(EffectDocumentReader, ReadDocumentIsThenValidated) {
  const auto empty = parse_effect_document(R"({"schema_version":1,"nodes":[],"output":0})");
  EXPECT_EQ(empty.error(), EffectGraphError::limit_exceeded());
  const auto one_stage = parse_effect_document(with_node(R"({"id":1,"kind":{"phaser":{"stages":1}}})"));
  EXPECT_EQ(one_stage.error().display(), "invalid effect graph: phaser stages must be 2..=12");
  const auto thirteen = parse_effect_document(with_node(R"({"id":1,"kind":{"phaser":{"stages":13}}})"));
  EXPECT_EQ(thirteen.error().display(), "invalid effect graph: phaser stages must be 2..=12");
}

}  // namespace
}  // namespace velloran::fx
