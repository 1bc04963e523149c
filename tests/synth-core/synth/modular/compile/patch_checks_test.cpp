/*
 * Checks the predicates that accept or refuse parts of a patch, from tuning and numeric bounds to
 * the schema ladder, and the binary searches over macro routes. The tuning, bounds and ladder
 * checks run from tables, one test per row. A ladder row edits a fresh output-only patch at schema
 * 6 and compares the whole error, which also pins which refusal comes first. The duplicate scan
 * and the route searches expect sorted input, and sorting it is the caller's part.
 */
#include "synth-core/synth/modular/compile/patch_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "compile_fixture.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"

namespace velloran::synth {
namespace {

using test::node_spec;

struct TuningCase {
  const char* name;
  TuningControls controls;
  bool passes;
};

class MasterTuningTest : public ::testing::TestWithParam<TuningCase> {};

TEST_P(MasterTuningTest, Bounds) {
  const auto message = check_master_tuning(GetParam().controls);
  if (GetParam().passes) {
    EXPECT_FALSE(message) << *message;
  } else {
    // Stops the test here when there is no message, so the next line does not read an empty
    // optional.
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, "master controls require finite transpose +/-96, fine +/-1200 cents and valid reference Hz");
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The limits belong to the allowed range: 96 and -1200 pass, 96.001 and -1200.1 do not. A missing
// reference is accepted, but a given one must be a number above zero, so 1e-6 passes while 0 and
// NaN fail. The refusal text is the same whichever field caused it.
INSTANTIATE_TEST_SUITE_P(
    Controls, MasterTuningTest,
    ::testing::Values(TuningCase{"Edges", {96.0f, -1200.0f, std::nullopt}, true},
                      TuningCase{"TransposeAbove", {96.001f, 0.0f, std::nullopt}, false},
                      TuningCase{"FineBelow", {0.0f, -1200.1f, std::nullopt}, false},
                      TuningCase{"TransposeInfinite", {-kInf, 0.0f, std::nullopt}, false},
                      TuningCase{"ReferenceAtTheEdges", {0.0f, 0.0f, 1e6}, true},
                      TuningCase{"ReferenceTiny", {0.0f, 0.0f, 1e-6}, true},
                      TuningCase{"ReferenceZero", {0.0f, 0.0f, 0.0}, false},
                      TuningCase{"ReferenceNaN", {0.0f, 0.0f, std::nan("")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundsCase {
  const char* name;
  // The rows below give, in order, the minimum, the maximum, whether a whole number is required,
  // and whether the value stays in binary64.
  ValueBounds bounds;
  double value;
  bool passes;
};

class NumericBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(NumericBoundsTest, Checks) {
  EXPECT_EQ(check_node_numeric_bounds(GetParam().bounds, GetParam().value), GetParam().passes);
}

// 1 + 2^-30 lies above 1 in binary64; 1 - 2^-26 rounds to 1.0f.
const double kJustAboveOne = 1.0 + std::ldexp(1.0, -30);
// Binary32 numbers just below 1 are 2^-24 apart. 2^-26 is less than half of that step, so the
// rounding lands on 1 itself.
const double kRoundsAboveOne = 1.0 - std::ldexp(1.0, -26);

// With the last flag off, the value must also fit after rounding to binary32. 0.1 rounds to about
// 0.1000000015, which is above a maximum of 0.1, so it fails there and passes in binary64. 1e39 is
// below 1e300 but above the largest binary32, so it fails as well. The maximum itself is inside
// the range.
INSTANTIATE_TEST_SUITE_P(
    Values, NumericBoundsTest,
    ::testing::Values(BoundsCase{"IntegralFraction", {0, 4, true, false}, 2.5, false},
                      BoundsCase{"IntegralWhole", {0, 4, true, false}, 3.0, true},
                      BoundsCase{"NaN", {0, 4, false, true}, std::nan(""), false},
                      BoundsCase{"AboveTheMaximum", {0, 1, false, true}, kJustAboveOne, false},
                      // Below 1 in binary64, exactly 1 in binary32: inside either way.
                      BoundsCase{"RoundsOntoTheMaximum", {0, 1, false, false}, kRoundsAboveOne, true},
                      // Inside in binary64, but its binary32 rounding leaves the range.
                      BoundsCase{"RoundsAboveTheMaximum", {0, 0.1, false, false}, 0.1, false},
                      BoundsCase{"Binary64KeepsItsValue", {0, 0.1, false, true}, 0.1, true},
                      BoundsCase{"OverflowsBinary32", {0, 1e300, false, false}, 1e39, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchScansTest, DuplicateIdsAreFoundAfterSorting) {
  const std::vector<NodeSpec> nodes{node_spec(5, NodeKind::unit(NodeKindCode::Vca)),
                                    node_spec(2, NodeKind::unit(NodeKindCode::Vca)),
                                    node_spec(5, NodeKind::unit(NodeKindCode::Vca))};
  // The scan looks at neighbours, so the pointers are put in identity order by hand: 2, 5, 5. In
  // the order of nodes, 5, 2, 5, the equal pair would not be adjacent.
  std::vector<const NodeSpec*> sorted{&nodes[1], &nodes[0], &nodes[2]};
  EXPECT_TRUE(has_adjacent_duplicate_ids(sorted));
  sorted.pop_back();
  EXPECT_FALSE(has_adjacent_duplicate_ids(sorted));
  EXPECT_FALSE(has_adjacent_duplicate_ids({}));
}

TEST(PatchScansTest, CountsOutputKindsOnly) {
  const std::vector<NodeKind> kinds{NodeKind::unit(NodeKindCode::Output), NodeKind::unit(NodeKindCode::Mixer),
                                    NodeKind::unit(NodeKindCode::Output)};
  EXPECT_EQ(count_output_nodes(kinds), 2u);
  EXPECT_EQ(count_output_nodes({}), 0u);
}

struct ContourCase {
  const char* name;
  // Edits the schema 6 patch in place before the ladder runs.
  std::function<void(Patch&)> change;
  // Empty: the ladder passes.
  std::string message;
};

class ContourLadderTest : public ::testing::TestWithParam<ContourCase> {};

TEST_P(ContourLadderTest, SchemaSixStep) {
  // The output node of this patch has identity 1, which is why the rows add nodes as 2 and draw
  // their cables from 1.
  Patch patch = test::output_only_patch(6);
  GetParam().change(patch);
  const auto result = check_schema_ladder(patch);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(result) << result.error().display();
  } else {
    ASSERT_FALSE(result);
    // Compares the error as a whole, so a refusal by another rung of the ladder fails the test
    // too.
    EXPECT_EQ(result.error(), SynthError::invalid_patch(GetParam().message));
  }
}

const std::string kContour = "schema before 7 cannot contain DAHDSR contour semantics";

// cable(1, 0, 2, 4) runs from output 0 of node 1 to input 4 of node 2. On an additive node, inputs
// 4 and 7 count as contour use and input 3 does not. Other node kinds may use input 4 freely.
INSTANTIATE_TEST_SUITE_P(
    Patches, ContourLadderTest,
    ::testing::Values(
        ContourCase{"ContourNode",
                    [](Patch& p) { p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::ContourEnvelope))); },
                    kContour},
        ContourCase{"ContourNodeAtSeven",
                    [](Patch& p) {
                      // Schema 7 is the first that may hold contours, so the node refused in the
                      // case above now passes.
                      p.schema_version = 7;
                      p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::ContourEnvelope)));
                    },
                    ""},
        ContourCase{"PartialSustainBinary64",
                    [](Patch& p) {
                      // The additive node alone is fine at schema 6. The stored sustain value
                      // makes it a contour user, and holding that value in binary64 must not hide
                      // it.
                      NodeSpec additive = node_spec(2, NodeKind::additive(4));
                      write_parameter_value(additive.parameters, ParameterId(ParameterFamily::PartialSustain, 3),
                                            MappingValue::binary64(0.5));
                      p.nodes.push_back(additive);
                    },
                    kContour},
        ContourCase{"GateCableIntoAdditive",
                    [](Patch& p) {
                      p.nodes.push_back(node_spec(2, NodeKind::additive(4)));
                      p.cables.push_back(test::cable(1, 0, 2, 4));
                    },
                    kContour},
        ContourCase{"PortSevenOfAdditiveBeforePortChecks",
                    [](Patch& p) {
                      p.nodes.push_back(node_spec(2, NodeKind::additive(4)));
                      p.cables.push_back(test::cable(1, 0, 2, 7));
                    },
                    kContour},
        ContourCase{"PortThreeOfAdditiveReachesTheAdditiveRow",
                    [](Patch& p) {
                      p.nodes.push_back(node_spec(2, NodeKind::additive(4)));
                      p.cables.push_back(test::cable(1, 0, 2, 3));
                    },
                    ""},
        ContourCase{"PortFourOfWavefolderIsNotAContour",
                    [](Patch& p) {
                      p.schema_version = 25;
                      p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Wavefolder)));
                      p.cables.push_back(test::cable(1, 0, 2, 4));
                    },
                    ""},
        // The second node of id 2 is the additive one: any node of the id counts.
        ContourCase{"AdditiveBehindADuplicateId",
                    [](Patch& p) {
                      // A lookup that stopped at the first node of identity 2 would find the Vca
                      // and let the cable through.
                      p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Vca)));
                      p.nodes.push_back(node_spec(2, NodeKind::additive(4)));
                      p.cables.push_back(test::cable(1, 0, 2, 4));
                    },
                    kContour}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchScansTest, SchemaFiveAdditiveMeetsTheSixRowUnlessItUsesContours) {
  Patch patch = test::output_only_patch(5);
  patch.nodes.push_back(node_spec(2, NodeKind::additive(4)));
  auto plain = check_schema_ladder(patch);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), SynthError::invalid_patch("schema before 6 cannot contain additive source semantics"));
  // Schema 5 now breaks two rules, the one for additive nodes before 6 and the one for contours
  // before 7. The contour message is expected, so the newer rule has to be tested first.
  write_parameter_value(patch.nodes[1].parameters, ParameterId(ParameterFamily::PartialDelay, 0),
                        MappingValue::binary32(1.0f));
  auto contour = check_schema_ladder(patch);
  ASSERT_FALSE(contour);
  EXPECT_EQ(contour.error(), SynthError::invalid_patch(kContour));
}

