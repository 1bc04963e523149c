/*
 * Checks how cables and parameter modulation routes of a patch are bound to compiled nodes. Each
 * binding test edits a small patch and passes it to bind, which validates the patch into a node
 * list and then lets bind_modulation_and_wiring fill in that list's port cables, clock flags and
 * modulation plans and return the evaluation order and unit delays. One group fixes which refusal
 * comes first; the others check sorting, ordering and the way modulation targets are grouped. The
 * last test covers the mapping value comparison on its own.
 */
#include "synth-core/synth/modular/compile/modulation_binding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "compile_fixture.hpp"
#include "synth-core/synth/modular/patch/mapping_value_order.hpp"
#include "synth-core/synth/modular/compile/patch_plan.hpp"

namespace velloran::synth {
namespace {

using test::cable;
using test::node_spec;
using test::route;

constexpr NodeKindCode kVca = NodeKindCode::Vca;

// The results index each other: the numbers in wiring are positions in nodes, so the two are kept
// together.
struct Bound {
  std::vector<CompiledNode> nodes;
  NodeWiring wiring;
};

// Runs the two stages in their required order. Validation yields the nodes, and binding then
// changes them in place, so they are moved into the result first. A refusal from either stage
// comes out as the error of this function.
base::Result<Bound, SynthError> bind(const Patch& patch) {
  auto plan = validate_patch_plan(patch);
  if (!plan) return base::unexpected(plan.error());
  Bound bound{std::move(plan->nodes), {}};
  bound.wiring = VL_TRY(bind_modulation_and_wiring(patch, bound.nodes));
  return bound;
}

// Output 1, two VCAs 2 and 3, a filter bank 4 and a musical clock 5.
Patch graph_patch() {
  // The starting patch supplies node 1, the output. Identities rise by one from there, so node n
  // sits at position n - 1, and a node 6 appended by a test lands at position 5.
  Patch patch = test::output_only_patch();
  patch.nodes.push_back(node_spec(2, NodeKind::unit(kVca)));
  patch.nodes.push_back(node_spec(3, NodeKind::unit(kVca)));
  patch.nodes.push_back(node_spec(4, NodeKind::unit(NodeKindCode::FilterBank)));
  patch.nodes.push_back(node_spec(5, NodeKind::unit(NodeKindCode::MusicalClock)));
  return patch;
}

// A change applied to a fresh graph_patch and the message it must lead to. The name becomes part
// of the test's name and has to be unique.
struct RefusalCase {
  const char* name;
  std::function<void(Patch&)> change;
  // Empty: binding succeeds.
  std::string message;
};

class BindingRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BindingRefusalTest, FirstRefusal) {
  Patch patch = graph_patch();
  GetParam().change(patch);
  const auto bound = bind(patch);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(bound) << bound.error().display();
  } else {
    // Stops here if binding succeeded, since there would be no error to read on the next line.
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), SynthError::invalid_patch(GetParam().message));
  }
}

// Cables and parameter routes share the limit of a million but not the message, so a failure tells
// which kind of mapping was refused.
const std::string kCableMapping = "cable scale/offset must be finite and within +/-1000000";
const std::string kRouteMapping = "parameter modulation mapping must be finite and within +/-1000000";
// Covers note-start phase as well as latched parameters; unlike the macro binding, this one has no
// separate message for phase.
const std::string kNotContinuous = "parameter modulation requires a continuous, non-latched target";

