// The function generator in the binary64 graph: construction, the nine
// outputs beside the binary32 node, checkpoint twins, the silence reset and
// allocation-free rendering.

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using Edits = std::vector<std::pair<std::size_t, float>>;

// Later edits win over earlier ones for the same index. In the generator's layout 0 is the initial
// value, 1 the time scale, 2 to 4 the loop mode, first and last segment, 5 the sustain point, 6
// the release segment, 7 restart at the initial value, 8 gain and 9 offset. Segment s then takes
// 10 + 3 * s for time, 11 + 3 * s for target and 12 + 3 * s for curvature.
std::vector<float> controls_of(NodeKind kind, const Edits& edits) {
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  for (auto [i, v] : edits) controls[i] = v;
  return controls;
}

// This law selects the NativeFunctionGenerator step; the shape test asserts that before it
// compares anything.
NodeLaws binary64_function() {
  NodeLaws l;
  l.binary64_function = true;
  return l;
}

// The binary32 reference. It leaves the laws at their defaults and takes the same edits as
// WideGenerator, so a difference in output comes from the engine and not from the settings.
struct NarrowGenerator {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> outputs;
  VoicePerformanceContext signals;

  NarrowGenerator(NodeKind kind, const Edits& edits) {
    compiled.kind = kind;
    const std::vector<float> controls = controls_of(kind, edits);
    compiled.controls.values = controls;
    compiled.ports.resize(kFunctionGeneratorInputs);
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, *binary32_step_kind(compiled));
    inputs.assign(node.input_count, 0.0f);
    outputs.assign(node.output_count, 0.0f);
  }
  void render() { render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs); }
};

struct WideGenerator {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<double> inputs;
  std::vector<double> outputs;
  std::vector<float> input_scratch;
  std::vector<float> output_scratch;
  WideVoicePerformanceContext signals;

  // `wide_controls` picks the precision in which the node stores its controls, not that of the
  // generator, which runs in binary64 either way.
  WideGenerator(NodeKind kind, const Edits& edits, bool wide_controls) {
    compiled.kind = kind;
    compiled.laws = binary64_function();
    const std::vector<float> controls = controls_of(kind, edits);
    compiled.controls.values = controls;
    compiled.ports.resize(kFunctionGeneratorInputs);
    node = construct_wide_node_state(compiled, controls, ControlStorageShape{wide_controls, 0, 0}, 1, 48000.0f);
    inputs.assign(node.input_count, 0.0);
    outputs.assign(node.output_count, 0.0);
    input_scratch.assign(node.input_count, 0.0f);
    output_scratch.assign(node.output_count, 0.0f);
  }
  void render() {
    render_wide_node(node, inputs, false, signals, 48000.0f, false, outputs, input_scratch, output_scratch);
  }
};

// Gate high for `gate_samples`, then low.
struct ShapeCase {
  // Used as the suffix of the test name, so it may hold letters, digits and underscores and must
  // be unique within the suite.
  std::string name;
  NodeKind kind;
  Edits edits;
  // A count at or above `samples` means the gate never falls, as in looping_always with 5000
  // against 1200.
  int gate_samples;
  int samples;
};

class WideFunctionShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WideFunctionShape, FollowsTheBinary32NodeWithinRounding) {
  const ShapeCase& c = GetParam();
  for (bool wide_controls : {true, false}) {
    NarrowGenerator narrow(c.kind, c.edits);
    WideGenerator wide(c.kind, c.edits, wide_controls);
    ASSERT_EQ(wide.node.step, NodeStepKind::NativeFunctionGenerator);
    ASSERT_EQ(wide.node.output_count, kFunctionGeneratorOutputs);
    // Counts changes of the raw output. Without this guard, two generators that both stay idle
    // would pass the comparisons.
    int moving = 0;
    double previous = 0.0;
    for (int i = 0; i < c.samples; ++i) {
      const bool gate = i < c.gate_samples;
      narrow.inputs[0] = gate ? 1.0f : 0.0f;
      wide.inputs[0] = gate ? 1.0 : 0.0;
      narrow.render();
      wide.render();
      // value and raw, then phase: rounding of the two ramps.
      for (std::size_t o = 0; o < 3; ++o) {
        // The tolerance is absolute up to magnitude 1 and relative above it. With gain 2 and
        // offset 0.5 the value output reaches 2.5 and may differ by 5e-5.
        const double scale = std::max(1.0, std::fabs(wide.outputs[o]));
        ASSERT_NEAR(static_cast<double>(narrow.outputs[o]), wide.outputs[o], 2e-5 * scale)
            << "output " << o << " sample " << i << " wide controls " << wide_controls;
      }
      // segment and the five flags take the same steps.
      for (std::size_t o = 3; o < kFunctionGeneratorOutputs; ++o) {
        // These outputs are whole numbers, so no tolerance applies: both engines have to change
        // segment, hold and complete on the same sample.
        ASSERT_EQ(static_cast<double>(narrow.outputs[o]), wide.outputs[o])
            << "output " << o << " sample " << i << " wide controls " << wide_controls;
      }
      moving += wide.outputs[1] != previous;
      previous = wide.outputs[1];
    }
    EXPECT_GT(moving, c.samples / 4) << "the shape moves";
  }
}

