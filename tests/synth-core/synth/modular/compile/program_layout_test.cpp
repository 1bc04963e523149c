/*
 * Checks the storage totals that layout_compiled_nodes works out for a Program, and that a budget
 * gets them back at the right moment. Hand-built ProgramParts with a single bare node keep the
 * expected bytes and allocations small enough to write as sums of sizeof. The growth cases lay out
 * a base and a grown version and compare only the difference, then measure the finished Program
 * again. Further tests cover the flags and voice settings carried over, the reservation's lifetime
 * under shared ownership, and the overflow rules of the sum over storage sizes.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

#include "dsp-core/memory/storage_sum.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/program.hpp"

namespace velloran::synth {
namespace {

using dsp::StorageSize;

// The ports are default ones without cables, so the port list is the only heap block such a node
// brings, and none at all when ports is 0.
CompiledNode bare_node(std::uint32_t identity, std::size_t ports) {
  CompiledNode node;
  node.identity = identity;
  node.kind = NodeKind::unit(NodeKindCode::Output);
  // Picks the float alternative and leaves it empty, so the controls cost nothing until a case
  // replaces them, as Binary64Controls does.
  node.controls.values = std::vector<float>{};
  node.ports.resize(ports);
  return node;
}

// Keeps a pointer to the caller's patch, not a copy. The patch must outlive the layout call, and
// edits made to it after this call still show up in the layout.
ProgramParts parts_for(const Patch& patch, std::vector<CompiledNode> nodes) {
  ProgramParts parts;
  parts.patch = &patch;
  parts.nodes = std::move(nodes);
  // Position 0 in the node list, not a node identity, so the list passed in must hold at least one
  // node.
  parts.evaluation_order = {0};
  return parts;
}

TEST(ProgramLayoutTest, TotalsAreArraysPlusRecordShare) {
  Patch patch;
  patch.name = "pad";
  auto layout = layout_compiled_nodes(parts_for(patch, {bare_node(1, 2)}));
  ASSERT_TRUE(layout);
  // The record is one shared block, larger than the Program by its count.
  EXPECT_EQ(layout->record_share, program_record_share());
  // Strictly greater, because a shared block also holds the reference counts beside the Program
  // itself.
  EXPECT_GT(layout->record_share.bytes, sizeof(Program));
  EXPECT_EQ(layout->complete_total.bytes, layout->arrays_total.bytes + layout->record_share.bytes);
  // The record adds exactly one allocation, since the Program and its counts share a block.
  EXPECT_EQ(layout->complete_total.allocations, layout->arrays_total.allocations + 1);
  // Node list, port list, evaluation order; the short name lives inside its
  // string and takes no allocation.
  EXPECT_EQ(layout->arrays_total.allocations, 3u);
  // One node, its two ports and one 32-bit entry of the evaluation order: the three allocations
  // counted above, with no spare capacity charged.
  EXPECT_EQ(layout->arrays_total.bytes, sizeof(CompiledNode) + 2 * sizeof(InputPort) + sizeof(std::uint32_t));
  EXPECT_EQ(layout->program.document, patch);
}

// A list that was empty adds its elements' bytes and exactly one allocation,
// however many elements it holds.
struct GrowthCase {
  // The expected numbers are differences from the base layout, not totals. The edit is a plain
  // function pointer, so the lambdas in the table cannot capture anything.
  const char* name;
  void (*grow)(ProgramParts&, Patch&);
  std::uint64_t bytes;
  std::uint64_t allocations;
};

const GrowthCase kGrowthCases[] = {
    {"FirstCableOfAPort",
     [](ProgramParts& p, Patch&) { p.nodes[0].ports[0].cables.push_back({}); },
     sizeof(CableBinding), 1},
    {"TwoCablesOfAPort",
     [](ProgramParts& p, Patch&) {
       // Two pushes may reallocate and leave spare room in the parts, yet the charge is two
       // bindings in one allocation. The layout counts the length of a list, not its growth or its
       // capacity.
       p.nodes[0].ports[1].cables.push_back({});
       p.nodes[0].ports[1].cables.push_back({});
     },
     2 * sizeof(CableBinding), 1},
    {"FirstUnitDelay", [](ProgramParts& p, Patch&) { p.unit_delays.push_back(0); }, sizeof(std::uint32_t), 1},
    {"Binary64Controls",
     [](ProgramParts& p, Patch&) { p.nodes[0].controls.values = std::vector<double>{1.0, 2.0}; },
     2 * sizeof(double), 1},
    {"DenseRunWithIndices",
     [](ProgramParts& p, Patch&) {
       // Two allocations: the list of runs, and the three 64-bit indices that the run owns.
       p.nodes[0].modulation.runs.push_back(DenseTargetRun{{0, 0, 0}, 3});
     },
     sizeof(DenseTargetRun) + 3 * sizeof(std::uint64_t), 2},
    {"SumExpression",
     [](ProgramParts& p, Patch&) {
       // A sum keeps its terms in a list of their own, hence the second allocation. The
       // single-term case below holds its term inside the expression and is charged for the
       // expression list alone.
       p.nodes[0].modulation.expressions.emplace_back(std::vector<ModulationTerm>(2));
     },
     sizeof(ModulationExpression) + 2 * sizeof(ModulationTerm), 2},
    {"SingleTermExpression",
     [](ProgramParts& p, Patch&) { p.nodes[0].modulation.expressions.emplace_back(ModulationTerm{}); },
     sizeof(ModulationExpression), 1},
    {"MacroWithTwoRoutes",
     [](ProgramParts& p, Patch&) {
       // The list with the one macro is the first allocation and its two routes are the second;
       // the name is not part of a compiled macro here.
       p.macros.push_back(CompiledMacro{std::vector<CompiledMacroRoute>(2), MappingValue::binary32(0.5f), 0, 0});
     },
     sizeof(CompiledMacro) + 2 * sizeof(CompiledMacroRoute), 2},
    {"TimingPlanWithOneTap",
     [](ProgramParts& p, Patch&) {
       // Each level holds one element, so the nested lists for nodes, ports and taps make three
       // allocations, and the bytes are one of each element type.
       TimingPlan plan;
       plan.nodes.resize(1);
       plan.nodes[0].ports.resize(1);
       plan.nodes[0].ports[0].taps.push_back({0, 1});
       p.timing = std::move(plan);
     },
     sizeof(NodeTiming) + sizeof(PortTiming) + sizeof(TimedCableTap), 3},
    {"DocumentWavetableFrames",
     [](ProgramParts&, Patch& patch) {
       // Five allocations: the document's list of banks, its list of two frames, the four floats
       // of the first frame, then the prepared-bank slot and the mixture slot. The empty second
       // frame counts in the frame list but has no buffer of its own.
       patch.wavetables.push_back(WavetableSpec{7, {std::vector<float>(4), std::vector<float>{}}});
     },
     // The document's bank, then the Program's prepared bank and mixture slot.
     sizeof(WavetableSpec) + 2 * sizeof(std::vector<float>) + 4 * sizeof(float) +
         sizeof(std::shared_ptr<const WavetableBank>) + sizeof(SharedMixture),
     5},
    {"DocumentBinary64Parameters",
     [](ProgramParts&, Patch& patch) {
       patch.nodes.push_back(NodeSpec{});
       // The map has to be switched to its binary64 form before the write, because the expected
       // size is that of one Entry64.
       patch.nodes.back().parameters = ParameterValues::empty_binary64();
       write_parameter_value(patch.nodes.back().parameters, ParameterId(FixedParameter::Ratio), MappingValue::binary64(1.0));
     },
     sizeof(NodeSpec) + sizeof(ParameterValues::Entry64), 2},
    {"DocumentKeyFrequencies",
     [](ProgramParts&, Patch& patch) {
       // Empty optionals take as much room as filled ones, so 128 unmapped keys are charged in
       // full.
       patch.tuning = KeyFrequencies{"ab", 69, std::vector<std::optional<double>>(128)};
     },
     // The short name stays inside its string.
     128 * sizeof(std::optional<double>), 1},
};

class ProgramGrowthTest : public ::testing::TestWithParam<GrowthCase> {};

// Both layouts start from the same node with two ports. Subtracting them cancels the record share
// and the three base arrays, which leaves just what the case added.
TEST_P(ProgramGrowthTest, AddsItsListsExactly) {
  Patch base_patch;
  auto base = layout_compiled_nodes(parts_for(base_patch, {bare_node(1, 2)}));
  ASSERT_TRUE(base);

  Patch patch;
  ProgramParts parts = parts_for(patch, {bare_node(1, 2)});
  // Runs before the layout and may edit the parts or the patch; the parts point at this same
  // patch, so both kinds of edit are seen.
  GetParam().grow(parts, patch);
  auto grown = layout_compiled_nodes(std::move(parts));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->complete_total.bytes - base->complete_total.bytes, GetParam().bytes);
  EXPECT_EQ(grown->complete_total.allocations - base->complete_total.allocations, GetParam().allocations);
  // The arrays measured again from the finished Program agree.
  auto remeasured = measure_program_arrays(grown->program);
  ASSERT_TRUE(remeasured);
  EXPECT_EQ(*remeasured, grown->arrays_total);
}

INSTANTIATE_TEST_SUITE_P(Lists, ProgramGrowthTest, ::testing::ValuesIn(kGrowthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets the precisions, quality and glide away from a bare patch and looks for them in the finished
// Program; the default patch at the end shows that no glide appears without the monophonic mode.
TEST(ProgramLayoutTest, CarriesFlagsAndVoiceSettings) {
  Patch patch;
  patch.signal_precision = Precision::Binary64;
  patch.target_precision = Precision::Binary64;
  patch.control_precision = ControlPrecision::Precise;
  patch.quality = RenderQuality::X4;
  MonoConfig mono;
  mono.glide = ExponentialGlideControls{5.0f, 6.0f};
  patch.play_mode = PlayMode::monophonic(mono);
  auto layout = layout_compiled_nodes(parts_for(patch, {bare_node(1, 0)}));
  ASSERT_TRUE(layout);
  const Program& program = layout->program;
  // Comparing the complete set also checks the flag that stays off: precise_signal is false here
  // even with binary64 signals and targets.
  EXPECT_EQ(program.flags, (ProgramFlags{.wide = true, .precise_signal = false, .precise_controls = true,
                                         .binary64_controls = true}));
  EXPECT_EQ(program.voice.quality, RenderQuality::X4);
  ASSERT_TRUE(program.voice.glide.has_value());
  EXPECT_EQ(*program.voice.glide, Glide(ExponentialGlideControls{5.0f, 6.0f}));

  Patch poly;
  auto poly_layout = layout_compiled_nodes(parts_for(poly, {bare_node(1, 0)}));
  ASSERT_TRUE(poly_layout);
  EXPECT_FALSE(poly_layout->program.voice.glide.has_value());
}

// Follows one reservation through two moves and three holders. The amount in use must equal the
// layout's total while a holder is left, and drop to zero once, with the last one.
TEST(ProgramLayoutTest, LastReferenceReturnsTheReservationOnce) {
  auto budget = dsp::create_synthesis_budget({1 << 20, 100});
  Patch patch;
  auto layout = layout_compiled_nodes(parts_for(patch, {bare_node(1, 1)}));
  ASSERT_TRUE(layout);
  auto reservation = dsp::try_reserve_synthesis_memory(budget, layout->complete_total.bytes,
                                                       layout->complete_total.allocations);
  ASSERT_TRUE(reservation);
  // The Program owns the reservation from here on, so the budget is given back by the Program's
  // destruction and needs no separate release call.
  layout->program.reservation = std::move(*reservation);
  auto first = std::make_shared<const Program>(std::move(layout->program));
  SharedProgram second = first;
  SharedProgram third = first;
  const StorageSize held = budget->used();
  // Still the complete total after the Program was moved into its shared block, so the moved-from
  // object gave nothing back.
  EXPECT_EQ(held, layout->complete_total);
  first.reset();
  second.reset();
  EXPECT_EQ(budget->used(), held);
  third.reset();
  EXPECT_EQ(budget->used(), (StorageSize{0, 0}));
}

// The total is compared only when overflows is false; the overflow rows leave it empty.
struct SumCase {
  const char* name;
  std::vector<StorageSize> sizes;
  bool overflows;
  StorageSize total;
};

class StorageSumTest : public ::testing::TestWithParam<SumCase> {};

// Bytes and allocations are added separately, and an overflow in either one refuses the sum with
// the same error.
TEST_P(StorageSumTest, SumsFieldWise) {
  auto sum = dsp::sum_storage_layout_sizes(GetParam().sizes);
  if (GetParam().overflows) {
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error(), dsp::StorageLayoutError::CapacityOverflow);
  } else {
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, GetParam().total);
  }
}

// Pairwise gives 3+4+5 = 12 bytes and 1+0+2 = 3 allocations. UINT64_MAX - 1 plus 1 still fits, and
// one more does not. In the last row the third size adds nothing and would not overflow by itself,
// so an overflow found earlier has to stick.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StorageSumTest,
    ::testing::Values(SumCase{"Empty", {}, false, {0, 0}},
                      SumCase{"Pairwise", {{3, 1}, {4, 0}, {5, 2}}, false, {12, 3}},
                      SumCase{"BytesReachTheTop", {{UINT64_MAX - 1, 1}, {1, 1}}, false, {UINT64_MAX, 2}},
                      SumCase{"AllocationsOverflowAlone", {{1, UINT64_MAX}, {1, 1}}, true, {}},
                      SumCase{"BytesOverflowAlone", {{UINT64_MAX, 0}, {1, 0}}, true, {}},
                      SumCase{"OverflowThenWrapBack", {{UINT64_MAX, 0}, {1, 0}, {0, 0}}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