// Several cases carry two faults to fix the order of the checks. A cable's mapping is tested
// before its nodes, and its source before its target. The route total is tested before any route
// is resolved, so 2049 routes between missing nodes give the count message. For a route, the
// target is tested before the mapping. The 2048 accepted routes are identical, so duplicates are
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Checks, BindingRefusalTest,
    ::testing::Values(
        RefusalCase{"ScaleAtTheLimit", [](Patch& p) { p.cables.push_back(cable(2, 0, 1, 0, 1000000.0f)); }, ""},
        RefusalCase{"ScaleAboveTheLimit", [](Patch& p) { p.cables.push_back(cable(2, 0, 1, 0, 1000000.1f)); },
                    kCableMapping},
        RefusalCase{"NegativeOffsetAtTheLimit",
                    [](Patch& p) { p.cables.push_back(cable(2, 0, 1, 0, 1.0f, -1000000.0f)); }, ""},
        RefusalCase{"InfiniteOffset",
                    [](Patch& p) {
                      // Infinity needs the finite check or the range check to stop it, and it
                      // shares the message of an offset that is merely too large.
                      p.cables.push_back(cable(2, 0, 1, 0, 1.0f, std::numeric_limits<float>::infinity()));
                    },
                    kCableMapping},
        RefusalCase{"Binary64ScaleAboveTheLimit",
                    [](Patch& p) {
                      p.cables.push_back(cable(2, 0, 1, 0));
                      // Set directly to keep it in binary64. Rounded to binary32, where neighbours
                      // are 0.0625 apart at this size, it would become exactly 1000000 and pass.
                      p.cables.back().scale = MappingValue::binary64(1000000.0000001);
                    },
                    kCableMapping},
        RefusalCase{"MappingBeforeTheMissingNode",
                    [](Patch& p) { p.cables.push_back(cable(9, 0, 1, 0, std::nanf(""))); }, kCableMapping},
        RefusalCase{"MissingSource", [](Patch& p) { p.cables.push_back(cable(9, 0, 8, 0)); }, "missing node 9"},
        RefusalCase{"MissingTarget", [](Patch& p) { p.cables.push_back(cable(2, 0, 8, 0)); }, "missing node 8"},
        RefusalCase{"SourcePortBeyondTheOutputs", [](Patch& p) { p.cables.push_back(cable(2, 1, 1, 0)); },
                    "invalid cable port: Cable { from: Endpoint { node: NodeId(2), port: 1 }, to: Endpoint { node: "
                    "NodeId(1), port: 0 }, scale: Binary32(1.0), offset: Binary32(0.0) }"},
        RefusalCase{"TargetPortBeyondTheInputs", [](Patch& p) { p.cables.push_back(cable(2, 0, 1, 2)); },
                    "invalid cable port: Cable { from: Endpoint { node: NodeId(2), port: 0 }, to: Endpoint { node: "
                    "NodeId(1), port: 2 }, scale: Binary32(1.0), offset: Binary32(0.0) }"},
        RefusalCase{"FeedbackLoop",
                    [](Patch& p) {
                      // Neither cable is wrong alone; the refusal needs the whole cycle 2 to 3 to
                      // 2.
                      p.cables.push_back(cable(2, 0, 3, 0));
                      p.cables.push_back(cable(3, 0, 2, 0));
                    },
                    "zero-delay feedback; insert UnitDelay in every feedback cycle"},
        RefusalCase{"FeedbackThroughAModulationRoute",
                    [](Patch& p) {
                      // The cable runs from 4 to 2 and the route from 2 back to 4, so the loop is
                      // found only if a route counts as a dependency just like a cable.
                      p.cables.push_back(cable(4, 0, 2, 0));
                      p.modulations.push_back(route(2, 0, 4, FixedParameter::Mix, 0.5f));
                    },
                    "zero-delay feedback; insert UnitDelay in every feedback cycle"},
        RefusalCase{"Routes2049",
                    [](Patch& p) { p.modulations.assign(2049, route(99, 0, 98, FixedParameter::Mix)); },
                    "at most 2048 parameter modulation routes"},
        RefusalCase{"Routes2048",
                    [](Patch& p) { p.modulations.assign(2048, route(2, 0, 4, FixedParameter::Mix)); }, ""},
        RefusalCase{"RouteFromNoNode", [](Patch& p) { p.modulations.push_back(route(99, 0, 4, FixedParameter::Mix)); },
                    "unknown parameter modulation node"},
        RefusalCase{"RouteToNoNode", [](Patch& p) { p.modulations.push_back(route(2, 0, 98, FixedParameter::Mix)); },
                    "unknown parameter modulation node"},
        RefusalCase{"RouteFromAPortBeyondTheOutputs",
                    [](Patch& p) { p.modulations.push_back(route(2, 3, 4, FixedParameter::Mix)); },
                    "unknown parameter modulation source port"},
        RefusalCase{"RouteToAParameterOfAnotherKind",
                    [](Patch& p) { p.modulations.push_back(route(2, 0, 4, FixedParameter::Rate)); },
                    "unknown parameter modulation target"},
        RefusalCase{"RouteToANoteStartPhase",
                    [](Patch& p) {
                      // The operator does have a Phase parameter, which makes this a refusal for
                      // the kind of target and not for an unknown one.
                      p.nodes.push_back(node_spec(6, NodeKind::unit(NodeKindCode::FmOperator)));
                      p.modulations.push_back(route(2, 0, 6, FixedParameter::Phase));
                    },
                    kNotContinuous},
        RefusalCase{"RouteToALatchedParameter",
                    [](Patch& p) {
                      p.nodes.push_back(node_spec(6, NodeKind::unit(NodeKindCode::FmOperator)));
                      p.modulations.push_back(route(2, 0, 6, FixedParameter::Retrigger));
                    },
                    kNotContinuous},
        RefusalCase{"RouteTargetBeforeItsMapping",
                    [](Patch& p) {
                      p.nodes.push_back(node_spec(6, NodeKind::unit(NodeKindCode::FmOperator)));
                      // The NaN scale would be refused too, but the target's message has to win.
                      p.modulations.push_back(route(2, 0, 6, FixedParameter::Phase, std::nanf("")));
                    },
                    kNotContinuous},
        RefusalCase{"RouteMappingOutOfRange",
                    [](Patch& p) { p.modulations.push_back(route(2, 0, 4, FixedParameter::Mix, 1.0f, -2e6f)); },
                    kRouteMapping}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BindingTest, UnitDelayBreaksTheLoopAndIsKeptApart) {
  Patch patch = graph_patch();
  // Changes the kind in place, so node 3 keeps its identity and position. The two cables below
  // form the same cycle that is refused between two VCAs.
  patch.nodes[2].kind = NodeKind::unit(NodeKindCode::UnitDelay);  // node 3
  patch.cables.push_back(cable(2, 0, 3, 0));
  patch.cables.push_back(cable(3, 0, 2, 0));
  const auto bound = bind(patch);
  ASSERT_TRUE(bound) << bound.error().display();
  // Positions: 0 output, 1 vca 2, 2 delay 3, 3 filter bank, 4 clock.
  EXPECT_EQ(bound->wiring.unit_delays, (std::vector<std::uint32_t>{2}));
  // Position 2 is absent: the delay is listed in unit_delays instead, and with it gone from the
  // order the VCA has nothing left to wait for.
  EXPECT_EQ(bound->wiring.evaluation_order, (std::vector<std::uint32_t>{0, 1, 3, 4}));
}

