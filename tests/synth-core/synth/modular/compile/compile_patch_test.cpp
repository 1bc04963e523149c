/*
 * Runs whole patches through compile_patch and checks the Program or the refusal that comes out.
 * Nodes are sorted by identity, and evaluation order, unit delays, macro routes and cable sources
 * then refer to positions or signal offsets instead of ids. Patches from older schemas are gated
 * by version, then upgraded and checked like newer ones. A table of faulty patches pins which
 * stage reports first, and the last test enters through JSON text.
 */
#include "synth-core/synth/modular/compile/compile_patch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compile_fixture.hpp"
#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

namespace velloran::synth {
namespace {

using test::cable;
using test::node_spec;
using test::output_only_patch;

// Compares contents field by field with non-fatal checks, so a single run reports every difference
// in these fields. Timing is compared only by presence and tuning only by its frequencies.
void expect_same_contents(const Program& a, const Program& b) {
  EXPECT_EQ(a.document, b.document);
  EXPECT_EQ(a.nodes, b.nodes);
  EXPECT_EQ(a.evaluation_order, b.evaluation_order);
  EXPECT_EQ(a.unit_delays, b.unit_delays);
  EXPECT_EQ(a.output_node, b.output_node);
  EXPECT_EQ(a.signal_count, b.signal_count);
  EXPECT_EQ(a.input_count, b.input_count);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.macros, b.macros);
  EXPECT_EQ(a.timing.has_value(), b.timing.has_value());
  EXPECT_EQ(a.tuning.frequencies_hz, b.tuning.frequencies_hz);
  EXPECT_EQ(a.voice, b.voice);
  EXPECT_EQ(a.voice_storage_estimate, b.voice_storage_estimate);
}

// Unison, slew and coloured noise came by version 12; nothing newer is used.
Patch version_twelve_patch() {
  Patch patch = output_only_patch(12);
  // Nodes are added as 4, 2, 3 so that the sorting by identity has work to do.
  patch.nodes.push_back(node_spec(4, NodeKind::unison(Waveform::Saw, 3)));
  patch.nodes.push_back(node_spec(2, NodeKind::colored_noise(2)));
  patch.nodes.push_back(node_spec(3, NodeKind::slew(SlewMode::Linear)));
  patch.cables.push_back(cable(4, 0, 1, 0, 0.5f));
  patch.cables.push_back(cable(2, 0, 3, 0));
  patch.cables.push_back(cable(3, 0, 1, 1));
  patch.quality = RenderQuality::X2;
  return patch;
}

// The same patch marked 12 and 27 must give equal Programs, and the document kept in the upgraded
// one carries version 27.
TEST(CompilePatchTest, OldVersionCompilesAsItsVersion27Twin) {
  const Patch old = version_twelve_patch();
  Patch twin = old;
  twin.schema_version = 27;
  const auto upgraded = compile_patch(old);
  ASSERT_TRUE(upgraded) << upgraded.error().display();
  const auto direct = compile_patch(twin);
  ASSERT_TRUE(direct) << direct.error().display();
  expect_same_contents(**upgraded, **direct);
  EXPECT_EQ((*upgraded)->document.schema_version, 27u);
}

TEST(CompilePatchTest, ProgramOfAWiredPatch) {
  const auto program = compile_patch(version_twelve_patch());
  ASSERT_TRUE(program) << program.error().display();
  const Program& p = **program;
  // Sorted by identity: output 1, noise 2, slew 3, unison 4.
  ASSERT_EQ(p.nodes.size(), 4u);
  EXPECT_EQ(p.nodes[3].identity, 4u);
  // These are positions, not ids. The noise at 1 feeds the slew at 2, and the output at 0 waits
  // for the slew and the unison at 3, so it comes last.
  EXPECT_EQ(p.evaluation_order, (std::vector<std::uint32_t>{1, 2, 3, 0}));
  EXPECT_TRUE(p.unit_delays.empty());
  EXPECT_EQ(p.output_node, 0u);
  std::uint64_t outputs = 0;
  std::uint64_t widest = 0;
  for (const CompiledNode& node : p.nodes) {
    // A node's signals start where those of the nodes before it end, so output_base is the running
    // sum of output counts.
    EXPECT_EQ(node.output_base, outputs);
    outputs += node.output_count;
    widest = std::max<std::uint64_t>(widest, node.ports.size());
  }
  EXPECT_EQ(p.signal_count, outputs);
  // The input count is the widest node's port count, not a sum over nodes.
  EXPECT_EQ(p.input_count, widest);
  EXPECT_EQ(p.voice.quality, RenderQuality::X2);
  EXPECT_TRUE(p.tuning.equal_temperament);
  EXPECT_EQ(p.voice_storage_estimate, tally_program_storage(p.document));
  // The output's right input is fed from the slew's output.
  ASSERT_EQ(p.nodes[0].ports[1].cables.size(), 1u);
  // A cable source is a signal offset, here the slew's base plus port 0.
  EXPECT_EQ(p.nodes[0].ports[1].cables[0].source, p.nodes[2].output_base);
}

TEST(CompilePatchTest, OutputOnlyPatch) {
  const auto program = compile_patch(output_only_patch());
  ASSERT_TRUE(program) << program.error().display();
  // An Output node has two signals of its own even with nothing wired.
  EXPECT_EQ((*program)->signal_count, 2u);
  EXPECT_EQ((*program)->evaluation_order, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE((*program)->unit_delays.empty());
}

TEST(CompilePatchTest, FeedbackCompilesThroughAUnitDelay) {
  Patch patch = output_only_patch();
  patch.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Vca)));
  patch.nodes.push_back(node_spec(3, NodeKind::unit(NodeKindCode::Vca)));
  // Nodes 2 and 3 feed each other, a cycle with no delay in it.
  patch.cables.push_back(cable(2, 0, 3, 0));
  patch.cables.push_back(cable(3, 0, 2, 0));
  const auto refused = compile_patch(patch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid modular patch: zero-delay feedback; insert UnitDelay in every feedback cycle");
  // Position 2 is node 3. As a unit delay it breaks the cycle and is listed apart: the evaluation
  // order keeps only positions 0 and 1.
  patch.nodes[2].kind = NodeKind::unit(NodeKindCode::UnitDelay);
  const auto program = compile_patch(patch);
  ASSERT_TRUE(program) << program.error().display();
  EXPECT_EQ((*program)->unit_delays, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ((*program)->evaluation_order, (std::vector<std::uint32_t>{0, 1}));
}

struct CompileCase {
  const char* name;
  std::function<Patch()> patch;
  std::string display;
};

class CompileRefusalTest : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileRefusalTest, Refuses) {
  const auto program = compile_patch(GetParam().patch());
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().display(), GetParam().display);
}

