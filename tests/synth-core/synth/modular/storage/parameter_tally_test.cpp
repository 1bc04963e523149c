/*
 * Checks how parameters are counted into a StorageDemand, first for single nodes and then for a
 * whole patch. Single nodes go through count_node_parameters, where the numerics laws decide
 * whether the binary64 counter grows. A fixture patch goes through count_patch_parameters under
 * combinations of four precisions and a play mode, with the expected sum built term by term beside
 * it. The counts are added to the tally handed in, so values already in a counter must survive.
 * The last tests cover a patch with no nodes and a counter close to overflow.
 */
#include "synth-core/synth/modular/storage/parameter_tally.hpp"

#include <gtest/gtest.h>

#include <string>

#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

constexpr std::size_t kWide = StorageDemand::kBinary64ValueCount;

std::uint64_t ports(const NodeKind& kind) { return list_input_ports(kind).size() + list_output_ports(kind).size(); }

NodeSpec node_of(NodeKind kind, NodeId id) {
  NodeSpec node;
  node.id = id;
  node.kind = kind;
  return node;
}

TEST(NodeParameterTally, ListLengthAndBinary64Laws) {
  StorageDemand tally;
  count_node_parameters(node_of(NodeKind::unison(Waveform::Saw, 3), 1), tally);
  EXPECT_EQ(tally.counter(StorageDemand::kParameterCount), 29u);
  EXPECT_EQ(tally.counter(kWide), 0u);

  const NodeKind function = NodeKind::function_generator(4, FunctionMode::OneShot);
  NodeSpec wide_function = node_of(function, 2);
  wide_function.function_numerics = NumericsLaw::Binary64;
  StorageDemand f;
  count_node_parameters(wide_function, f);
  const std::uint64_t function_parameters = list_node_parameters(function).size();
  EXPECT_EQ(function_parameters, 10u + 3u * 4u);
  // With 4 segments the function has 10 + 3 x 4 = 22 parameters, so the binary64 counter should
  // hold its ports, those 22 and 145 x 4 = 580 more.
  EXPECT_EQ(f.counter(kWide), ports(function) + function_parameters + 145u * 4u);

  const NodeKind ladder = NodeKind::ladder_filter(LadderMode::Lowpass);
  NodeSpec wide_ladder = node_of(ladder, 3);
  wide_ladder.filter_numerics = NumericsLaw::Binary64;
  wide_ladder.function_numerics = NumericsLaw::Binary64;
  StorageDemand l;
  count_node_parameters(wide_ladder, l);
  const std::uint64_t three = ports(ladder) + list_node_parameters(ladder).size();
  // Both numerics fields are set on this node, and the sum of its ports and parameters is expected
  // twice, plus a fixed 584.
  EXPECT_EQ(l.counter(kWide), three + three + 584u);
  EXPECT_EQ(l.counter(StorageDemand::kRouteCount), 0u);
}

// A patch of two nodes (29 and 21 parameters), two cables, three
// modulations with two distinct targets and five macro routes.
Patch fixture() {
  Patch patch;
  patch.nodes.push_back(node_of(NodeKind::unison(Waveform::Saw, 3), 1));
  patch.nodes.push_back(node_of(NodeKind::additive(1), 2));
  const MappingValue one = MappingValue::binary32(1.0f);
  patch.cables = {{{1, 0}, {2, 0}, one, one}, {{2, 0}, {1, 0}, one, one}};
  // The first two modulations share the cutoff of node 2, so three modulations give two distinct
  // targets.
  patch.modulations = {{{1, 0}, {2, FixedParameter::Cutoff}, one, one},
                       {{2, 0}, {2, FixedParameter::Cutoff}, one, one},
                       {{2, 0}, {1, FixedParameter::Gain}, one, one}};
  // Macro 2 names the gain of node 1 twice. Routes are counted with their repeats, 2 + 3 = 5,
  // unlike modulation targets.
  patch.macros = {{1, "a", one, {{{1, FixedParameter::Gain}, one}, {{2, FixedParameter::Gain}, one}}},
                  {2, "b", one, {{{1, FixedParameter::Gain}, one}, {{1, FixedParameter::Gain}, one},
                                 {{2, FixedParameter::Cutoff}, one}}}};
  return patch;
}

