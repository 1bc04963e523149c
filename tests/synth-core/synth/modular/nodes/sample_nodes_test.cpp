/*
 * Builds sample-player and granular nodes through the runtime's own construction and checks their
 * outputs one sample at a time. SampledNode holds the compiled node, the runtime state and the
 * port buffers; a test writes inputs, calls render, then reads outputs or looks into the boxed
 * player or cloud state. Rendering carries state forward, so the number of render calls before a
 * check is part of what is being checked. Later tests read granular controls without a node, plan
 * window tables, and compare copied nodes with the node they came from.
 */
#include "synth-core/synth/modular/nodes/sample_nodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth-core/synth/sample/sample_read.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// The channels carry different waves at different levels, so swapped or merged channels would
// change the expected values. Both steps are unwrapped with value(), so a sample that cannot be
// prepared or validated never reaches a test as an empty pointer.
std::shared_ptr<const PreparedSample> sine_sample(std::size_t frames) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    right[i] = static_cast<float>(0.5 * std::cos(0.02 * static_cast<double>(i)));
  }
  auto source = prepare_sample_channels(std::move(left), std::move(right), 48000).value();
  return validate_sample_source(std::move(source), SampleEdge::Clamp, SampleReduction::OrderedF64).value();
}

// A sampled node built through the runtime's construction, with inputs at
// their unconnected values.
struct SampledNode {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> outputs;
  VoicePerformanceContext signals;

  // Edits are pairs of control index and value laid over the catalogue defaults: {{3, 0.5f}}
  // changes control 3 and leaves the rest alone. An index must lie inside the parameter list of
  // the kind, because the write is not bounds checked.
  SampledNode(NodeKind kind, std::shared_ptr<const PreparedSample> sample, double root,
              std::vector<std::pair<std::size_t, float>> edits = {}, GrainWindowSlot window = {}) {
    compiled.kind = kind;
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
    for (auto [i, v] : edits) controls[i] = v;
    compiled.controls.values = controls;
    // This is a local, so the pointer handed to construct_node_state is good only until the
    // constructor returns.
    const SampledNodeResources resources{{std::move(sample), root}, std::move(window)};
    node = construct_node_state(compiled, controls, {}, 17, 48000.0f, *binary32_step_kind(compiled), nullptr,
                                &resources);
    // The port counts come from the constructed node, so the buffers can be sized only after
    // construction.
    inputs.assign(node.input_count, 0.0f);
    outputs.assign(node.output_count, 0.0f);
    inputs[0] = static_cast<float>(root);  // note frequency at the root: speed 1
  }

  // Advances the node by one sample and writes its results into outputs. Values in inputs stay
  // until a test changes them, so a gate set once remains high over later calls.
  void render() { render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs); }
};

// Input port indexes. Gate and gain sit at different places in the two kinds, so a test that
// covers both has to choose by kind.
constexpr std::size_t kGate = 5;
constexpr std::size_t kPlayerGain = 8;
constexpr std::size_t kGranularGate = 7;
constexpr std::size_t kGranularTrigger = 8;
constexpr std::size_t kGranularGain = 11;

TEST(SamplePlayerNode, ShapeAndPositionOutput) {
  // With 101 frames the last index is 100, so position is frame / 100 and both ends come out
  // exact.
  SampledNode n(NodeKind::sample_player(1), sine_sample(101), 220.0);
  ASSERT_EQ(n.node.step, NodeStepKind::SamplePlayer);
  ASSERT_EQ(n.inputs.size(), kSamplePlayerInputs);
  ASSERT_EQ(n.outputs.size(), kSamplePlayerOutputs);
  n.inputs[kGate] = 1.0f;
  n.inputs[kPlayerGain] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[2], 0.0f);
  for (int i = 0; i < 100; ++i) n.render();
  // Frame 100 is the asset's last: position 1.
  EXPECT_EQ(n.outputs[2], 1.0f);
  EXPECT_EQ(n.outputs[3], 0.0f);
  // One more step moves beyond frame 100: the finished output rises and the audio output is
  // exactly zero, not a repeat of the last frame.
  n.render();
  EXPECT_EQ(n.outputs[3], 1.0f);  // finished
  EXPECT_EQ(n.outputs[0], 0.0f);
}