// At 48 kHz a millisecond is 48 samples. The three curved segments take 5 + 4 + 6 ms, or 720 of
// 800 samples, so completion is covered. The loop of 2 + 3 ms repeats after 240 samples, five
// passes in 1200. The held shape reaches its sustain point after 144 samples, waits for the gate
// to fall at 400 and needs another 288 to finish.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WideFunctionShape,
    ::testing::Values(
        // 10 ms to 1 with gain 2 and offset 0.5, then complete.
        ShapeCase{"one_linear_segment", NodeKind::function_generator(1, FunctionMode::OneShot),
                  {{10, 10.0f}, {11, 1.0f}, {8, 2.0f}, {9, 0.5f}}, 600, 700},
        ShapeCase{"three_curved_segments", NodeKind::function_generator(3, FunctionMode::OneShot),
                  {{10, 5.0f}, {11, 1.0f}, {12, 3.0f}, {13, 4.0f}, {14, -0.5f}, {15, -2.5f},
                   {16, 6.0f}, {17, 0.25f}, {18, 7.0f}},
                  1000, 800},
        // Loop always over both segments.
        ShapeCase{"looping_always", NodeKind::function_generator(2, FunctionMode::OneShot),
                  {{2, 2.0f}, {3, 0.0f}, {4, 1.0f}, {10, 2.0f}, {11, 1.0f}, {13, 3.0f}, {14, 0.0f}}, 5000, 1200},
        // Holds after segment 1 while the gate is high, then moves on.
        ShapeCase{"held_then_released", NodeKind::function_generator(3, FunctionMode::Gated),
                  {{5, 1.0f}, {6, 1.0f}, {10, 3.0f}, {11, 1.0f}, {13, 4.0f}, {14, 0.5f}, {16, 2.0f}, {17, -1.0f}},
                  400, 900},
        // time_scale 0 runs at the 0.001 floor; the segment lasts 1 sample.
        ShapeCase{"time_scale_floor", NodeKind::function_generator(2, FunctionMode::OneShot),
                  {{1, 0.0f}, {2, 2.0f}, {4, 1.0f}, {10, 5000.0f}, {11, 1.0f}, {13, 5000.0f}}, 100, 100}),
    [](const auto& info) { return info.param.name; });

TEST(WideFunctionGenerator, SegmentOutputCountsFromOneAndReadsZeroWhenIdleOrComplete) {
  WideGenerator wide(NodeKind::function_generator(2, FunctionMode::OneShot),
                     {{10, 1.0f}, {11, 1.0f}, {13, 1.0f}, {14, 0.0f}}, true);
  // One render with the gate low comes first, so the idle reading is taken before anything has
  // started the generator.
  wide.render();
  EXPECT_EQ(wide.outputs[3], 0.0) << "idle before the gate";
  std::vector<double> segments;
  wide.inputs[0] = 1.0;
  // The two segments of 1 ms take about 96 samples, so 120 renders also reach the complete state.
  for (int i = 0; i < 120; ++i) {
    wide.render();
    // Stores a value just when it changes, which checks the order 1, 2, 0 without fixing the
    // sample of each step.
    if (segments.empty() || segments.back() != wide.outputs[3]) segments.push_back(wide.outputs[3]);
  }
  EXPECT_EQ(segments, (std::vector<double>{1.0, 2.0, 0.0}));
  // The segment output reads 0 both when idle and when complete; this flag tells the two apart.
  EXPECT_EQ(wide.outputs[7], 1.0) << "complete";
  EXPECT_EQ(wide.outputs[2], 1.0) << "complete reads phase 1";
}