// Where a patch could fail in more than one way, the expected text shows which check runs first.
INSTANTIATE_TEST_SUITE_P(
    Stages, CompileRefusalTest,
    ::testing::Values(
        CompileCase{"SchemaGateBeforePlanValidation",
                    [] {
                      // Two faults at once: a comb node too new for schema 20 and a repeated id 2.
                      // The schema check answers first.
                      Patch p = output_only_patch(20);
                      p.nodes.push_back(node_spec(2, NodeKind::comb_resonator(40, CombMode::Feedback)));
                      p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Vca)));
                      return p;
                    },
                    "invalid modular patch: schema before 27 cannot contain comb-resonator semantics"},
        CompileCase{"UnisonAtVersion9",
                    [] {
                      Patch p = output_only_patch(9);
                      p.nodes.push_back(node_spec(2, NodeKind::unison(Waveform::Sine, 2)));
                      return p;
                    },
                    "invalid modular patch: schema before 10 cannot contain unison semantics"},
        CompileCase{"UpgradedCopyMeetsTheDocumentChecks",
                    [] {
                      // Nothing here is too new for version 12, so the patch passes the gate and
                      // the gain of 5.0 is refused by the document checks.
                      Patch p = output_only_patch(12);
                      p.voice.gain = 5.0f;
                      return p;
                    },
                    "invalid modular patch: invalid voice velocity amount or gain"},
        CompileCase{"Cables513",
                    [] {
                      Patch p = output_only_patch();
                      p.cables.assign(513, cable(1, 0, 1, 0));
                      return p;
                    },
                    "invalid modular patch: expected 1..=128 nodes and at most 512 cables"},
        CompileCase{"PlanAfterTheSchema",
                    [] {
                      // An Output node exists as node 1, but the patch selects the Mixer, so the
                      // selection fails.
                      Patch p = output_only_patch();
                      p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Mixer)));
                      p.output = 2;
                      return p;
                    },
                    "invalid modular patch: exactly one selected Output node is required"},
        CompileCase{"MacroRefusalPassesThrough",
                    [] {
                      // Node 9 is not in the patch, so the macro has no target to bind to.
                      Patch p = output_only_patch();
                      p.macros.push_back({0, "m", MappingValue::binary32(0.5f), {{{9, FixedParameter::Level},
                                                                                   MappingValue::binary32(1.0f)}}});
                      return p;
                    },
                    "invalid modular patch: invalid macro target ParameterKey { node: NodeId(9), parameter: Level }"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompilePatchTest, TimingPlanOnlyForLateSources) {
  Patch patch = output_only_patch();
  NodeSpec sync = node_spec(2, NodeKind::sync_oscillator(Waveform::Saw));
  patch.nodes.push_back(sync);
  patch.cables.push_back(cable(2, 0, 1, 0));
  const auto plain = compile_patch(patch);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_FALSE((*plain)->timing.has_value());

  // The same graph with a cubic sync filter now needs a timing plan, which has an entry for both
  // nodes, the Output included.
  patch.nodes[1].sync_filter = SourceFilterLaw::Cubic;
  const auto late = compile_patch(patch);
  ASSERT_TRUE(late) << late.error().display();
  ASSERT_TRUE((*late)->timing.has_value());
  EXPECT_EQ((*late)->timing->nodes.size(), 2u);
  // The history the plan records is charged to each voice's estimate.
  EXPECT_GE((*late)->voice_storage_estimate.counter(StorageDemand::kBinary64ValueCount),
            tally_program_storage(patch).counter(StorageDemand::kBinary64ValueCount));
}

