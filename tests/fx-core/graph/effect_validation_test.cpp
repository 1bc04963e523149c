/*
 * Pins down which effect documents are accepted, which refusal a bad one gets, and the evaluation
 * order of a good one. Small builders make documents that differ from a valid one in a chosen
 * respect, and a table pairs each with its expected refusal text. The later tests look inside the
 * validated graph, where nodes are named by their position in the document and no longer by id.
 * They also fix which error wins when several apply, and the lowest schema that a single node
 * needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fx-core/graph/effect_validation.hpp"
#include "graph/effect_documents.hpp"

namespace velloran::fx {
namespace {

using K = EffectParameterKey;
using test::document;
using test::input_node;
using test::node;

EffectKind unit(EffectKindTag tag) { return EffectKind::unit(tag); }

// The input 0 and one node 1 fed by it, under `schema`.
EffectDocument one_node(std::uint32_t schema, EffectKind kind, EffectParameterMap parameters = {}) {
  // The node is also the output, and its one connection has gain 1, so a refusal can only come
  // from the schema, the kind or the parameters under test.
  return document(schema, {input_node(0), node(1, kind, std::move(parameters), {{0, 1.0}})}, 1);
}

EffectDocument chain(std::size_t nodes) {
  // The count includes the input: chain(64) is the input and 63 gains, with ids 0 to 63. The
  // output stays at the input, so the gains are validated although nothing reads them.
  EffectDocument d = document(1, {input_node(0)}, 0);
  for (std::uint32_t id = 1; id < nodes; ++id) d.nodes.push_back(node(id, unit(EffectKindTag::Gain), {}, {{id - 1, 1.0}}));
  return d;
}

// `connections` connections in all: the input, then mixers fed by it, five
// per node, the last node taking the rest.
EffectDocument with_connections(std::size_t connections) {
  // Five per node keeps the node count well under its own limit, which shares its error with the
  // connection limit. For 257 connections there are 51 mixers of five and one of two, 53 nodes
  // with the input, so the refusal can only be about connections.
  EffectDocument d = document(1, {input_node(0)}, 0);
  std::uint32_t id = 1;
  while (connections > 0) {
    const std::size_t here = connections < 5 ? connections : 5;
    // The parentheses matter: they ask for `here` copies of one connection. All of them read node
    // 0, so this also relies on repeated sources being allowed.
    d.nodes.push_back(node(id++, unit(EffectKindTag::Mixer), {}, std::vector<EffectConnection>(here, {0, 0.25})));
    connections -= here;
  }
  return d;
}

// Each case owns its whole document, so rows share no state and can be added or reordered freely.
struct ValidityCase {
  const char* label;
  EffectDocument document;
  // The display text of the refusal, or empty when valid.
  const char* refusal;
};

class EffectValidation : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(EffectValidation, Outcome) {
  const auto graph = validate_effect_document(GetParam().document);
  // Goes through string_view to look at the characters, since comparing the pointers would say
  // nothing about the text.
  if (std::string_view(GetParam().refusal).empty()) {
    EXPECT_TRUE(graph.has_value()) << graph.error().display();
  } else {
    ASSERT_FALSE(graph.has_value());
    // The whole text is compared, spacing included, so rewording a message means changing the
    // table with it.
    EXPECT_EQ(graph.error().display(), GetParam().refusal);
  }
}

constexpr const char* kValid = "";
constexpr const char* kSchema = "unsupported effect graph schema";
// One text covers an empty document, too many nodes and too many connections. A row that expects
// it should break just one of these, or it cannot tell which check fired.
constexpr const char* kLimit = "effect graph exceeds its document/node/connection/history limit";

// Only the gain of the connection varies, so the rows built on this probe both ends of -4..=4 as
// well as NaN and infinity.
EffectDocument with_gain(double gain) {
  return document(1, {input_node(0), node(1, unit(EffectKindTag::Gain), {}, {{0, gain}})}, 1);
}

// The ids differ, as a repeated id would be refused before the inputs are counted.
EffectDocument two_inputs() { return document(1, {input_node(0), input_node(1)}, 0); }

// Most rows sit on either side of one boundary. NaN compares false with every number, so a check
// for "below the minimum or above the maximum" would let it through, and the NaN rows guard
// against that. Level 4.0000001 rounds to exactly 4 as a float, so its refusal depends on checking
// the value as a double. Voices of 1.4999 shows that counts are not rounded before the check.
// Schema 4 is refused although 3 and 5 are accepted, so the schema check cannot be a plain range.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectValidation,
    ::testing::Values(
        ValidityCase{"Default", test::document(1, {input_node(0)}, 0), kValid},
        ValidityCase{"Schema3", document(3, {input_node(0)}, 0), kValid},
        ValidityCase{"Schema4", document(4, {input_node(0)}, 0), kSchema},
        ValidityCase{"Schema5", document(5, {input_node(0)}, 0), kValid},
        ValidityCase{"Schema18", document(18, {input_node(0)}, 0), kValid},
        ValidityCase{"Schema19", document(19, {input_node(0)}, 0), kSchema},
        ValidityCase{"Schema0", document(0, {input_node(0)}, 0), kSchema},
        ValidityCase{"CompressorThresholdUnder3", one_node(3, unit(EffectKindTag::Compressor), {{K::ThresholdDb, -30}}),
                     kValid},
        ValidityCase{"CompressorUnder2", one_node(2, unit(EffectKindTag::Compressor)), kSchema},
        ValidityCase{"CompressorRmsBlendUnder3",
                     one_node(3, unit(EffectKindTag::Compressor), {{K::ThresholdDb, -30}, {K::RmsBlend, 0.5}}), kSchema},
        ValidityCase{"CompressorRmsBlendUnder5",
                     one_node(5, unit(EffectKindTag::Compressor), {{K::ThresholdDb, -30}, {K::RmsBlend, 0.5}}), kValid},
        ValidityCase{"MultibandUnder5", one_node(5, unit(EffectKindTag::MultibandCompressor)), kSchema},
        ValidityCase{"MultibandUnder6", one_node(6, unit(EffectKindTag::MultibandCompressor)), kValid},
        ValidityCase{"WidthOnlyUnder2", one_node(2, unit(EffectKindTag::StereoWidth), {{K::Width, 1.5}}), kValid},
        ValidityCase{"WidthGainUnder17", one_node(17, unit(EffectKindTag::StereoWidth), {{K::GainDb, 1}}), kSchema},
        ValidityCase{"WidthBassUnder18", one_node(18, unit(EffectKindTag::StereoWidth), {{K::ImageBassHz, 100}}), kValid},
        ValidityCase{"EchoWidthUnder4", one_node(3, EffectKind::echo(500), {{K::Width, 1}}), kSchema},
        ValidityCase{"ReverbTankUnder5", one_node(5, unit(EffectKindTag::Reverb), {{K::TankDiffusion, 1}}), kValid},
        ValidityCase{"EnvelopeFilterUnder16", one_node(16, unit(EffectKindTag::EnvelopeFilter)), kSchema},
        // A key newer than the schema wins over the key not belonging.
        ValidityCase{"SchemaBeforeParameter", one_node(1, unit(EffectKindTag::Gain), {{K::RmsBlend, 0}}),
                     "invalid effect graph: parameter does not belong to node"},
        ValidityCase{"NoNodes", document(1, {}, 0), kLimit},
        ValidityCase{"SixtyFourNodes", chain(64), kValid},
        ValidityCase{"SixtyFiveNodes", chain(65), kLimit},
        ValidityCase{"DuplicateId", document(1, {input_node(0), node(0, unit(EffectKindTag::Gain))}, 0),
                     "invalid effect graph: duplicate node identity"},
        ValidityCase{"EchoCapacityOne", one_node(1, EffectKind::echo(1)), kValid},
        ValidityCase{"EchoCapacity5000", one_node(1, EffectKind::echo(5000)), kValid},
        ValidityCase{"EchoCapacityHalf", one_node(1, EffectKind::echo(0.5f)),
                     "invalid effect graph: echo capacity must be1..=5000ms"},
        ValidityCase{"EchoCapacityAbove", one_node(1, EffectKind::echo(5000.5f)),
                     "invalid effect graph: echo capacity must be1..=5000ms"},
        ValidityCase{"EchoCapacityNaN", one_node(1, EffectKind::echo(NAN)),
                     "invalid effect graph: echo capacity must be1..=5000ms"},
        ValidityCase{"EchoCapacityInfinite", one_node(1, EffectKind::echo(INFINITY)),
                     "invalid effect graph: echo capacity must be1..=5000ms"},
        ValidityCase{"PhaserStages2", one_node(2, EffectKind::phaser(2)), kValid},
        ValidityCase{"PhaserStages12", one_node(2, EffectKind::phaser(12)), kValid},
        ValidityCase{"PhaserStages1", one_node(2, EffectKind::phaser(1)),
                     "invalid effect graph: phaser stages must be 2..=12"},
        ValidityCase{"PhaserStages13", one_node(2, EffectKind::phaser(13)),
                     "invalid effect graph: phaser stages must be 2..=12"},
        ValidityCase{"PeakEqualizerGain", one_node(1, EffectKind::equalizer(EqualizerMode::Peak), {{K::GainDb, 6}}),
                     kValid},
        ValidityCase{"LowpassEqualizerGain",
                     one_node(1, EffectKind::equalizer(EqualizerMode::Lowpass), {{K::GainDb, 6}}),
                     "invalid effect graph: parameter does not belong to node"},
        ValidityCase{"InputWithParameter", document(1, {node(0, unit(EffectKindTag::Input), {{K::Level, 1}})}, 0),
                     "invalid effect graph: parameter does not belong to node"},
        ValidityCase{"ChorusVoicesFraction", one_node(2, unit(EffectKindTag::Chorus), {{K::Voices, 2.5}}),
                     "invalid effect graph: physical parameter outside domain"},
        ValidityCase{"ChorusVoicesNearlyOne", one_node(2, unit(EffectKindTag::Chorus), {{K::Voices, 1.4999}}),
                     "invalid effect graph: physical parameter outside domain"},
        ValidityCase{"ChorusVoicesAbove", one_node(2, unit(EffectKindTag::Chorus), {{K::Voices, 7}}),
                     "invalid effect graph: physical parameter outside domain"},
        ValidityCase{"ChorusVoicesWhole", one_node(2, unit(EffectKindTag::Chorus), {{K::Voices, 4}}), kValid},
        ValidityCase{"SwitchHalf", one_node(1, EffectKind::echo(500), {{K::PingPong, 0.5}}),
                     "invalid effect graph: physical parameter outside domain"},
        ValidityCase{"ParameterNaN", one_node(1, unit(EffectKindTag::Gain), {{K::Level, NAN}}),
                     "invalid effect graph: physical parameter outside domain"},
        ValidityCase{"ParameterAtListedMaximum", one_node(1, unit(EffectKindTag::Gain), {{K::Level, 4}}), kValid},
        ValidityCase{"ParameterAboveListedMaximum", one_node(1, unit(EffectKindTag::Gain), {{K::Level, 4.0000001}}),
                     "invalid effect graph: physical parameter outside domain"},
        // The listed range, not one fitted to a rate.
        ValidityCase{"FrequencyAboveAnyRate", one_node(1, EffectKind::equalizer(EqualizerMode::Peak),
                                                        {{K::Frequency, 172800}}),
                     kValid},
        ValidityCase{"EchoDelayAboveCapacity", one_node(1, EffectKind::echo(200), {{K::DelayMs, 200.5}}),
                     "invalid effect graph: physical parameter outside domain"},
        ValidityCase{"EchoDelayZero", one_node(1, EffectKind::echo(200), {{K::DelayMs, 0}}), kValid},
        ValidityCase{"InputWithConnection",
                     document(1, {node(0, unit(EffectKindTag::Input), {}, {{1, 1}}), node(1, unit(EffectKindTag::Gain))},
                              0),
                     "invalid effect graph: input node cannot receive connections"},
        ValidityCase{"Connections256", with_connections(256), kValid},
        ValidityCase{"Connections257", with_connections(257), kLimit},
        ValidityCase{"NoInput", document(1, {node(0, unit(EffectKindTag::Gain))}, 0),
                     "invalid effect graph: graph requires exactly one stereo input"},
        ValidityCase{"TwoInputs", two_inputs(), "invalid effect graph: graph requires exactly one stereo input"},
        ValidityCase{"UnknownOutput", document(1, {input_node(0)}, 7), "invalid effect graph: unknown output identity"},
        // The input count is checked before the output.
        ValidityCase{"UnknownOutputAndNoInput", document(1, {node(0, unit(EffectKindTag::Gain))}, 7),
                     "invalid effect graph: graph requires exactly one stereo input"},
        ValidityCase{"GainFour", with_gain(4), kValid},
        ValidityCase{"GainMinusFour", with_gain(-4), kValid},
        ValidityCase{"GainAboveFour", with_gain(4.000001), "invalid effect graph: connection gain outside-4..=4"},
        ValidityCase{"GainInfinite", with_gain(INFINITY), "invalid effect graph: connection gain outside-4..=4"},
        ValidityCase{"GainNaN", with_gain(NAN), "invalid effect graph: connection gain outside-4..=4"},
        ValidityCase{"UnknownSource", document(1, {input_node(0), node(1, unit(EffectKindTag::Gain), {}, {{5, 1}})}, 1),
                     "invalid effect graph: unknown connection source"},
        ValidityCase{"SelfLoop", document(1, {input_node(0), node(1, unit(EffectKindTag::Gain), {}, {{1, 1}})}, 0),
                     "invalid effect graph: graph contains a cycle"},
        ValidityCase{"TwoNodeCycle",
                     document(1,
                              {input_node(0), node(1, unit(EffectKindTag::Gain), {}, {{0, 1}, {2, 1}}),
                               node(2, unit(EffectKindTag::Gain), {}, {{1, 1}})},
                              2),
                     "invalid effect graph: graph contains a cycle"},
        ValidityCase{"OutputIsInput", document(1, {input_node(0), node(1, unit(EffectKindTag::Gain), {}, {{0, 1}})}, 0),
                     kValid}),
    [](const auto& info) { return std::string(info.param.label); });

// The input must come first, as both gains wait for it. Then ids 3 and 9 are ready together and
// the smaller goes first, whatever their places in the document. The mixer with id 5 waits for
// both, although its id is smaller than 9.
TEST(EffectValidationOrder, SmallerIdFirstAmongReadyNodes) {
  // Nodes 9 and 3 both read only the input; 9 comes first in the document.
  const EffectDocument d = document(
      1,
      {node(5, unit(EffectKindTag::Mixer), {}, {{9, 1}, {3, 1}}), node(9, unit(EffectKindTag::Gain), {}, {{0, 1}}),
       input_node(0), node(3, unit(EffectKindTag::Gain), {}, {{0, 1}})},
      5);
  const auto graph = validate_effect_document(d);
  ASSERT_TRUE(graph.has_value()) << graph.error().display();
  // These are positions in the document, not ids: position 2 is id 0, 3 is id 3, 1 is id 9 and 0
  // is id 5.
  EXPECT_EQ(graph->order, (std::vector<std::size_t>{2, 3, 1, 0}));
  // The output is a position too: id 5 is the first node listed.
  EXPECT_EQ(graph->output, 0u);
  // Sources are turned into positions, id 9 into 1 and id 3 into 3, but the connections keep the
  // order in which the mixer lists them, not the order of evaluation.
  EXPECT_EQ(graph->inputs[0], (std::vector<ResolvedConnection>{{1, 1.0}, {3, 1.0}}));
}

TEST(EffectValidationOrder, RepeatedSourceCountsTwice) {
  // Node 1 is fed twice by node 2; node 2 must come first even though its
  // id is larger, and both connections stay.
  const EffectDocument d = document(1,
                                    {input_node(0), node(1, unit(EffectKindTag::Mixer), {}, {{2, 0.5}, {2, -0.5}}),
                                     node(2, unit(EffectKindTag::Gain), {}, {{0, 1}})},
                                    1);
  // Node 1 waits on two connections, and finishing node 2 has to release both. If it released only
  // one, node 1 would never be ready and a valid graph would look like a cycle.
  const auto graph = validate_effect_document(d);
  ASSERT_TRUE(graph.has_value()) << graph.error().display();
  EXPECT_EQ(graph->order, (std::vector<std::size_t>{0, 2, 1}));
  // The two gains add up to 0, yet neither connection is merged or dropped.
  EXPECT_EQ(graph->inputs[1], (std::vector<ResolvedConnection>{{2, 0.5}, {2, -0.5}}));
}

TEST(EffectValidationOrder, UnreachableNodesAreStillEvaluated) {
  // Node 4 is fed by nothing and feeds nothing; ready from the start, it
  // comes after the input only by its id.
  const EffectDocument d =
      document(1, {node(4, unit(EffectKindTag::Gain)), input_node(2), node(7, unit(EffectKindTag::Gain), {}, {{2, 1}})},
               2);
  // The output is the input itself, so neither gain can be heard, and both must still appear in
  // the order.
  const auto graph = validate_effect_document(d);
  ASSERT_TRUE(graph.has_value()) << graph.error().display();
  // By id this reads 2, 4, 7. Node 7 becomes ready once the input is done, but node 4 has the
  // smaller id.
  EXPECT_EQ(graph->order, (std::vector<std::size_t>{1, 0, 2}));
  // Id 2 is the second node listed, hence position 1.
  EXPECT_EQ(graph->output, 1u);
}

TEST(EffectValidationOrder, FirstFailingNodeWins) {
  // The second node's bad payload is never reached: the first repeats an id.
  const EffectDocument d =
      document(2, {input_node(0), node(0, EffectKind::phaser(1)), node(2, EffectKind::phaser(1))}, 0);
  // The repeated node also has a bad stage count, so this fixes the order within one node as well:
  // identity is checked before the payload.
  EXPECT_EQ(validate_effect_document(d).error().display(), "invalid effect graph: duplicate node identity");
  // The connection limit is reported at the node that passes it, before a
  // later node's bad parameter.
  EffectDocument many = with_connections(257);
  // The last mixer, id 52, takes the count from 255 to 257. Node 999 comes after it with a level
  // of 9, above the maximum of 4, and must not get to report that.
  many.nodes.push_back(node(999, unit(EffectKindTag::Gain), {{K::Level, 9}}));
  EXPECT_EQ(validate_effect_document(many).error(), EffectGraphError::limit_exceeded());
}

TEST(EffectValidation, EveryKindWithEveryKeySet) {
  const auto graph = validate_effect_document(test::every_kind_document());
  ASSERT_TRUE(graph.has_value()) << graph.error().display();
  // The order holds one entry for each node, so a full count means no node was left out.
  EXPECT_EQ(graph->order.size(), kEffectKindCount);
}

// The result is the highest schema asked for by the kind or by a key that is set. Being present is
// enough: ProgramRelease at 0 still lifts a compressor from 3 to 5, while Feedback leaves an echo
// at 1. These numbers have to agree with the schema rows of the table above, such as
// EnvelopeFilter, which is refused under 16 and needs 17 here.
TEST(EffectValidation, MinimumSchemaForNode) {
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::Input))), 1u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::Compressor), {{K::ThresholdDb, -3}})), 3u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::Compressor), {{K::ProgramRelease, 0}})), 5u);
  EXPECT_EQ(minimum_schema_for_node(node(0, EffectKind::echo(9), {{K::StereoOffsetMs, 0}})), 5u);
  EXPECT_EQ(minimum_schema_for_node(node(0, EffectKind::echo(9), {{K::Feedback, 0}})), 1u);
  // The kind alone is much older: the table accepts a StereoWidth node that sets only Width under
  // schema 2. It is the key that needs 18.
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::StereoWidth), {{K::ImageMonitor, 0}})), 18u);
  EXPECT_EQ(minimum_schema_for_node(node(0, EffectKind::expander(ExpanderLookahead::Off))), 7u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::EnvelopeFilter))), 17u);
  EXPECT_EQ(minimum_schema_for_node(node(0, EffectKind::soft_clipper(SoftClipperMode::Cubic))), 2u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::StereoDelay))), 5u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::DynamicEqualizer))), 5u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::RotarySpeaker))), 8u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::PatternDelay))), 11u);
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::HarmonicTremolo))), 16u);
  // A key the kind does not have counts as the kind's own minimum.
  EXPECT_EQ(minimum_schema_for_node(node(0, unit(EffectKindTag::Gain), {{K::RmsBlend, 0}})), 1u);
}

}  // namespace
}  // namespace velloran::fx