TEST(SamplePlayerNode, PitchLevelAndGainScaleThePlayback) {
  const auto sample = sine_sample(1000);
  // Control 3 halves the level and the gain input doubles it, so the expected product is 0.5 * 2 =
  // 1. Checking both factors needs the two to reach the output together.
  SampledNode n(NodeKind::sample_player(1), sample, 220.0, {{3, 0.5f}});
  n.inputs[kGate] = 1.0f;
  n.inputs[kPlayerGain] = 2.0f;
  n.inputs[0] = 440.0f;  // an octave above the root: two frames per sample
  // The first call reads frame 0, so ten calls make nine advances of two frames: 9 * 2 = 18.
  // Position divides by the last index, 999, and not by the frame count.
  for (int i = 0; i < 10; ++i) n.render();
  // The tenth sample reads at frame 18 at rate 2.
  const dsp::SincPair expected = read_prepared_sample(*sample, 18.0, 2.0);
  EXPECT_FLOAT_EQ(n.outputs[0], expected.left * 0.5f * 2.0f);
  EXPECT_FLOAT_EQ(n.outputs[1], expected.right * 0.5f * 2.0f);
  EXPECT_FLOAT_EQ(n.outputs[2], 18.0f / 999.0f);
}

TEST(SamplePlayerNode, ANoteMarkRestartsWithoutAGateCable) {
  SampledNode n(NodeKind::sample_player(1), sine_sample(100), 220.0, {{8, 1.0f}});
  n.inputs[kPlayerGain] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[2], 0.0f);
  // The gate input stays at 0 throughout, so the mark alone has to launch playback. The three
  // calls after it read frames 0, 1 and 2, which gives 2 / 99.
  mark_sample_player_note(*std::get<Boxed<SamplePlayerNodeState>>(n.node.state));
  for (int i = 0; i < 3; ++i) n.render();
  EXPECT_FLOAT_EQ(n.outputs[2], 2.0f / 99.0f);
}

TEST(GranularNode, DensityFortyWithTheGateHigh) {
  SampledNode n(NodeKind::granular(1, 16), sine_sample(48000), 220.0);
  ASSERT_EQ(n.node.step, NodeStepKind::Granular);
  ASSERT_EQ(n.inputs.size(), kGranularInputs);
  ASSERT_EQ(n.outputs.size(), kGranularOutputs);
  n.inputs[kGranularGate] = 1.0f;
  n.inputs[kGranularGain] = 1.0f;
  const auto& cloud = std::get<Boxed<GranularNodeState>>(n.node.state)->cloud;
  std::vector<int> births;
  // Forty births a second at 48000 Hz are 1200 samples apart. Stopping at 5990 stays just short of
  // the birth due at 6000, and of the end of the grain born at 1200, so the active count below is
  // steady.
  for (int i = 0; i < 5990; ++i) {
    const std::uint64_t before = cloud.counters.launched;
    n.render();
    if (cloud.counters.launched != before) births.push_back(i);
  }
  EXPECT_EQ(births, (std::vector<int>{0, 1200, 2400, 3600, 4800}));
  // 100 ms grains, 1200 samples apart: four sound at once.
  EXPECT_EQ(n.outputs[2], 4.0f);
  EXPECT_EQ(n.outputs[4], 0.5f);
  EXPECT_NE(n.outputs[0], 0.0f);
}

TEST(GranularNode, OverflowFlagsARefusedBirthForOneSample) {
  // The second argument of granular is the room for grains, here a single one. The first trigger
  // fills it, and a grain of the default length is still sounding two samples later.
  SampledNode n(NodeKind::granular(1, 1), sine_sample(1000), 220.0, {{8, 0.0f}});
  n.inputs[kGranularGain] = 1.0f;
  n.inputs[kGranularTrigger] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[3], 0.0f);
  EXPECT_EQ(n.outputs[2], 1.0f);
  // A trigger launches on its rise, so it must be seen low for one sample before it can ask for
  // another grain.
  n.inputs[kGranularTrigger] = 0.0f;
  n.render();
  n.inputs[kGranularTrigger] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[3], 1.0f);
  // The trigger is still high here, yet the flag has dropped: it marks the refused request, not
  // the level of the input.
  n.render();
  EXPECT_EQ(n.outputs[3], 0.0f);
  EXPECT_LE(n.outputs[2], 1.0f);
}