TEST(CompilePatchTest, MacrosBoundToTheirTargets) {
  Patch patch = output_only_patch();
  patch.nodes.push_back(node_spec(5, NodeKind::unit(NodeKindCode::FilterBank)));
  patch.macros.push_back({3, "tone", MappingValue::binary32(0.25f),
                          {{{5, FixedParameter::Mix}, MappingValue::binary32(0.5f)}}});
  const auto program = compile_patch(patch);
  ASSERT_TRUE(program) << program.error().display();
  ASSERT_EQ((*program)->macros.size(), 1u);
  EXPECT_EQ((*program)->macros[0].identity, 3u);
  ASSERT_EQ((*program)->macros[0].routes.size(), 1u);
  // Node 5 is the second node, so the route names position 1 while the macro keeps its identity 3.
  // Mix resolves to slot 6 of the filter bank.
  EXPECT_EQ((*program)->macros[0].routes[0].node, 1u);
  EXPECT_EQ((*program)->macros[0].routes[0].slot, 6u);
}

TEST(CompilePatchJsonTest, ReadsThenCompiles) {
  Patch patch = output_only_patch();
  patch.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Vca)));
  patch.cables.push_back(cable(2, 0, 1, 0));
  const auto text = write_patch_json(patch);
  ASSERT_TRUE(text) << text.error().display();
  const auto program = compile_patch_json(*text);
  ASSERT_TRUE(program) << program.error().display();
  // Equality with the source patch shows that nothing was lost in writing and reading.
  EXPECT_EQ((*program)->document, patch);
  EXPECT_EQ((*program)->evaluation_order, (std::vector<std::uint32_t>{1, 0}));

  // Text that does not parse keeps the Json variant, so callers can tell it from an invalid patch.
  const auto broken = compile_patch_json(std::string_view("{"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<SynthError::Json>(broken.error().value)) << broken.error().display();

  // The reader's own schema check keeps its variant and text.
  Patch old = output_only_patch(9);
  old.nodes.push_back(node_spec(2, NodeKind::unison(Waveform::Sine, 2)));
  const auto old_text = write_patch_json(old);
  ASSERT_TRUE(old_text);
  const auto refused = compile_patch_json(*old_text);
  ASSERT_FALSE(refused);
  // The stored text lacks the "invalid modular patch: " prefix, which display() adds.
  EXPECT_EQ(refused.error(), SynthError::invalid_patch("schema before 10 cannot contain unison semantics"));
}

}  // namespace
}  // namespace velloran::synth