TEST(WideFunctionGenerator, CheckpointTwinRendersTheSourceSamples) {
  const NodeKind kind = NodeKind::function_generator(3, FunctionMode::Gated);
  const Edits edits{{2, 2.0f}, {10, 2.0f}, {11, 1.0f}, {12, 2.0f}, {13, 3.0f}, {14, -1.0f}, {16, 1.0f}};
  WideGenerator source(kind, edits, true);
  WideGenerator twin(kind, edits, true);
  source.inputs[0] = 1.0;
  // The first segment lasts 2 ms, or 96 samples, so the copy is taken after the generator has left
  // its starting segment.
  for (int i = 0; i < 137; ++i) source.render();
  copy_node_runtime(twin.node, source.node);
  // The input buffer belongs to the harness and not to the node runtime, so the copy does not
  // bring the gate along. Left at 0 it would be a falling edge for the twin alone.
  twin.inputs[0] = 1.0;
  for (int i = 0; i < 400; ++i) {
    // Dropping both gates halfway compares the release as well as the high-gate part.
    if (i == 200) source.inputs[0] = twin.inputs[0] = 0.0;
    source.render();
    twin.render();
    for (std::size_t o = 0; o < kFunctionGeneratorOutputs; ++o) {
      // Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(twin.outputs[o]), std::bit_cast<std::uint64_t>(source.outputs[o]))
          << "output " << o << " sample " << i;
    }
  }
}

// A silenced voice's generator renders what a new one renders, in both
// precisions: idle at the initial value until its gate rises.
TEST(WideFunctionGenerator, SilenceRestoresTheNewNode) {
  const NodeKind kind = NodeKind::function_generator(2, FunctionMode::Gated);
  // Sustain point 1 stops the generator after its first segment, 2 ms or 96 samples. The 150
  // renders below therefore end in the hold, with the gate high, a state clearly unlike that of a
  // new node.
  const Edits edits{{0, 0.25f}, {5, 1.0f}, {10, 2.0f}, {11, 1.0f}, {13, 3.0f}, {14, -1.0f}};
  {
    WideGenerator used(kind, edits, true);
    WideGenerator fresh(kind, edits, true);
    used.inputs[0] = 1.0;
    for (int i = 0; i < 150; ++i) used.render();
    ASSERT_EQ(used.outputs[4], 1.0) << "held at the sustain point";
    silence_node(used.node, used.compiled);
    for (int i = 0; i < 300; ++i) {
      // Fifty samples with the gate low compare the idle output, then the rise at 50 compares a
      // full start. Since the used node last saw a high gate, the rise also shows that silencing
      // leaves no old gate level that would hide the edge.
      used.inputs[0] = fresh.inputs[0] = i >= 50 ? 1.0 : 0.0;
      used.render();
      fresh.render();
      for (std::size_t o = 0; o < kFunctionGeneratorOutputs; ++o) {
        ASSERT_EQ(used.outputs[o], fresh.outputs[o]) << "wide output " << o << " sample " << i;
      }
    }
  }
  {
    // The same sequence for the binary32 node, which keeps its own state type and so needs its own
    // check of silence_node.
    NarrowGenerator used(kind, edits);
    NarrowGenerator fresh(kind, edits);
    used.inputs[0] = 1.0f;
    for (int i = 0; i < 150; ++i) used.render();
    ASSERT_EQ(used.outputs[4], 1.0f) << "held at the sustain point";
    silence_node(used.node, used.compiled);
    for (int i = 0; i < 300; ++i) {
      used.inputs[0] = fresh.inputs[0] = i >= 50 ? 1.0f : 0.0f;
      used.render();
      fresh.render();
      for (std::size_t o = 0; o < kFunctionGeneratorOutputs; ++o) {
        ASSERT_EQ(used.outputs[o], fresh.outputs[o]) << "narrow output " << o << " sample " << i;
      }
    }
  }
}

TEST(WideFunctionGenerator, NoteStartWithoutAGateRuns) {
  WideGenerator wide(NodeKind::function_generator(1, FunctionMode::OneShot), {{10, 10.0f}, {11, 1.0f}}, true);
  // The note start has to come before the first render, because the gate input stays at 0
  // throughout and nothing else would start the generator.
  start_node_note(wide.node, wide.compiled);
  for (int i = 0; i < 240; ++i) wide.render();
  // The segment takes 10 ms, or 480 samples, so 240 renders of a linear ramp from 0 to 1 end at
  // one half.
  EXPECT_NEAR(wide.outputs[1], 0.5, 1e-9);
  EXPECT_EQ(wide.outputs[3], 1.0);
}

