/*
 * Checks how a patch's macros are bound to compiled nodes and how the bound routes then move a
 * control. The route tests build a two-node list, pass macro specs through bind_macros, lay out
 * the macro values with initial_macro_values, and hand the lot to apply_macro_routes with a base
 * value, a node position, a slot and a sample rate. The value store and the context get the same
 * precision flag, because the store keeps binary32 values in narrow and binary64 values in wide.
 * The last test compares long binary64 sums with a Python reference.
 */
#include "synth-core/synth/modular/compile/macro_binding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compiled_fixture.hpp"
#include "support/python_reference.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::CompiledGraph;

// High enough not to limit the cutoff: 0.45 x 48000 is 21600, above the parameter's own top of
// 20000. The rate limit itself is tested with 22050.
constexpr float kRate = 48000.0f;

// Node 3: an oscillator (position 0); node 7: a filter (position 1).
CompiledGraph two_nodes(bool binary64_controls = false) {
  // The identities 3 and 7 differ from the positions 0 and 1, so code that mixes up the two picks
  // a wrong node or none. They are added in ascending order because the fixture requires it.
  CompiledGraph graph;
  graph.add(3, NodeKind::oscillator(Waveform::Saw), binary64_controls);
  graph.add(7, NodeKind::filter(FilterMode::Lowpass), binary64_controls);
  return graph;
}

MacroRoute route(NodeId node, ParameterId parameter, MappingValue depth) {
  return MacroRoute{ParameterKey{node, parameter}, depth};
}

// The fixed name is well under the 64-byte limit, so a case built with this helper is not refused
// for its name; the name case builds its MacroSpec directly.
MacroSpec macro(std::uint32_t id, MappingValue value, std::vector<MacroRoute> routes = {}) {
  return MacroSpec{id, "macro", value, std::move(routes)};
}

// Python's float.hex() form, which float.fromhex reads back exactly.
std::string base_hex(double v) { return fmt::format("{:a}", v); }

// Folds both outcomes into one string, so an unexpected success shows up as "accepted" against the
// expected message instead of reading an error that is not there.
std::string refusal(const base::Result<std::vector<CompiledMacro>, SynthError>& result) {
  return result.has_value() ? std::string("accepted") : result.error().display();
}

// One refused macro list. The name becomes part of the test's name, so it has to be unique and
// made of letters, digits and underscores; expected is the full displayed error, prefix included.
struct RefusalCase {
  const char* name;
  std::vector<MacroSpec> macros;
  std::string expected;
};

class MacroRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The whole message is compared, so a case with several faults also fixes which check runs first.
TEST_P(MacroRefusal, GivesTheFirstFailingCheck) {
  const CompiledGraph graph = two_nodes();
  EXPECT_EQ(refusal(bind_macros(GetParam().macros, graph.nodes)), GetParam().expected);
}

// 1 and 0.5 are exact in binary32 and in binary64, so rounding plays no part in results that use
// them.
const MappingValue kOne = MappingValue::binary32(1.0f);
const MappingValue kHalf = MappingValue::binary32(0.5f);

// The copies are identical on purpose: repeated routes are legal and each one counts towards the
// total of 512.
std::vector<MacroRoute> many_routes(std::size_t count, NodeId node) {
  return std::vector<MacroRoute>(count, route(node, FixedParameter::Cutoff, kHalf));
}

