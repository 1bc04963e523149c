// The additive, spectral morph, noise, contour and function generator nodes
// through the binary32 dispatcher: construction from a compiled node,
// rendering, checkpoint twins and the function generator's control reading.

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "support/spectra.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using velloran::test::two_frame_spectrum;

// Builds single nodes the way the binary32 dispatcher expects them and checks what they render.
// BuiltNode turns a node kind and a few control edits into a compiled node, constructs its runtime
// state, and owns the input and output buffers; tests set inputs and then call render once per
// sample. A parameterised suite puts several kinds through the same checks for finite output,
// allocation and state copying, and the tests after it look at function generator, noise and
// contour behaviour. Runtime state carries over between renders, so sample positions are counted
// from construction unless a test starts a note.
struct BuiltNode {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> outputs;
  VoicePerformanceContext signals;

  // Starts from the catalogue's default for every parameter and then overwrites the listed (index,
  // value) pairs, so a test names only the controls it cares about. The indices are not range
  // checked. The identity matters to the noise kinds, whose white sequence depends on it.
  BuiltNode(NodeKind kind, std::vector<std::pair<std::size_t, float>> edits, std::uint32_t identity = 7) {
    compiled.kind = kind;
    compiled.identity = identity;
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
    for (auto [i, v] : edits) controls[i] = v;
    compiled.controls.values = controls;
    std::shared_ptr<const PreparedSpectrum> spectrum;
    // Only the spectral morph gets a spectrum; the pointer stays null for the other kinds.
    if (kind.code() == NodeKindCode::SpectralMorph) spectrum = two_frame_spectrum();
    // The step kind is dereferenced without a check, so a kind used here must have a binary32
    // step.
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, *binary32_step_kind(compiled),
                                spectrum);
    // The buffers take their sizes from the constructed node and are allocated here, which keeps
    // render free of allocation.
    inputs.assign(node.input_count, 0.0f);
    outputs.assign(node.output_count, 0.0f);
  }

  // The returned reference points at this node's own buffer and the next render overwrites it. A
  // caller that needs an older frame must copy it.
  const std::vector<float>& render() {
    render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs);
    return outputs;
  }
};

struct KindCase {
  std::string name;
  NodeKind kind;
  NodeStepKind step;
  std::vector<std::pair<std::size_t, float>> edits;
  // Input values set before rendering (gates high, a pitch).
  std::vector<std::pair<std::size_t, float>> inputs;
};

// Lets GoogleTest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << c.name; }

class BuiltNodeKinds : public ::testing::TestWithParam<KindCase> {
 protected:
  // Returns a new node on each call, so two calls give independent nodes with equal controls,
  // inputs and identity. The twin test depends on that.
  BuiltNode make() const {
    BuiltNode n(GetParam().kind, GetParam().edits);
    for (auto [i, v] : GetParam().inputs) n.inputs[i] = v;
    return n;
  }
};

TEST_P(BuiltNodeKinds, BindsItsStepKindAndRendersFiniteSound) {
  BuiltNode n = make();
  EXPECT_EQ(n.node.step, GetParam().step);
  // A node that stays silent would pass the finite check, so at least one output must also leave
  // 0.
  bool moved = false;
  for (int i = 0; i < 2000; ++i) {
    for (float v : n.render()) {
      ASSERT_TRUE(std::isfinite(v));
      moved = moved || v != 0.0f;
    }
  }
  EXPECT_TRUE(moved) << "the node never left 0";
}

TEST_P(BuiltNodeKinds, RendersWithoutAllocating) {
  BuiltNode n = make();
  // Construction allocates, so the scope opens only once the node exists.
  test::AllocationScope scope;
  for (int i = 0; i < 500; ++i) n.render();
  EXPECT_EQ(scope.allocations(), 0u);
}