TEST(BindingTest, OrderFollowsDependenciesThenPosition) {
  Patch patch = graph_patch();
  // 3 -> 2 -> 1 (output): the output waits for both VCAs.
  patch.cables.push_back(cable(2, 0, 1, 0));
  patch.cables.push_back(cable(3, 0, 2, 0));
  const auto bound = bind(patch);
  ASSERT_TRUE(bound) << bound.error().display();
  // Of the nodes whose sources are done, the lowest position goes next. At first 2, 3 and 4 are
  // ready, so 2 runs; that frees 1, which frees 0, and both go ahead of 3 and 4 although those
  // were ready from the start.
  EXPECT_EQ(bound->wiring.evaluation_order, (std::vector<std::uint32_t>{2, 1, 0, 3, 4}));
  EXPECT_TRUE(bound->wiring.unit_delays.empty());

  // Without any edges the order is simply the positions.
  const auto independent = bind(graph_patch());
  ASSERT_TRUE(independent);
  EXPECT_EQ(independent->wiring.evaluation_order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(BindingTest, CablesSortedIntoTheirPortsAndDuplicatesKept) {
  Patch patch = graph_patch();
  // Document order: clock port 1, vca 3, vca 2 twice, all into output port 0.
  patch.cables.push_back(cable(5, 1, 1, 0, 0.5f));
  patch.cables.push_back(cable(3, 0, 1, 0, 2.0f));
  patch.cables.push_back(cable(2, 0, 1, 0, 1.0f));
  patch.cables.push_back(cable(2, 0, 1, 0, 1.0f));
  patch.cables.push_back(cable(2, 0, 1, 0, -1.0f));
  const auto bound = bind(patch);
  ASSERT_TRUE(bound) << bound.error().display();
  // Position 0 is the output node. Its port 0 receives all five cables, and port 1 has to stay
  // empty.
  const auto& port = bound->nodes[0].ports[0].cables;
  ASSERT_EQ(port.size(), 5u);
  // Output bases: output 0..1, vca 2 at 2, vca 3 at 3, filter bank at 4.
  const std::uint64_t clock_base = bound->nodes[4].output_base;
  // Sorted by source signal first, then by scale. VCA 2 feeds signal 2, so its scales come as -1,
  // 1, 1; the cable from VCA 3 with scale 2 still precedes the clock's 0.5, because its signal is
  // lower.
  EXPECT_EQ(port[0], (CableBinding{MappingValue::binary32(-1.0f), MappingValue::binary32(0.0f), 2}));
  EXPECT_EQ(port[1], (CableBinding{MappingValue::binary32(1.0f), MappingValue::binary32(0.0f), 2}));
  // The repeated cable is kept as a second entry, so the source counts twice; merging equal cables
  // would change the level.
  EXPECT_EQ(port[2], port[1]);
  EXPECT_EQ(port[3].source, 3u);
  // A binding stores the absolute signal, the source node's output base plus the output port, here
  // port 1 of the clock. The base is read from the node, as it depends on how many outputs the
  // filter bank has.
  EXPECT_EQ(port[4].source, clock_base + 1);
  EXPECT_TRUE(bound->nodes[0].ports[1].cables.empty());
}

TEST(BindingTest, ClockFlags) {
  Patch patch = graph_patch();
  patch.nodes.push_back(node_spec(6, NodeKind::unit(NodeKindCode::StepSequencer)));
  // Clock output 0 does not count as an auxiliary output, so the flag has to stay off even though
  // the clock is in use.
  patch.cables.push_back(cable(5, 0, 1, 0));
  auto plain = bind(patch);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_FALSE(plain->nodes[4].auxiliary_clock_output);
  EXPECT_FALSE(plain->nodes[5].clock_input_wired);

  // One cable sets both flags: it leaves the clock from output 2 and enters the sequencer at input
  // 0. The earlier result is a separate object and is not affected.
  patch.cables.push_back(cable(5, 2, 6, 0));
  auto wired = bind(patch);
  ASSERT_TRUE(wired) << wired.error().display();
  EXPECT_TRUE(wired->nodes[4].auxiliary_clock_output);
  EXPECT_TRUE(wired->nodes[5].clock_input_wired);

  // A route from output 3 counts as well; a cable into port 1 does not wire the clock input.
  Patch routed = graph_patch();
  routed.nodes.push_back(node_spec(6, NodeKind::unit(NodeKindCode::StepSequencer)));
  // Comes from a VCA into input 1, so the sequencer has a cable and still no wired clock input.
  routed.cables.push_back(cable(2, 0, 6, 1));
  routed.modulations.push_back(route(5, 3, 4, FixedParameter::Mix));
  auto by_route = bind(routed);
  ASSERT_TRUE(by_route) << by_route.error().display();
  EXPECT_TRUE(by_route->nodes[4].auxiliary_clock_output);
  EXPECT_FALSE(by_route->nodes[5].clock_input_wired);
}

// Filter bank slots: 3 LowCutoff, 4 HighCutoff, 5 OutputGain, 6 Mix, 9 Band02.
const ParameterId kSlot3 = FixedParameter::LowCutoff;
const ParameterId kSlot4 = FixedParameter::HighCutoff;
const ParameterId kSlot5 = FixedParameter::OutputGain;
const ParameterId kSlot6 = FixedParameter::Mix;
const ParameterId kSlot9 = FixedParameter::Band02;

TEST(BindingTest, FourTargetsInTwoRunsStayScattered) {
  Patch patch = graph_patch();
  // Added as slots 9, 3, 5, 4 to show that the plan orders its targets by slot and not by route.
  for (ParameterId id : {kSlot9, kSlot3, kSlot5, kSlot4}) patch.modulations.push_back(route(2, 0, 4, id));
  const auto bound = bind(patch);
  ASSERT_TRUE(bound) << bound.error().display();
  const ModulationPlan& plan = bound->nodes[3].modulation;
  // Slots 3 to 5 are adjacent but 9 stands alone. Four targets split over two runs are kept as
  // single entries, whereas four in one unbroken run become a dense run.
  EXPECT_TRUE(plan.runs.empty());
  ASSERT_EQ(plan.scattered.size(), 4u);
  EXPECT_EQ(plan.scattered[0].parameter, 3u);
  EXPECT_EQ(plan.scattered[1].parameter, 4u);
  EXPECT_EQ(plan.scattered[2].parameter, 5u);
  EXPECT_EQ(plan.scattered[3].parameter, 9u);
  // One source and mapping: every slot shares one expression.
  ASSERT_EQ(plan.expressions.size(), 1u);
  for (const ScatteredTarget& t : plan.scattered) EXPECT_EQ(t.expression, 0u);
  // A single route is stored as a bare term of scale, offset and source signal, not as a list of
  // one. Signal 2 is the output of VCA 2.
  EXPECT_EQ(plan.expressions[0], ModulationExpression(ModulationTerm{MappingValue::binary32(1.0f),
                                                                       MappingValue::binary32(0.0f), 2}));
}

TEST(BindingTest, OneRunOfFourBecomesDense) {
  Patch patch = graph_patch();
  // Four adjacent slots, 3 to 6, with three distinct pairs of source and scale. Slots 3 and 5
  // share the scale 0.5 but not the source, so they cannot share an expression.
  patch.modulations.push_back(route(2, 0, 4, kSlot3, 0.5f));
  patch.modulations.push_back(route(2, 0, 4, kSlot4, 0.25f));
  patch.modulations.push_back(route(3, 0, 4, kSlot5, 0.5f));
  patch.modulations.push_back(route(2, 0, 4, kSlot6, 0.5f));
  const auto bound = bind(patch);
  ASSERT_TRUE(bound) << bound.error().display();
  const ModulationPlan& plan = bound->nodes[3].modulation;
  EXPECT_TRUE(plan.scattered.empty());
  ASSERT_EQ(plan.runs.size(), 1u);
  EXPECT_EQ(plan.runs[0].first, 3u);
  // Slots 3 and 6 share the first expression.
  EXPECT_EQ(plan.runs[0].expression_indices, (std::vector<std::uint64_t>{0, 1, 2, 0}));
  EXPECT_EQ(plan.expressions.size(), 3u);
  EXPECT_FALSE(plan.exact_mapping);
  // Routes add edges: both VCAs run before the filter bank.
  EXPECT_EQ(bound->wiring.evaluation_order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(BindingTest, RoutesIntoOneSlotSumInSortedOrder) {
  Patch patch = graph_patch();
  // Turns on exact_mapping in the plan, which the test above expects to be off. The scales
  // themselves stay binary32, as the comparisons below show; binding does not convert them.
  patch.mapping_precision = Precision::Binary64;
  patch.modulations.push_back(route(3, 0, 4, kSlot6, 0.5f));
  patch.modulations.push_back(route(2, 0, 4, kSlot6, 0.25f));
  patch.modulations.push_back(route(2, 0, 4, kSlot6, -0.25f));
  const auto bound = bind(patch);
  ASSERT_TRUE(bound) << bound.error().display();
  const ModulationPlan& plan = bound->nodes[3].modulation;
  EXPECT_TRUE(plan.exact_mapping);
  // Three routes into one slot make one target with one expression, not three targets.
  ASSERT_EQ(plan.scattered.size(), 1u);
  ASSERT_EQ(plan.expressions.size(), 1u);
  // Several routes into a slot are held as a list of terms, the other alternative to the bare
  // term. The pointer is checked before it is used.
  const auto* sum = std::get_if<std::vector<ModulationTerm>>(&plan.expressions[0]);
  ASSERT_NE(sum, nullptr);
  ASSERT_EQ(sum->size(), 3u);
  // Terms are sorted by source signal and then by scale: -0.25 and 0.25 from VCA 2, then the route
  // from VCA 3 that was added first. The result therefore does not depend on the order of routes
  // in the patch.
  EXPECT_EQ((*sum)[0].scale, MappingValue::binary32(-0.25f));
  EXPECT_EQ((*sum)[1].scale, MappingValue::binary32(0.25f));
  EXPECT_EQ((*sum)[2].source, 3u);
  // The output node has no routes into it, so its plan stays empty.
  EXPECT_TRUE(bound->nodes[0].modulation.expressions.empty());
}

TEST(MappingOrderTest, Binary32BeforeBinary64ThenTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A total order places what < leaves unordered or equal: negative NaN comes before minus
  // infinity, positive NaN after infinity, and -0 before +0. Without that, sorting mappings that
  // hold NaN would have no defined result. Precision ranks above the number, so binary64 -1e300
  // follows even the binary32 NaN.
  const std::vector<MappingValue> ascending{
      MappingValue::binary32(-nan), MappingValue::binary32(-inf), MappingValue::binary32(-1.0f),
      MappingValue::binary32(-0.0f), MappingValue::binary32(0.0f), MappingValue::binary32(1e-45f),
      MappingValue::binary32(inf),   MappingValue::binary32(nan), MappingValue::binary64(-1e300),
      MappingValue::binary64(-0.0),  MappingValue::binary64(0.0)};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    // Both directions are tested, so a comparison that returns the same sign whichever way round
    // the arguments come is caught.
    EXPECT_TRUE(compare_mapping_values(ascending[i], ascending[i + 1]) < 0) << i;
    EXPECT_TRUE(compare_mapping_values(ascending[i + 1], ascending[i]) > 0) << i;
  }
  // Equal bits in the same precision compare as equal; element 3 is the binary32 -0.
  EXPECT_TRUE(compare_mapping_values(ascending[3], MappingValue::binary32(-0.0f)) == 0);
}

}  // namespace
}  // namespace velloran::synth
