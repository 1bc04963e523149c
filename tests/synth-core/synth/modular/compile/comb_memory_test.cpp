/*
 * Checks the limit on the history memory that a patch's comb resonators may need together. Patches
 * are built from lists of minimum frequencies and passed to validate_comb_memory, whose error text
 * is compared with the expected one. Lower minimums need longer histories, so fewer combs fit at
 * 20 Hz than at 1000 Hz. Further tests look at a single node's history at a given rate, and at the
 * overflow messages.
 */
#include "synth-core/synth/modular/compile/comb_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran::synth {
namespace {

// The VCA takes id 1, so the combs get ids from 2 up and the second minimum belongs to node 3, as
// the error texts expect.
Patch combs(std::vector<std::uint16_t> minimums) {
  Patch patch;
  NodeId id = 1;
  NodeSpec vca;
  vca.id = id++;
  vca.kind = NodeKind::unit(NodeKindCode::Vca);
  patch.nodes.push_back(vca);
  for (std::uint16_t f : minimums) {
    NodeSpec node;
    node.id = id++;
    node.kind = NodeKind::comb_resonator(f, CombMode::Feedback);
    patch.nodes.push_back(node);
  }
  return patch;
}

// Success becomes an empty string, so accepted and refused patches share one comparison.
std::string message(const base::Result<void, SynthError>& r) { return r ? std::string() : r.error().display(); }

std::string over_limit(std::uint64_t total) {
  return "invalid modular patch: comb histories require " + std::to_string(total) +
         " bytes at maximum internal rate and voice capacity; limit is 134217728 bytes";
}

struct CombBudgetCase {
  const char* name;
  std::vector<std::uint16_t> minimums;
  std::string error;  // empty: accepted
};

class CombMemory : public ::testing::TestWithParam<CombBudgetCase> {};

TEST_P(CombMemory, AcceptsOrNamesTheFirstFailure) {
  EXPECT_EQ(message(validate_comb_memory(combs(GetParam().minimums))), GetParam().error);
}

// At 440 Hz, 75 combs take 134208000 bytes, 9728 under the limit; the 76th brings 135997440.
INSTANTIATE_TEST_SUITE_P(
    Patches, CombMemory,
    ::testing::Values(
        CombBudgetCase{"no_combs", {}, ""}, CombBudgetCase{"one_at_20_hz", {20}, ""},
        // 3 x 39323648 = 117970944 fits.
        CombBudgetCase{"three_at_20_hz", {20, 20, 20}, ""},
        CombBudgetCase{"fourth_at_20_hz", {20, 20, 20, 20}, over_limit(157294592)},
        // 788480 bytes each: 170 fit in 134041600, the 171st does not.
        CombBudgetCase{"combs_at_1000_hz", std::vector<std::uint16_t>(170, 1000), ""},
        CombBudgetCase{"one_too_many_at_1000_hz", std::vector<std::uint16_t>(171, 1000), over_limit(171 * 788480)},
        // 1789440 bytes each.
        CombBudgetCase{"combs_at_440_hz", std::vector<std::uint16_t>(75, 440), ""},
        CombBudgetCase{"one_too_many_at_440_hz", std::vector<std::uint16_t>(76, 440), over_limit(76 * 1789440)},
        CombBudgetCase{"minimum_19", {20, 19},
                       "invalid modular patch: comb node 3: comb construction minimum must be in 20..=1000 Hz"},
        CombBudgetCase{"minimum_1001", {1001},
                       "invalid modular patch: comb node 2: comb construction minimum must be in 20..=1000 Hz"},
        // Nodes are checked in order: the total fails before a later bad minimum.
        CombBudgetCase{"first_failure_wins", {20, 20, 20, 20, 0},
                       over_limit(157294592)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CombMemory, NodeHistoryAtTheInternalRate) {
  const auto layout = plan_node_comb_history(NodeKind::comb_resonator(20, CombMode::DecayPositive), 48000.0f);
  ASSERT_TRUE(layout.has_value());
  // One period of 20 Hz at 48000 Hz is 2400 samples; the capacity is four more, and 2404 * 8 bytes
  // gives 19232.
  EXPECT_EQ(layout->capacity, 2404u);
  EXPECT_EQ(layout->bytes, 19232u);
  // A node that is not a comb has no history, which is an empty result and not an error.
  EXPECT_FALSE(plan_node_comb_history(NodeKind::unit(NodeKindCode::Vca), 48000.0f).has_value());
}

TEST(CombMemoryDeathTest, UnboundedInternalRateStops) {
  EXPECT_DEATH(plan_node_comb_history(NodeKind::comb_resonator(20, CombMode::Feedback), 4000.0f),
               "prepared comb construction and bounded internal sample rate");
}

TEST(CombMemory, OverflowErrorTexts) {
  EXPECT_EQ(comb_history_size_overflow().display(), "invalid modular patch: comb history size overflow");
  EXPECT_EQ(comb_history_aggregate_overflow().display(), "invalid modular patch: comb history aggregate overflow");
}

}  // namespace
}  // namespace velloran::synth