TEST(GranularNode, APreparedWindowSlotReachesTheCloud) {
  auto window = std::make_shared<PreparedGrainWindow>();
  window->spec = make_grain_window_spec(4800, 0.5f, 0.5f, 0);
  window->table.assign(10, 0.0);
  SampledNode with(NodeKind::granular(1, 8), sine_sample(100), 220.0, {}, {PreparedWindowSelector::Shared, window});
  const auto& cloud = std::get<Boxed<GranularNodeState>>(with.node.state)->cloud;
  EXPECT_EQ(cloud.window_memo.selector, PreparedWindowSelector::Shared);
  // Comparing the shared pointers shows that the cloud refers to this very object and not to an
  // equal copy. No render has run, so construction alone put it there.
  EXPECT_EQ(cloud.window_memo.prepared, window);
  // Without a window the cloud memoises.
  SampledNode without(NodeKind::granular(1, 8), sine_sample(100), 220.0);
  EXPECT_EQ(std::get<Boxed<GranularNodeState>>(without.node.state)->cloud.window_memo.selector,
            PreparedWindowSelector::None);
}

// One control set to one value, with the seed, shape and boundary expected from it. All three are
// checked in each case, so a setting that leaked into a neighbouring field would fail.
struct ControlCase {
  const char* name;
  std::size_t control;
  float value;
  std::uint32_t seed;
  std::uint8_t shape;
  std::uint8_t boundary;
};

class GranularControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(GranularControls, ConvertsWholeNumberSettings) {
  const ControlCase& c = GetParam();
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::granular(1, 4))) controls.push_back(d.default_value);
  controls[c.control] = c.value;
  const std::vector<float> inputs(kGranularInputs, 0.0f);
  // Casting a NaN or an out-of-range float to an integer is undefined in C++, so the reader has to
  // settle such values before it converts. Examples from the cases: 7.9 gives 7, -3 gives 0 and
  // 1e20 gives 4294967295.
  const GrainControls g = read_granular_controls(inputs, controls);
  EXPECT_EQ(g.seed, c.seed);
  EXPECT_EQ(g.window_shape, c.shape);
  EXPECT_EQ(g.boundary_mode, c.boundary);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GranularControls,
    ::testing::Values(ControlCase{"seed_whole", 25, 16777215.0f, 16777215u, 0, 0},
                      ControlCase{"seed_truncates", 25, 7.9f, 7u, 0, 0},
                      ControlCase{"seed_negative_is_zero", 25, -3.0f, 0u, 0, 0},
                      ControlCase{"seed_nan_is_zero", 25, NAN, 0u, 0, 0},
                      ControlCase{"seed_saturates", 25, 1e20f, 4294967295u, 0, 0},
                      ControlCase{"shape_limited_to_tukey", 18, 200.0f, 0u, 3, 0},
                      ControlCase{"shape_truncates", 18, 2.9f, 0u, 2, 0},
                      ControlCase{"boundary_keeps_its_byte", 24, 7.5f, 0u, 0, 7},
                      ControlCase{"boundary_clamps_to_a_byte", 24, 1e9f, 0u, 0, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GranularNode, InputsOffsetTheControls) {
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::granular(1, 4))) controls.push_back(d.default_value);
  controls[26] = 2.0f;  // position_cv_amount
  std::vector<float> inputs(kGranularInputs, 0.0f);
  inputs[4] = 0.1f;   // position_offset
  inputs[5] = 10.0f;  // density_offset
  inputs[6] = -50.0f;
  inputs[9] = 0.25f;
  inputs[10] = 1.0f;  // freeze input
  // Offsets add to the defaults: position 0.5 + 0.1 * 2 = 0.7, density 40 + 10 = 50, grain size
  // 100 - 50 = 50 ms.
  const GrainControls g = read_granular_controls(inputs, controls);
  EXPECT_FLOAT_EQ(g.scan_position, 0.7f);
  EXPECT_EQ(g.density, 50.0f);
  EXPECT_EQ(g.grain_size_ms, 50.0f);
  EXPECT_EQ(g.pan, 0.25f);
  EXPECT_TRUE(g.freeze);
  EXPECT_TRUE(g.restart_on_trigger);
}

TEST(GranularNode, WindowTablePlans) {
  GrainControls c;
  c.grain_size_ms = 10.5f;
  const auto table = plan_grain_window_table(c, 44100.0f);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->length, 464u);  // ceil(463.05)
  // Shape 1 gets no table at all, while shape 2 gets one only when the size spread is zero. The
  // empty optional is a normal answer here, not an error.
  c.window_shape = 1;
  EXPECT_FALSE(plan_grain_window_table(c, 44100.0f).has_value());
  c.window_shape = 2;
  c.size_spread = 0.01f;
  EXPECT_FALSE(plan_grain_window_table(c, 44100.0f).has_value());
  c.size_spread = 0.0f;
  // A NaN rate falls back to 48000: 10.5 ms * 48 samples per ms = 504. The spread was put back to
  // 0 first, since otherwise there would be no plan to read.
  EXPECT_EQ(plan_grain_window_table(c, NAN)->length, 504u);
}