// The cases follow the checks from the macro itself (identity, name, value) to the route total and
// then the single route. 500 + 13 routes make 513, one over the limit. A latched target shares its
// message with a depth out of range, while the note-start phase has a message of its own, even
// though its depth here is valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacroRefusal,
    ::testing::Values(
        RefusalCase{"duplicate_identity_names_the_second",
                    {macro(5, kOne), macro(2, kOne), macro(5, kHalf)},
                    "invalid modular patch: invalid or duplicate macro 5"},
        RefusalCase{"name_over_64_bytes", {MacroSpec{4, std::string(65, 'x'), kOne, {}}},
                    "invalid modular patch: invalid or duplicate macro 4"},
        RefusalCase{"value_above_one", {macro(1, MappingValue::binary64(1.0000001))},
                    "invalid modular patch: invalid or duplicate macro 1"},
        RefusalCase{"value_nan", {macro(1, MappingValue::binary32(std::numeric_limits<float>::quiet_NaN()))},
                    "invalid modular patch: invalid or duplicate macro 1"},
        RefusalCase{"value_negative", {macro(1, MappingValue::binary32(-0.25f))},
                    "invalid modular patch: invalid or duplicate macro 1"},
        // The second macro's routes name a missing node: the total is tested
        // before any of them is resolved.
        RefusalCase{"routes_500_then_13",
                    {macro(0, kOne, many_routes(500, 7)), macro(1, kOne, many_routes(13, 99))},
                    "invalid modular patch: at most 512 macro routes in total"},
        RefusalCase{"unknown_node",
                    {macro(0, kOne, {route(9, FixedParameter::Cutoff, kHalf)})},
                    "invalid modular patch: invalid macro target ParameterKey { node: NodeId(9), parameter: Cutoff }"},
        RefusalCase{"parameter_not_in_the_kind",
                    {macro(0, kOne, {route(3, FixedParameter::Cutoff, kHalf)})},
                    "invalid modular patch: invalid macro target ParameterKey { node: NodeId(3), parameter: Cutoff }"},
        RefusalCase{"depth_above_a_million",
                    {macro(0, kOne, {route(7, FixedParameter::Cutoff, MappingValue::binary64(2000000.0))})},
                    "invalid modular patch: macro depth must be finite, bounded and target a continuous parameter"},
        RefusalCase{"depth_infinite",
                    {macro(0, kOne, {route(7, FixedParameter::Cutoff,
                                           MappingValue::binary32(std::numeric_limits<float>::infinity()))})},
                    "invalid modular patch: macro depth must be finite, bounded and target a continuous parameter"},
        RefusalCase{"latched_target_with_a_valid_depth",
                    {macro(0, kOne, {route(3, FixedParameter::Retrigger, kHalf)})},
                    "invalid modular patch: macro depth must be finite, bounded and target a continuous parameter"},
        RefusalCase{"note_start_phase",
                    {macro(0, kOne, {route(3, FixedParameter::Phase, kHalf)})},
                    "invalid modular patch: note-start phase cannot be a continuous macro target"}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions come from sorting by identity, not from the order in the list: 5 then 2 goes in, and 2
// gets position 0 and 5 gets position 1. The values 0 and 1 are the two ends of the accepted
// range, so neither may be refused.
TEST(BindMacros, PositionsFollowIdentityAndBoundsAreInclusive) {
  const CompiledGraph graph = two_nodes();
  const std::vector<MacroSpec> macros{macro(5, MappingValue::binary32(0.0f)), macro(2, kOne)};
  const auto bound = bind_macros(macros, graph.nodes);
  ASSERT_TRUE(bound.has_value()) << bound.error().display();
  ASSERT_EQ(bound->size(), 2u);
  EXPECT_EQ((*bound)[0].identity, 2u);
  EXPECT_EQ((*bound)[0].position, 0u);
  EXPECT_EQ((*bound)[1].identity, 5u);
  EXPECT_EQ((*bound)[1].position, 1u);
}

TEST(BindMacros, ExactlyFiveHundredTwelveRoutesPass) {
  const CompiledGraph graph = two_nodes();
  const std::vector<MacroSpec> macros{macro(0, kOne, many_routes(500, 7)), macro(1, kOne, many_routes(12, 3))};
  // 500 + 12 is exactly 512, so the total passes. Binding then fails on the later step, as the
  // oscillator at node 3 has no cutoff, and that message proves the count was accepted.
  EXPECT_EQ(refusal(bind_macros(macros, graph.nodes)), "invalid modular patch: invalid macro target "
                                                       "ParameterKey { node: NodeId(3), parameter: Cutoff }");
  // The same count with a valid target for every route binds, duplicates and all.
  const std::vector<MacroSpec> fitting{macro(0, kOne, many_routes(500, 7)), macro(1, kOne, many_routes(12, 7))};
  EXPECT_TRUE(bind_macros(fitting, graph.nodes).has_value());
}

TEST(BindMacros, RoutesAreSortedByNodeSlotAndDepth) {
  const CompiledGraph graph = two_nodes();
  // The routes are listed out of order in node, slot and depth, so each sort key has something to
  // move.
  const std::vector<MacroSpec> macros{macro(
      0, kOne,
      {route(7, FixedParameter::Resonance, kHalf), route(7, FixedParameter::Cutoff, MappingValue::binary64(-1.0)),
       route(7, FixedParameter::Cutoff, MappingValue::binary32(3.0f)), route(3, FixedParameter::Level, kHalf),
       route(7, FixedParameter::Cutoff, MappingValue::binary32(-2.0f))})};
  const auto bound = bind_macros(macros, graph.nodes);
  ASSERT_TRUE(bound.has_value());
  // Each entry is depth, node position, slot. Position decides first, then slot, then depth, and a
  // depth's precision ranks before its number: binary64 -1 comes after binary32 3. The fixed order
  // makes the sum independent of the order in which the patch lists its routes.
  const std::vector<CompiledMacroRoute> expected{
      {kHalf, 0, 3},  // oscillator level
      {MappingValue::binary32(-2.0f), 1, 0},
      {MappingValue::binary32(3.0f), 1, 0},
      {MappingValue::binary64(-1.0), 1, 0},  // binary64 depths after binary32
      {kHalf, 1, 1},
  };
  EXPECT_EQ((*bound)[0].routes, expected);
}

// Routes to the filter's cutoff (node position 1, slot 0).
struct Effective {
  // Owns what a context is built from. The macros hold node positions and slots rather than
  // identities, so they only make sense together with this graph's node list.
  std::vector<CompiledMacro> macros;
  CompiledGraph graph;
  // Built afresh on each call, so changes made to the nodes after binding are seen. The Effective
  // has to outlive the context: AllocatesNothing calls this inside its counted scope, which leaves
  // no room for copies of the vectors.
  MacroContext context() const { return {macros, graph.nodes, binary64}; }
  bool binary64 = false;
};

// The precision of the mapping sum and that of the stored controls are separate switches. Binding
// uses the nodes already inside the result, so the positions in the macros match the graph that is
// returned with them.
Effective bound(std::vector<MacroSpec> specs, bool binary64_mapping, bool binary64_controls = false) {
  Effective e;
  e.graph = two_nodes(binary64_controls);
  auto result = bind_macros(specs, e.graph.nodes);
  if (!result.has_value()) ADD_FAILURE() << result.error().display();
  e.macros = std::move(*result);
  e.binary64 = binary64_mapping;
  return e;
}

TEST(ApplyMacroRoutes, Binary64MappingSumsExactlyBeforeTheClamp) {
  // Resonance (0..1): base 0.1, depth 0.2 at value 1.
  const Effective e = bound({macro(0, MappingValue::binary64(1.0),
                                   {route(7, FixedParameter::Resonance, MappingValue::binary64(0.2))})},
                            true, true);
  const MacroValueStore values = initial_macro_values(e.macros, true);
  const MappingValue out = apply_macro_routes(e.context(), MappingValue::binary64(0.1), values, 1, 1, kRate);
  // The expected value is 0.1 + 0.2 rounded once in binary64, 0.30000000000000004; a detour
  // through binary32 would miss it.
  EXPECT_EQ(out, MappingValue::binary64(0.1 + 0.2));
  // Past the domain the sum is clamped.
  EXPECT_EQ(apply_macro_routes(e.context(), MappingValue::binary64(0.9), values, 1, 1, kRate),
            MappingValue::binary64(1.0));
}

TEST(ApplyMacroRoutes, Binary64MappingKeepsWhatAPlainSumLoses) {
  // Two routes of depth 1e16 and -1e16 at value 1 around a base of 1: the
  // compensated sum keeps the base, a plain left-to-right sum would not.
  const Effective e = bound({macro(0, kOne,
                                   {route(7, FixedParameter::Cutoff, MappingValue::binary64(1e6)),
                                    route(7, FixedParameter::Cutoff, MappingValue::binary64(-1e6))})},
                            true, true);
  MacroValueStore values = initial_macro_values(e.macros, true);
  // bind_macros refuses depths beyond a million, so the large products have to come from the
  // value: 1e6 x 1e10 is 1e16. Writing into the store after binding bypasses the check on macro
  // values.
  values.wide[0] = 1e10;  // outside 0..=1 only to make the products large
  // Near 1e16 neighbouring binary64 numbers are 2 apart. A plain sum would take 1000.0000000001 -
  // 1e16, round it to a multiple of 2, and come back with 1000, losing the last digits.
  const double base = 1000.0000000001;
  const MappingValue out = apply_macro_routes(e.context(), MappingValue::binary64(base), values, 1, 0, kRate);
  EXPECT_EQ(out, MappingValue::binary64(base));
}

TEST(ApplyMacroRoutes, TwoRoutesToOneParameterBothCount) {
  const Effective e = bound({macro(0, kHalf,
                                   {route(7, FixedParameter::Cutoff, MappingValue::binary32(100.0f)),
                                    route(7, FixedParameter::Cutoff, MappingValue::binary32(300.0f))})},
                            false);
  const MacroValueStore values = initial_macro_values(e.macros, false);
  // 1000 + 0.5 x 100 + 0.5 x 300 = 1200; keeping just one route would give 1050 or 1150.
  EXPECT_EQ(apply_macro_routes(e.context(), MappingValue::binary32(1000.0f), values, 1, 0, kRate),
            MappingValue::binary32(1200.0f));
  // Routes to other parameters leave a value alone (but still clamp it).
  EXPECT_EQ(apply_macro_routes(e.context(), MappingValue::binary32(5.0f), values, 1, 1, kRate),
            MappingValue::binary32(1.0f));
}

TEST(ApplyMacroRoutes, Binary32MappingRoundsDepthAndValueToBinary32) {
  const Effective e = bound({macro(0, MappingValue::binary32(0.1f),
                                   {route(7, FixedParameter::Resonance, MappingValue::binary64(0.1))})},
                            false);
  const MacroValueStore values = initial_macro_values(e.macros, false);
  // The binary64 depth 0.1 is first rounded to 0.1f. The product and the sum are then formed in
  // double and rounded to float once at the end, so plain float arithmetic is not a substitute for
  // this expression.
  const double expected = static_cast<double>(0.25f) + static_cast<double>(0.1f) * static_cast<double>(0.1f);
  EXPECT_EQ(apply_macro_routes(e.context(), MappingValue::binary32(0.25f), values, 1, 1, kRate),
            MappingValue::binary32(static_cast<float>(expected)));
}

TEST(ApplyMacroRoutes, MacroValuesFollowTheirPositions) {
  // Identity 9 sorts after identity 1: its value sits in slot 1.
  const Effective e = bound({macro(9, kOne, {route(7, FixedParameter::Cutoff, MappingValue::binary32(10.0f))}),
                             macro(1, kHalf, {route(7, FixedParameter::Cutoff, MappingValue::binary32(1000.0f))})},
                            false);
  MacroValueStore values = initial_macro_values(e.macros, false);
  EXPECT_EQ(values.narrow[0], 0.5f);
  EXPECT_EQ(values.narrow[1], 1.0f);
  // 100 + 0.5 x 1000 + 1 x 10 = 610. With the two values swapped the result would be 100 + 1000 +
  // 5 = 1105.
  EXPECT_EQ(apply_macro_routes(e.context(), MappingValue::binary32(100.0f), values, 1, 0, kRate),
            MappingValue::binary32(610.0f));
  // The index is the macro's sorted position, not its identity: slot 1 belongs to macro 9. Its
  // route then adds 0, which leaves 100 + 500 = 600 without binding again.
  store_macro_mapping_value(values, 1, MappingValue::binary32(0.0f));
  EXPECT_EQ(apply_macro_routes(e.context(), MappingValue::binary32(100.0f), values, 1, 0, kRate),
            MappingValue::binary32(600.0f));
}

TEST(ApplyMacroRoutes, AllocatesNothing) {
  const Effective e = bound({macro(0, kHalf, many_routes(40, 7))}, true, true);
  const MacroValueStore values = initial_macro_values(e.macros, true);
  // Opened after binding and after the value store is made, since both may allocate; just the
  // context and the sum are measured.
  velloran::test::AllocationScope scope;
  const MappingValue out = apply_macro_routes(e.context(), MappingValue::binary64(100.0), values, 1, 0, kRate);
  EXPECT_EQ(scope.allocations(), 0u);
  // 40 routes of 0.5 x 0.5 add 10 to the base of 100, which shows that the measured call did the
  // full work.
  EXPECT_EQ(out, MappingValue::binary64(110.0));
}

TEST(ResolveEffectiveControl, ReadsTheStoredControlAndClampsAtTheRate) {
  Effective e = bound({macro(0, kOne, {route(7, FixedParameter::Cutoff, MappingValue::binary32(15000.0f))})}, false);
  const MacroValueStore values = initial_macro_values(e.macros, false);
  // Default cutoff 1200 + 15000, limited to 0.45 x 22050.
  EXPECT_EQ(resolve_effective_control(e.context(), 1, values, 0, 22050.0f), MappingValue::binary32(9922.5f));
  // At 48000 the rate limit is 21600, so the sum 1200 + 15000 passes unchanged.
  EXPECT_EQ(resolve_effective_control(e.context(), 1, values, 0, 48000.0f), MappingValue::binary32(16200.0f));
}

TEST(ConstructionParameterValue, ClampsTheStoredValueBeforeTheRoutes) {
  Effective e = bound({macro(0, kOne, {route(7, FixedParameter::Resonance, MappingValue::binary32(-0.5f))})}, false);
  // Writes slot 1, the resonance, of the filter at position 1 after binding. The float alternative
  // is the right one because the graph was built with binary32 controls; std::get would throw for
  // binary64 ones.
  std::get<std::vector<float>>(e.graph.nodes[1].controls.values)[1] = 7.0f;  // above 1
  const MacroValueStore values = initial_macro_values(e.macros, false);
  // Clamped to 1, then 1 - 0.5; the effective control alone would clamp 6.5 to 1.
  EXPECT_EQ(construction_parameter_value(e.context(), kRate, values, 1, 1), 0.5f);
  // The same stored 7 takes the other path here: 7 - 0.5 = 6.5 is clamped once, at the end, so the
  // route has no visible effect.
  EXPECT_EQ(resolve_effective_control(e.context(), 1, values, 1, kRate), MappingValue::binary32(1.0f));
}

TEST(ConvertMacroValuesPrecision, RestoresEveryMappingValue) {
  // Mixes both precisions across macros, cables and modulations, so each direction of the
  // conversion meets values that must change and values that already fit.
  Patch patch;
  patch.macros = {macro(0, MappingValue::binary32(0.1f), {route(7, FixedParameter::Cutoff, MappingValue::binary64(0.1))})};
  patch.cables = {Cable{{1, 0}, {2, 0}, MappingValue::binary64(0.3), MappingValue::binary32(0.5f)}};
  patch.modulations = {ParameterModulation{{1, 0}, {2, FixedParameter::Cutoff}, MappingValue::binary32(0.7f),
                                           MappingValue::binary64(0.9)}};
  Patch wide = patch;
  convert_macro_values_precision(wide, true);
  EXPECT_EQ(wide.mapping_precision, Precision::Binary64);
  // Widening keeps the exact binary32 number, about 0.10000000149, and does not turn it back into
  // the decimal 0.1.
  EXPECT_EQ(wide.macros[0].value, MappingValue::binary64(static_cast<double>(0.1f)));
  EXPECT_EQ(wide.macros[0].routes[0].depth, MappingValue::binary64(0.1));
  EXPECT_EQ(wide.cables[0].offset, MappingValue::binary64(0.5));
  EXPECT_EQ(wide.modulations[0].scale, MappingValue::binary64(static_cast<double>(0.7f)));
  // Starts again from the untouched patch. Narrowing the widened copy instead would not show that
  // mixed input is handled.
  Patch narrow = patch;
  convert_macro_values_precision(narrow, false);
  EXPECT_EQ(narrow.mapping_precision, Precision::LegacyF32);
  EXPECT_EQ(narrow.macros[0].routes[0].depth, MappingValue::binary32(0.1f));
  EXPECT_EQ(narrow.cables[0].scale, MappingValue::binary32(0.3f));
  EXPECT_EQ(narrow.modulations[0].offset, MappingValue::binary32(0.9f));
}

// Binary64 sums of many routes against mpmath at 200 bits: within one ulp.
// Cutoff (20..20000 Hz) at a base of 10000 keeps every sum inside the
// domain, so the clamp leaves it alone.
TEST(ApplyMacroRoutes, Binary64SumsMatchTheExactSum) {
  // A fixed seed repeats the same inputs on each run with the same standard library, so a failing
  // trial number can be reproduced.
  std::mt19937_64 random(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> spread(-200.0, 200.0);
  const CompiledGraph graph = two_nodes(true);
  std::vector<std::string> requests;
  std::vector<double> results;
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<MacroSpec> specs;
    for (std::uint32_t m = 0; m < 8; ++m) {
      std::vector<MacroRoute> routes;
      // One to five routes for each of eight macros gives 8 to 40 terms. Their sizes cycle through
      // about 200, 0.2 and 0.0002, which makes the small terms prone to rounding loss. At worst a
      // macro adds about 400.4, so the sum stays within roughly 6597 to 13403.
      for (int r = 0; r < 1 + trial % 5; ++r) {
        const double d = spread(random) * std::pow(10.0, -3.0 * static_cast<double>(r % 3));
        routes.push_back(route(7, FixedParameter::Cutoff, MappingValue::binary64(d)));
      }
      specs.push_back(MacroSpec{m, "m", MappingValue::binary64(unit(random)), routes});
    }
    const auto compiled = bind_macros(specs, graph.nodes);
    ASSERT_TRUE(compiled.has_value());
    const double base = 10000.0 + spread(random);
    // One request line holds the base and then value and depth pairs, all in hexadecimal so that
    // the reference works on the same bits as the code under test.
    std::string line = base_hex(base);
    for (const CompiledMacro& m : *compiled) {
      for (const CompiledMacroRoute& r : m.routes) {
        line += fmt::format(" {} {}", base_hex(m.value.widened()), base_hex(r.depth.widened()));
      }
    }
    requests.push_back(line);
    const MacroValueStore values = initial_macro_values(*compiled, true);
    const MacroContext context{*compiled, graph.nodes, true};
    // Index 1 is the binary64 alternative; std::get throws if the result came back as binary32.
    results.push_back(
        std::get<1>(apply_macro_routes(context, MappingValue::binary64(base), values, 1, 0, kRate).value));
  }
  const std::vector<std::string> exact = test::run_python_reference(VELLORAN_MACRO_SUM_REFERENCE_SCRIPT, requests);
  // Has to stop the test on a mismatch, because the loop below pairs results with reference lines
  // by index.
  ASSERT_EQ(exact.size(), requests.size());
  for (std::size_t i = 0; i < exact.size(); ++i) {
    const double reference = test::parse_hex_double(exact[i]);
    // Accepts the reference or either neighbouring double, which allows a last-bit difference in
    // rounding but no accumulated error.
    const bool within_one_ulp = results[i] == reference ||
                                results[i] == std::nextafter(reference, INFINITY) ||
                                results[i] == std::nextafter(reference, -INFINITY);
    EXPECT_TRUE(within_one_ulp) << "trial " << i << ": " << results[i] << " vs " << reference;
  }
}

}  // namespace
}  // namespace velloran::synth