// A stand-alone route type for the searches, which read the key through target_of. The depth takes
// no part in the order.
struct Route {
  MacroRouteTarget target;
  float depth;
};

TEST(MacroRouteBoundsTest, FindTheRoutesOfOneTarget) {
  // Sorted by node, then by slot, as the binary searches require.
  const std::vector<Route> routes{{{0, 1}, 0.1f}, {{2, 5}, 0.2f}, {{2, 5}, 0.3f}, {{2, 7}, 0.4f}};
  const auto target_of = [](const Route& r) { return r.target; };
  struct Expect {
    MacroRouteTarget key;
    std::size_t lower;
    std::size_t upper;
  };
  // The two bounds form a half-open index range: {2, 5} gives 1 to 3, which is two routes. A
  // target without routes gives two equal indices at the place where it would be inserted, so {1,
  // 0} gives 1 and 1, and {3, 0}, past the last route, gives 4 and 4.
  for (const Expect& e : {Expect{{2, 5}, 1, 3}, Expect{{1, 0}, 1, 1}, Expect{{3, 0}, 4, 4}, Expect{{0, 0}, 0, 0},
                          Expect{{2, 7}, 3, 4}}) {
    EXPECT_EQ(macro_routes_lower_bound(std::span<const Route>(routes), e.key, target_of), e.lower)
        << e.key.node << "," << e.key.slot;
    EXPECT_EQ(macro_routes_upper_bound(std::span<const Route>(routes), e.key, target_of), e.upper)
        << e.key.node << "," << e.key.slot;
  }
  // An empty list gives 0 for both bounds, again an empty range.
  EXPECT_EQ(macro_routes_lower_bound(std::span<const Route>(), {2, 5}, target_of), 0u);
  EXPECT_EQ(macro_routes_upper_bound(std::span<const Route>(), {2, 5}, target_of), 0u);
}

}  // namespace
}  // namespace velloran::synth