TEST(SampledNodes, NoteStartsMarkUnpatchedGatesAndSilenceResets) {
  const auto sample = sine_sample(200);
  // Control 5 places the region start at a quarter of the sample: 0.25 * 200 frames = 50, the
  // cursor expected after silencing.
  SampledNode player(NodeKind::sample_player(1), sample, 220.0, {{5, 0.25f}});
  auto& p = std::get<Boxed<SamplePlayerNodeState>>(player.node.state)->player;
  // The compiled node has no port list yet, so the gate counts as unpatched and the note start
  // leaves a pending mark. The gate input is 0, so the renders below start from that mark.
  start_node_note(player.node, player.compiled);
  EXPECT_TRUE(p.note_pending);
  player.inputs[kPlayerGain] = 1.0f;
  for (int i = 0; i < 20; ++i) player.render();
  EXPECT_TRUE(p.started);
  silence_node(player.node, player.compiled);
  EXPECT_FALSE(p.started);
  EXPECT_EQ(p.cursor, 50.0);  // the region start
  // A gate with a cable leaves launches to that signal.
  player.compiled.ports.assign(kSamplePlayerInputs, InputPort{});
  player.compiled.ports[kGate].cables.push_back(CableBinding{});
  start_node_note(player.node, player.compiled);
  EXPECT_FALSE(p.note_pending);

  SampledNode granular(NodeKind::granular(1, 8), sample, 220.0);
  auto& cloud = std::get<Boxed<GranularNodeState>>(granular.node.state)->cloud;
  start_node_note(granular.node, granular.compiled);
  EXPECT_TRUE(cloud.pending_trigger);
  granular.render();
  EXPECT_EQ(cloud.counters.launched, 1u);
  // Silencing clears the launch counter along with the active grains, so counts do not carry over
  // from before it.
  silence_node(granular.node, granular.compiled);
  EXPECT_EQ(cloud.counters.active, 0u);
  EXPECT_EQ(cloud.counters.launched, 0u);
  granular.compiled.ports.assign(kGranularInputs, InputPort{});
  granular.compiled.ports[kGranularGate].cables.push_back(CableBinding{});
  start_node_note(granular.node, granular.compiled);
  EXPECT_FALSE(cloud.pending_trigger);
}

TEST(SampledNodes, CheckpointTwinsRenderAlike) {
  const auto sample = sine_sample(5000);
  for (const NodeKind kind : {NodeKind::sample_player(1), NodeKind::granular(1, 12)}) {
    SampledNode a(kind, sample, 220.0, {{8, 2.0f}});
    SampledNode b(kind, sample, 220.0, {{8, 2.0f}});
    SampledNode c(kind, sample, 220.0, {{8, 2.0f}});
    for (SampledNode* n : {&a, &b, &c}) {
      // Inputs belong to the fixture and not to the node, so the copies below do not bring them
      // along; all three need the same values beforehand.
      n->inputs[kind.code() == NodeKindCode::Granular ? kGranularGate : kGate] = 1.0f;
      n->inputs[kind.code() == NodeKindCode::Granular ? kGranularGain : kPlayerGain] = 1.0f;
    }
    for (int i = 0; i < 3000; ++i) a.render();
    // Opened after construction and the first 3000 samples, so it counts just the two copies and
    // the rendering that follows. Neither may allocate, even though b and c have not rendered
    // before. The messages streamed into the assertions are built only on failure and so add
    // nothing to the count.
    const test::AllocationScope scope;
    // The twins take a's state in mid-play by two routes, the full runtime copy and the checkpoint
    // copy. Outputs are then compared exactly, because any piece of state left behind would make
    // them drift apart.
    copy_node_runtime(b.node, a.node);
    copy_node_checkpoint_state(c.node, a.node);
    for (int i = 0; i < 2000; ++i) {
      a.render();
      b.render();
      c.render();
      ASSERT_EQ(a.outputs, b.outputs) << debug_node_kind(kind) << " " << i;
      ASSERT_EQ(a.outputs, c.outputs) << debug_node_kind(kind) << " " << i;
    }
    EXPECT_EQ(scope.allocations(), 0u) << debug_node_kind(kind);
  }
}

}  // namespace
}  // namespace velloran::synth
