/*
 * Checks how unit delays are picked out of a node list by evaluation order. The selection walks
 * the order and returns positions into the node list, not node ids, while the single-node test
 * answers for one position and aborts when it is out of range. Some cases also check the capacity
 * of the result, so the allocation pattern is part of what they hold fixed.
 */
#include "synth-core/synth/modular/patch/unit_delay_selection.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

// The part of a validated node record that the selection reads.
struct NodeRecord {
  std::uint32_t id;
  NodeKind kind;
};

const NodeKind kUnitDelay = NodeKind::unit(NodeKindCode::UnitDelay);

TEST(UnitDelaySelection, PicksTheUnitDelaysInEvaluationOrder) {
  const std::vector<NodeRecord> nodes = {{1, kUnitDelay},
                                         {2, NodeKind::oscillator(Waveform::Saw)},
                                         {3, kUnitDelay},
                                         {4, NodeKind::unit(NodeKindCode::Output)}};
  const std::vector<std::size_t> order = {0, 1, 2, 3};
  const std::vector<std::size_t> positions =
      select_unit_delay_positions(std::span<const NodeRecord>(nodes), order);
  // Ids 1 and 3 sit at positions 0 and 2, so returning ids by mistake would show here.
  EXPECT_EQ(positions, (std::vector<std::size_t>{0, 2}));
  // Two matches still reserve room for four; GrowsPastFour covers the step beyond that.
  EXPECT_EQ(positions.capacity(), 4u);
  // Another evaluation order names them in that order.
  const std::vector<std::size_t> reversed = {3, 2, 1, 0};
  EXPECT_EQ(select_unit_delay_positions(std::span<const NodeRecord>(nodes), reversed),
            (std::vector<std::size_t>{2, 0}));
}

TEST(UnitDelaySelection, NoUnitDelayGivesAnEmptyListWithoutStorage) {
  const std::vector<NodeRecord> nodes = {{1, NodeKind::oscillator(Waveform::Sine)},
                                         {2, NodeKind::unit(NodeKindCode::Output)}};
  const std::vector<std::size_t> order = {0, 1};
  const auto positions = select_unit_delay_positions(std::span<const NodeRecord>(nodes), order);
  EXPECT_TRUE(positions.empty());
  // Storage may be taken only once a first match is found.
  EXPECT_EQ(positions.capacity(), 0u);
}

// Six matches exceed the first four places. Since each node matches, the result must equal the
// order given.
TEST(UnitDelaySelection, GrowsPastFour) {
  const std::vector<NodeRecord> nodes(6, NodeRecord{0, kUnitDelay});
  const std::vector<std::size_t> order = {5, 4, 3, 2, 1, 0};
  EXPECT_EQ(select_unit_delay_positions(std::span<const NodeRecord>(nodes), order), order);
}

TEST(UnitDelaySelection, KindsWithFieldsNeverMatch) {
  const std::vector<NodeRecord> nodes = {{1, NodeKind::oscillator(Waveform::Sine)},
                                         {2, NodeKind::control_sequencer(30)},
                                         {3, NodeKind::unit(NodeKindCode::Vca)}};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_FALSE(is_unit_delay_node(std::span<const NodeRecord>(nodes), i)) << i;
  }
}

// Position 1 is the first one past a single node. The DeathTest suffix makes GoogleTest run this
// suite ahead of the ordinary ones.
TEST(UnitDelaySelectionDeathTest, APositionPastTheEndStops) {
  const std::vector<NodeRecord> nodes = {{1, kUnitDelay}};
  EXPECT_DEATH(is_unit_delay_node(std::span<const NodeRecord>(nodes), 1), "out of bounds");
}

}  // namespace
}  // namespace velloran::synth