TEST(WideFunctionGenerator, RendersNotesAndCheckpointsWithoutAllocating) {
  // With 64 segments the node has 10 + 3 * 64 = 202 controls, so the copy and the reset handle far
  // more segment data than in the tests above.
  const NodeKind kind = NodeKind::function_generator(64, FunctionMode::Gated);
  for (bool wide_controls : {true, false}) {
    WideGenerator wide(kind, {{2, 2.0f}, {10, 1.0f}, {11, 1.0f}}, wide_controls);
    WideGenerator twin(kind, {{2, 2.0f}, {10, 1.0f}, {11, 1.0f}}, wide_controls);
    // Opened once both generators exist, because their construction allocates. The note start, the
    // renders, the copy, the silence reset and the render after it all fall inside the count.
    test::AllocationScope scope;
    start_node_note(wide.node, wide.compiled);
    wide.inputs[0] = 1.0;
    for (int i = 0; i < 256; ++i) wide.render();
    copy_node_runtime(twin.node, wide.node);
    silence_node(wide.node, wide.compiled);
    wide.render();
    EXPECT_EQ(scope.allocations(), 0u) << "wide controls " << wide_controls;
  }
}

struct WideSpecCase {
  std::string name;
  double time_multiplier;
  double expected;
};

class WideSpecMultiplier : public ::testing::TestWithParam<WideSpecCase> {};

TEST_P(WideSpecMultiplier, SanitisesLikeTheBinary32Engine) {
  FunctionSpec64 raw;
  raw.time_multiplier = GetParam().time_multiplier;
  // The 4 is the segment count, which has no bearing on the time multiplier checked here.
  EXPECT_EQ(sanitize_function_spec(raw, 4).time_multiplier, GetParam().expected);
}

// The floor is the binary32 value nearest 0.001 written out in binary64, so both engines run
// equally fast at the limit. Values that are not finite become 1 and not the nearest bound:
// infinity gives 1, while the finite 5000 gives 1000.
INSTANTIATE_TEST_SUITE_P(
    Multipliers, WideSpecMultiplier,
    ::testing::Values(WideSpecCase{"zero_takes_the_binary32_floor", 0.0, 0.0010000000474974513},
                      WideSpecCase{"below_the_floor", 0.0005, 0.0010000000474974513},
                      WideSpecCase{"nan_runs_at_one", std::nan(""), 1.0},
                      WideSpecCase{"infinity_runs_at_one", INFINITY, 1.0},
                      WideSpecCase{"above_the_ceiling", 5000.0, 1000.0},
                      WideSpecCase{"inside_kept_exactly", 0.1, 0.1}),
    [](const auto& info) { return info.param.name; });