// A twin built from the same compiled node takes the state mid-run, without
// allocating, and then renders the same samples bit for bit. Both copies
// (the checkpoint step and the runtime's own) are held to this.
TEST_P(BuiltNodeKinds, TwinCopyRendersTheSameSamples) {
  for (const bool checkpoint : {true, false}) {
    BuiltNode source = make();
    BuiltNode twin = make();
    // 700 samples leave the function generator inside its second segment: the first takes 10 ms =
    // 480 samples and the next 20 ms = 960, ending at 1440. The copy must therefore carry a
    // part-way position, and the 1500 samples that follow cross that segment's end.
    for (int i = 0; i < 700; ++i) source.render();
    {
      // The inner block limits the count to the copy itself, since the comparison below allocates
      // when it copies a frame.
      test::AllocationScope scope;
      if (checkpoint) {
        copy_node_checkpoint_state(twin.node, source.node);
      } else {
        copy_node_runtime(twin.node, source.node);
      }
      EXPECT_EQ(scope.allocations(), 0u) << (checkpoint ? "checkpoint copy" : "runtime copy");
    }
    for (int i = 0; i < 1500; ++i) {
      const std::vector<float> a = source.render();
      const std::vector<float>& b = twin.render();
      for (std::size_t k = 0; k < a.size(); ++k) {
        // Comparing bit patterns also tells 0 from -0, which a float comparison would treat as
        // equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[k]), std::bit_cast<std::uint32_t>(b[k]))
            << "sample " << i << " output " << k << (checkpoint ? " checkpoint copy" : " runtime copy");
      }
    }
  }
}

// Function generator: one segment of 10 ms to 1, then a second one back to
// 0 (so the twin test sees a shape, not a constant).
const std::vector<std::pair<std::size_t, float>> kFunctionEdits = {{10, 10.0f}, {11, 1.0f}, {13, 20.0f}, {14, 0.0f},
                                                                   {2, 2.0f}};