struct PatchTallyCase {
  bool signals, parameters, targets, mappings, monophonic;
};

class PatchParameterTally : public ::testing::TestWithParam<PatchTallyCase> {};

TEST_P(PatchParameterTally, EightTerms) {
  const PatchTallyCase& c = GetParam();
  Patch patch = fixture();
  auto precision = [](bool wide) { return wide ? Precision::Binary64 : Precision::LegacyF32; };
  patch.signal_precision = precision(c.signals);
  patch.parameter_precision = precision(c.parameters);
  patch.target_precision = precision(c.targets);
  patch.mapping_precision = precision(c.mappings);
  if (c.monophonic) patch.play_mode = PlayMode::monophonic({});

  // These counts are written out by hand from the fixture, so a change to its nodes, cables,
  // modulations or macros must be repeated here.
  const std::uint64_t p = 29 + 21;
  const std::uint64_t all_ports = ports(patch.nodes[0].kind) + ports(patch.nodes[1].kind);
  const std::uint64_t cables = 2, m = 3, t = 2, r = 5;
  std::uint64_t wide = 0;
  if (c.signals) wide += 1 + all_ports;
  if (c.parameters) wide += p;
  if (c.targets) wide += p;
  // With the fixture's counts this is 3 x (2 + 3) + 2 x 5 + 2 = 27.
  if (c.mappings) wide += 3 * (cables + m) + 2 * r + t;
  if (c.parameters) wide += t + m;
  // This term depends on no precision, so even the all-narrow case adds 4 x 2 = 8.
  wide += 4 * t;

  StorageDemand tally;
  tally.counter(kWide) = 2;  // the storage plan starts it at the node count
  tally.counter(StorageDemand::kRouteCount) = 2;
  count_patch_parameters(patch, tally);
  StorageDemand expected;
  expected.counter(kWide) = 2 + wide;
  expected.counter(StorageDemand::kRouteCount) = 2 + m;
  expected.counter(StorageDemand::kMonophonicStateCount) = c.monophonic ? 1 : 0;
  // Comparing whole tallies also catches an addition to a counter that this test leaves at zero,
  // such as the parameter count.
  EXPECT_EQ(tally, expected);
}

std::vector<PatchTallyCase> every_combination() {
  std::vector<PatchTallyCase> cases;
  // Five flags give 32 cases, one bit each. For example, bits = 5 sets signals and targets and is
  // named SpTm_poly.
  for (unsigned bits = 0; bits < 32; ++bits) {
    cases.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PrecisionsAndPlayModes, PatchParameterTally, ::testing::ValuesIn(every_combination()),
                         [](const auto& info) {
                           const PatchTallyCase& c = info.param;
                           std::string name;
                           name += c.signals ? "S" : "s";
                           name += c.parameters ? "P" : "p";
                           name += c.targets ? "T" : "t";
                           name += c.mappings ? "M" : "m";
                           name += c.monophonic ? "_mono" : "_poly";
                           return name;
                         });

// Without nodes there are no ports or parameters, so the constant 1 of the signal term is what
// remains.
TEST(PatchParameterTallyEdges, PatchWithoutNodesAddsOneForBinary64Signals) {
  Patch patch;
  patch.signal_precision = Precision::Binary64;
  StorageDemand tally;
  count_patch_parameters(patch, tally);
  EXPECT_EQ(tally.counter(kWide), 1u);
}

TEST(PatchParameterTallyEdges, CountersSaturate) {
  Patch patch = fixture();
  StorageDemand tally;
  // The fixture adds at least 8, which would wrap this value round to a small number; the counter
  // must stop at its maximum instead.
  tally.counter(kWide) = ~std::uint64_t{0} - 1;
  count_patch_parameters(patch, tally);
  EXPECT_EQ(tally.counter(kWide), ~std::uint64_t{0});
}

}  // namespace
}  // namespace velloran::synth