TEST(WideFunctionGenerator, ReadsSettingsFromBinary64Controls) {
  // Ten head controls and one segment, so the segment's three values sit at 10, 11 and 12.
  std::vector<double> c(kFunctionGeneratorHeadControls + 3, 0.0);
  c[0] = 0.1;
  c[1] = 2.0;
  c[2] = 7.0;  // any mode above 1 loops always
  // Loop indices are turned into whole numbers on reading: 300 is limited to 255, and 1.9 is cut
  // to 1, not rounded to 2.
  c[3] = 300.0;
  c[4] = 1.9;
  c[5] = 0.0;
  c[6] = 2.0;
  c[7] = 0.5;
  c[10] = 12.5;
  c[11] = -0.1;
  c[12] = 3.0;
  // The second argument is added to the time scale, giving 2.0 + 0.25 = 2.25. Reading does not yet
  // limit anything to the number of segments; that happens in sanitize_function_spec.
  const FunctionSpec64 spec = read_function_spec_wide(c, 0.25);
  EXPECT_EQ(spec.initial_value, 0.1) << "binary64 controls stay exact";
  EXPECT_EQ(spec.time_multiplier, 2.25);
  EXPECT_EQ(spec.loop_mode, 2);
  EXPECT_EQ(spec.loop_first, 255);
  EXPECT_EQ(spec.loop_last, 1);
  EXPECT_FALSE(spec.hold_enabled) << "sustain point 0 disables the hold";
  EXPECT_EQ(spec.release_segment, 2);
  EXPECT_TRUE(spec.restart_at_initial);
  EXPECT_EQ(read_function_segment_wide(c, 0), (FunctionSegment64{12.5, -0.1, 3.0}));
  const FunctionSpec64 clean = sanitize_function_spec(spec, 1);
  EXPECT_EQ(clean.loop_first, 0) << "limited to the last segment";
  EXPECT_EQ(clean.loop_last, 0);
  // The release segment is limited to the segment count and not to the last index, so with one
  // segment it may be 1, one past the end, whereas the loop bounds drop to 0.
  EXPECT_EQ(clean.release_segment, 1);
  // The sustain point counts from one, so 2 is the last valid value for two segments and 3 is
  // already outside.
  c[5] = 2.0;
  EXPECT_TRUE(sanitize_function_spec(read_function_spec_wide(c, 0.0), 2).hold_enabled);
  c[5] = 3.0;
  EXPECT_FALSE(sanitize_function_spec(read_function_spec_wide(c, 0.0), 2).hold_enabled)
      << "a sustain point past the last segment is disabled";
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

TEST(MsegSegmentPlan, ReadsASegmentAtItsStoredWidth) {
  // Three segments: 10 head controls, then time, target, curvature each.
  std::vector<double> wide(19, 0.0);
  // Segment 1 begins three values after segment 0, at index 13. A wrong stride would read one of
  // the zeros instead.
  wide[10 + 3] = 0.1;
  wide[11 + 3] = -0.3;
  wide[12 + 3] = 2.5;
  const StoredValueList binary64{wide};
  const FunctionSegment64 segment = read_mseg_segment_wide(binary64, 1);
  EXPECT_EQ(segment.duration_ms, 0.1);
  EXPECT_EQ(segment.target, -0.3);
  EXPECT_EQ(segment.curvature, 2.5);
  std::vector<float> narrow(19, 0.0f);
  narrow[10 + 6] = 0.1f;
  const StoredValueList binary32{narrow};
  // A binary32 0.1 widened to binary64 keeps its rounding error, so the result is the widened
  // value and not the binary64 0.1.
  EXPECT_EQ(read_mseg_segment_wide(binary32, 2).duration_ms, 0.10000000149011612);
}

// The binary64 node takes its segments from the authored controls, not from
// their binary32 copies: values no binary32 holds survive construction.
TEST(MsegSegmentPlan, TheBinary64NodeIsBuiltFromTheAuthoredValues) {
  const NodeKind kind = NodeKind::function_generator(3, FunctionMode::OneShot);
  std::vector<double> authored;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) authored.push_back(d.default_value);
  // The indices below assume 10 head controls and three segments of three values, so the test
  // stops here if the catalogue's layout has another size.
  ASSERT_EQ(authored.size(), 19u);
  authored[0] = 0.1;  // initial value
  authored[10] = 0.1 + 1e-12;
  authored[11] = -1.0 / 3.0;
  authored[12] = 2.5;
  authored[13] = std::nan("");
  authored[16] = 60000.5;
  // The node receives both lists: the exact values through `compiled` and these rounded copies as
  // its controls. The 1e-12 added to the first duration is lost here, so a segment built from this
  // list would fail the comparison below.
  std::vector<float> narrowed(authored.begin(), authored.end());
  CompiledNode compiled;
  compiled.kind = kind;
  compiled.laws = binary64_function();
  compiled.controls.values = authored;
  compiled.ports.resize(kFunctionGeneratorInputs);
  // The segments and the initial value must come out exact even when the node stores its controls
  // in binary32.
  for (const bool wide_controls : {true, false}) {
    const NodeRuntime node =
        construct_wide_node_state(compiled, narrowed, ControlStorageShape{wide_controls, 0, 0}, 1, 48000.0f);
    ASSERT_EQ(node.step, NodeStepKind::NativeFunctionGenerator);
    // Reads the state before any render, so the checks see just what construction stored. The NaN
    // and the excessive duration have already been replaced at that point.
    const FunctionState64& state = *std::get<Boxed<FunctionState64>>(node.state);
    EXPECT_EQ(state.segments[0], (FunctionSegment64{0.1 + 1e-12, -1.0 / 3.0, 2.5})) << wide_controls;
    EXPECT_EQ(state.spec.initial_value, 0.1) << wide_controls;
    EXPECT_EQ(state.segments[1].duration_ms, 100.0) << "a NaN time stores 100 ms";
    EXPECT_EQ(state.segments[2].duration_ms, 60000.0) << "clamped to 60000 ms";
  }
}

}  // namespace
}  // namespace velloran::synth