// Control indices follow each kind's layout. In the additive case, 7 + 14 + 3 skips the shared
// controls and partial 0's row to reach partial 1's envelope amount. Function generator segments
// begin at control 10 and take three controls each, with time first and target second, so the
// second segment uses 13 and 14.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BuiltNodeKinds,
    ::testing::Values(
        // An envelope amount on partial 1 makes the partial contours matter.
        KindCase{"additive", NodeKind::additive(3), NodeStepKind::Additive, {{7 + 14 + 3, 1.0f}}, {{0, 220.0f}, {4, 1.0f}}},
        KindCase{"spectral_morph", NodeKind::spectral_morph(2, 1, SpectralInterpolation::Polar),
                 NodeStepKind::SpectralMorph, {{11 + 3, 1.0f}}, {{0, 330.0f}, {4, 1.0f}, {5, 0.5f}}},
        KindCase{"spectral_morph_cartesian", NodeKind::spectral_morph(2, 1, SpectralInterpolation::Cartesian),
                 NodeStepKind::SpectralMorph, {}, {{0, 330.0f}, {4, 1.0f}, {5, 0.25f}}},
        KindCase{"colored_noise", NodeKind::colored_noise(32), NodeStepKind::ColoredNoise, {}, {{5, 1.0f}}},
        KindCase{"physical_noise", NodeKind::physical_noise(8), NodeStepKind::ColoredNoise, {}, {{5, 1.0f}}},
        KindCase{"contour_envelope", NodeKind::unit(NodeKindCode::ContourEnvelope), NodeStepKind::ContourEnvelope,
                 {{1, 3.0f}}, {{0, 1.0f}}},
        KindCase{"function_generator_looping", NodeKind::function_generator(2, FunctionMode::OneShot),
                 NodeStepKind::FunctionGenerator, kFunctionEdits, {{0, 1.0f}}},
        KindCase{"function_generator_gated", NodeKind::function_generator(64, FunctionMode::Gated),
                 NodeStepKind::FunctionGenerator, kFunctionEdits, {{0, 1.0f}}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// The nine outputs of a function generator rendering one segment.
struct FunctionOutputs {
  float value, raw, phase, segment, active, segment_end, cycle, complete, blocked_loop;
};

// Aggregate initialisation ties output index to field order, so reordering the fields of
// FunctionOutputs would silently mislabel the outputs.
FunctionOutputs read_outputs(const std::vector<float>& o) {
  return {o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8]};
}

TEST(FunctionGeneratorNode, OneSegmentLandsOnItsTargetAtSample480) {
  // Gain 2 and offset 0.5 act on `value` only.
  BuiltNode n(NodeKind::function_generator(1, FunctionMode::OneShot), {{10, 10.0f}, {11, 1.0f}, {8, 2.0f}, {9, 0.5f}});
  n.inputs[1] = 1.0f;  // trigger
  // 10 ms at 48 kHz is 480 samples. The loop renders samples 1 to 479, and the render after it is
  // the landing sample.
  for (int i = 1; i < 480; ++i) {
    const FunctionOutputs o = read_outputs(n.render());
    ASSERT_LT(o.raw, 1.0f) << "sample " << i;
    ASSERT_EQ(o.segment, 1.0f) << "sample " << i;
    ASSERT_EQ(o.complete, 0.0f) << "sample " << i;
    // Scaled from the binary64 engine value, so within one rounding of raw.
    ASSERT_NEAR(o.value, o.raw * 2.0f + 0.5f, 1e-6f) << "sample " << i;
  }
  // On sample 480 the raw value is exactly 1, so value is 1 * 2 + 0.5 = 2.5. The segment output
  // returns to 0 in the same sample that raises the segment end and complete outputs.
  const FunctionOutputs end = read_outputs(n.render());
  EXPECT_EQ(end.raw, 1.0f);
  EXPECT_EQ(end.value, 2.5f);
  EXPECT_EQ(end.complete, 1.0f);
  EXPECT_EQ(end.segment_end, 1.0f);
  EXPECT_EQ(end.segment, 0.0f);
  EXPECT_EQ(end.phase, 1.0f);
  // The endpoint is kept.
  EXPECT_EQ(read_outputs(n.render()).raw, 1.0f);
}

TEST(FunctionGeneratorNode, TimeScaleOffsetInputStretchesTheSegment) {
  BuiltNode n(NodeKind::function_generator(1, FunctionMode::OneShot), {{10, 10.0f}, {11, 1.0f}});
  n.inputs[1] = 1.0f;
  n.inputs[4] = 1.0f;  // multiplier 1 + 1
  int reached = 0;
  // The limit of 2000 ends the search if the function never completes, which leaves reached at 0
  // and fails the check. With the multiplier at 2, the 480-sample segment takes 960.
  for (int i = 1; i <= 2000 && reached == 0; ++i) {
    if (n.render()[7] == 1.0f) reached = i;
  }
  EXPECT_EQ(reached, 960);
}

TEST(FunctionGeneratorNode, ZeroTimeLoopReportsBlockedWithinTheFirstSample) {
  // Loop control 7.3 reads as "always"; both segments take 0 ms.
  BuiltNode n(NodeKind::function_generator(2, FunctionMode::OneShot),
              {{2, 7.3f}, {3, 0.0f}, {4, 1.0f}, {10, 0.0f}, {11, 1.0f}, {13, 0.0f}, {14, -1.0f}});
  n.inputs[1] = 1.0f;
  const FunctionOutputs o = read_outputs(n.render());
  EXPECT_EQ(o.blocked_loop, 1.0f);
  EXPECT_EQ(o.active, 1.0f);
}

TEST(FunctionGeneratorNode, HoldControlStopsAtTheChosenSegmentWhileTheGateIsHigh) {
  // Three 1 ms segments to 0.3, 0.6, 0.9; "Hold after segment" 2 holds at 0.6.
  BuiltNode n(NodeKind::function_generator(3, FunctionMode::Gated),
              {{5, 2.0f}, {10, 1.0f}, {11, 0.3f}, {13, 1.0f}, {14, 0.6f}, {16, 1.0f}, {17, 0.9f}});
  n.inputs[0] = 1.0f;
  for (int i = 0; i < 1000; ++i) n.render();
  FunctionOutputs o = read_outputs(n.render());
  EXPECT_FLOAT_EQ(o.raw, 0.6f);
  EXPECT_EQ(o.active, 1.0f);
  EXPECT_EQ(o.phase, 1.0f);
  // The gate falls: the function moves on past the hold and completes.
  n.inputs[0] = 0.0f;
  // Only one 48-sample segment remains after the hold, so the last of these frames comes long
  // after the end. It shows that complete stays at 1 and the final target is kept.
  for (int i = 0; i < 1000; ++i) o = read_outputs(n.render());
  EXPECT_EQ(o.complete, 1.0f);
  EXPECT_FLOAT_EQ(o.raw, 0.9f);
}

// Checks the conversion from float controls to a FunctionSpec. In the first row the time
// multiplier is 2.5 plus the 0.5 argument = 3, loop mode 7.3 is limited to 2, index 900 to 255,
// and 4.99 truncates to 4. Hold control 3 becomes zero-based segment 2. The restart flag turns on
// at 0.5, so 0.4 reads as false and 0.5 as true.
TEST(FunctionGeneratorNode, ControlsReadLikeTheEngineSettings) {
  struct Row {
    const char* name;
    std::vector<float> head;  // controls 0..7
    FunctionSpec expected;
  };
  FunctionSpec looping;
  looping.initial_value = 0.25f;
  looping.time_multiplier = 3.0f;
  looping.loop_mode = 2;
  looping.loop_first = 1;
  looping.loop_last = 255;
  looping.hold_enabled = true;
  looping.hold_segment = 2;
  looping.release_segment = 4;
  looping.restart_at_initial = false;
  FunctionSpec fallback;  // NaN and negative indices read as 0, no hold
  fallback.time_multiplier = 1.5f;
  fallback.loop_mode = 0;
  fallback.restart_at_initial = true;
  const Row rows[] = {
      {"clamped and truncated", {0.25f, 2.5f, 7.3f, 1.9f, 900.0f, 3.0f, 4.99f, 0.4f}, looping},
      {"non-finite and negative", {0.0f, 1.0f, NAN, -3.0f, NAN, 0.0f, -1.0f, 0.5f}, fallback},
  };
  for (const Row& r : rows) {
    std::vector<float> c = r.head;
    // Pads the eight listed controls with zeros up to the head size that the reader is given.
    c.resize(kFunctionGeneratorHeadControls, 0.0f);
    const FunctionSpec got = read_function_spec(c, 0.5f);
    EXPECT_EQ(got.initial_value, r.expected.initial_value) << r.name;
    EXPECT_EQ(got.time_multiplier, r.expected.time_multiplier) << r.name;
    EXPECT_EQ(got.loop_mode, r.expected.loop_mode) << r.name;
    EXPECT_EQ(got.loop_first, r.expected.loop_first) << r.name;
    EXPECT_EQ(got.loop_last, r.expected.loop_last) << r.name;
    EXPECT_EQ(got.hold_enabled, r.expected.hold_enabled) << r.name;
    // The held segment has no meaning while hold is off, so it is compared only when hold is on.
    if (got.hold_enabled) {
      EXPECT_EQ(got.hold_segment, r.expected.hold_segment) << r.name;
    }
    EXPECT_EQ(got.release_segment, r.expected.release_segment) << r.name;
    EXPECT_EQ(got.restart_at_initial, r.expected.restart_at_initial) << r.name;
  }
}

TEST(FunctionGeneratorNode, NoteStartRunsWithoutAGate) {
  BuiltNode n(NodeKind::function_generator(1, FunctionMode::OneShot), {{10, 10.0f}, {11, 1.0f}});
  EXPECT_EQ(n.render()[4], 0.0f);  // idle: nothing starts it
  // Starts the function directly on the node's state, with gate and trigger left at 0. The first
  // render above shows that it would otherwise stay idle.
  start_function_generator_note(*std::get<Boxed<FunctionState>>(n.node.state), n.node.controls.controls);
  const FunctionOutputs o = read_outputs(n.render());
  EXPECT_EQ(o.active, 1.0f);
  EXPECT_GT(o.raw, 0.0f);
}

TEST(BuiltNoiseNodes, BothDesignsDrawTheSameWhiteFromTheNodeIdentity) {
  BuiltNode colored(NodeKind::colored_noise(16), {}, 42);
  BuiltNode physical(NodeKind::physical_noise(16), {}, 42);
  BuiltNode other(NodeKind::colored_noise(16), {}, 43);
  bool shaped_differs = false;
  bool identity_differs = false;
  for (int i = 0; i < 64; ++i) {
    const std::vector<float> a = colored.render();
    const std::vector<float> b = physical.render();
    const std::vector<float> c = other.render();
    // Output 2 is the white draw and output 1 the shaped noise. White must match across the two
    // designs at identity 42, while the shaped signals must differ somewhere. Identity 43 changes
    // the white itself.
    ASSERT_EQ(a[2], b[2]) << "white at sample " << i;
    shaped_differs = shaped_differs || a[1] != b[1];
    identity_differs = identity_differs || a[2] != c[2];
  }
  EXPECT_TRUE(shaped_differs);
  EXPECT_TRUE(identity_differs);
}

TEST(BuiltContourNode, AttackOf10MsReachesOneAtSample480) {
  // The 5 ms hold lasts 240 samples, so the sample after the attack's end is still at full level.
  // Without it, the second check for 2 could already meet a falling envelope.
  BuiltNode n(NodeKind::unit(NodeKindCode::ContourEnvelope), {{1, 10.0f}, {2, 5.0f}, {10, 2.0f}});
  n.inputs[0] = 1.0f;
  for (int i = 1; i < 480; ++i) ASSERT_LT(n.render()[0], 2.0f) << "sample " << i;
  EXPECT_EQ(n.render()[0], 2.0f);  // "Contour level" 2 doubles the level 1
  EXPECT_EQ(n.render()[0], 2.0f);  // hold
}

}  // namespace
}  // namespace velloran::synth
