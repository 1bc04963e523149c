/*
 * Plays each listed node kind until its state carries history, then checks which note events bring
 * that state back to its start. A case supplies the kind and a predicate on its runtime state, the
 * helper renders the history with a chosen Retrigger value, and the test applies a note start or a
 * silence to the result. The predicate has to be false before an event, or a later true would
 * prove nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

struct ReactionCase {
  const char* name;
  NodeKind kind;
  // The state is back at its start (true) or still carries the rendered
  // history (false).
  std::function<bool(const NodeRuntime&)> restarted;
};

class NodeLibraryNoteEvents : public ::testing::TestWithParam<ReactionCase> {};

// The control is set before any sample is rendered and copied into the compiled node as well,
// since the note events are given that node and not the fixture. A kind without a Retrigger slot
// is played with its controls unchanged.
NodeFixture played(const ReactionCase& c, float retrigger) {
  NodeFixture f(c.kind);
  const auto slot = find_parameter_slot(c.kind, FixedParameter::Retrigger);
  if (slot) f.controls()[*slot] = retrigger;
  f.compiled.controls.values = f.controls();
  // A few samples with every input high (resets, edges), then input 0
  // alone: a note frequency for the sources, a level for the others.
  const bool source = c.kind.code() == NodeKindCode::FmOperator || c.kind.code() == NodeKindCode::MultiWaveOscillator;
  for (int i = 0; i < 300; ++i) {
    for (std::size_t k = 0; k < f.inputs.size(); ++k) f.inputs[k] = i < 3 ? 0.9f : 0.0f;
    // Written after the inner loop, so input 0 has its own value from the first sample on, even
    // while the other inputs are held at 0.9.
    f.inputs[0] = source ? 330.0f : 0.4f;
    f.render();
  }
  return f;
}

TEST_P(NodeLibraryNoteEvents, RestartOnlyWithRetriggerAndAlwaysWhenSilenced) {
  const ReactionCase& c = GetParam();
  NodeFixture off = played(c, 0.0f);
  ASSERT_FALSE(c.restarted(off.node));
  // The order on this node matters: the note start must leave the history in place so that the
  // silence after it still has something to clear.
  start_node_note(off.node, off.compiled);
  EXPECT_FALSE(c.restarted(off.node));
  silence_node(off.node, off.compiled);
  EXPECT_TRUE(c.restarted(off.node));

  // A fresh node is played, because the silence above has already wiped the first one.
  NodeFixture on = played(c, 1.0f);
  ASSERT_FALSE(c.restarted(on.node));
  start_node_note(on.node, on.compiled);
  EXPECT_TRUE(c.restarted(on.node));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeLibraryNoteEvents,
    ::testing::Values(
        ReactionCase{"fm_operator", NodeKind::unit(NodeKindCode::FmOperator),
                     [](const NodeRuntime& n) { return std::get<FmOperatorState>(n.state).phase == 0.0; }},
        ReactionCase{"comb", NodeKind::comb_resonator(20, CombMode::Feedback),
                     [](const NodeRuntime& n) {
                       return std::get<CombNodeState>(n.state).coefficients.history.filled == 0;
                     }},
        ReactionCase{"wavefolder", NodeKind::unit(NodeKindCode::Wavefolder),
                     [](const NodeRuntime& n) {
                       const auto& s = std::get<WavefolderState>(n.state);
                       return s.previous_input == 0.0 && s.previous_argument == 0.0;
                     }},
        ReactionCase{"multi_wave", NodeKind::unit(NodeKindCode::MultiWaveOscillator),
                     [](const NodeRuntime& n) { return std::get<MultiWaveNodeState>(n.state).sync_suppressed; }},
        ReactionCase{"slew", NodeKind::slew(SlewMode::Linear),
                     [](const NodeRuntime& n) { return std::get<SlewNodeState>(n.state).follower.value == 0.0; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
