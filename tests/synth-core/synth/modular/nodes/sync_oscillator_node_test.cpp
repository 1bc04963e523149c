/*
 * Tests the sync oscillator from the bottom up: wave shapes at a point, weighted integrals over
 * the segments of one sample interval, the kernel that joins two neighbouring intervals, and then
 * the complete node. Segment records built by hand drive the integral and kernel tests, while
 * SyncNode renders frame by frame through the same runtime call the node uses. Later tests copy
 * state between twins and compare integrals kept from the last sample with ones taken afresh.
 * Those comparisons are made on bit patterns, so both sides must receive the same inputs in the
 * same order.
 */
#include "synth-core/synth/modular/nodes/sync_oscillator_node.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "synth-core/synth/modular/nodes/multi_wave_node.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- point evaluation -------------------------------------------------------

struct PointCase {
  std::string name;
  std::uint32_t shape;
  // Pulse width first, then the offset added to the phase before it is wrapped.
  WaveShaping w;
  // The last two numbers are phases. The third is read only when the flag is set and the elapsed
  // time is 0; otherwise the fourth is read. With {true, 0, 0.75, 0.25} the saw gives 2 * 0.75 - 1
  // = 0.5, and with elapsed time 1 it gives -0.5.
  WavePointPhases phases;
  double expected;
};

class WavePointTest : public ::testing::TestWithParam<PointCase> {};

TEST_P(WavePointTest, ValueAtTheWrappedPhase) {
  const PointCase& c = GetParam();
  EXPECT_DOUBLE_EQ(evaluate_wave_point(c.shape, c.w, c.phases), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WavePointTest,
    ::testing::Values(PointCase{"PulseHighBeforeWidth", 2, {0.5, 0.0}, {false, 0.0, 0.0, 0.25}, 1.0},
                      PointCase{"PulseLowAtWidth", 2, {0.5, 0.0}, {false, 0.0, 0.0, 0.5}, -1.0},
                      PointCase{"OffsetOneWrapsToZero", 1, {0.5, 1.0}, {false, 0.0, 0.0, 0.0}, -1.0},
                      PointCase{"NaNPhaseReadsPhaseZero", 3, {0.5, 0.0}, {false, 0.0, 0.0, kNaN}, -1.0},
                      PointCase{"NegativePhaseWraps", 1, {0.5, 0.0}, {false, 0.0, 0.0, -0.25}, 0.5},
                      PointCase{"SineQuarter", 0, {0.5, 0.0}, {false, 0.0, 0.0, 0.25}, 1.0},
                      PointCase{"TrianglePeak", 3, {0.5, 0.25}, {false, 0.0, 0.0, 0.25}, 1.0},
                      PointCase{"StartFlagReadsFirstWord", 1, {0.5, 0.0}, {true, 0.0, 0.75, 0.25}, 0.5},
                      PointCase{"ElapsedTimeReadsSecondWord", 1, {0.5, 0.0}, {true, 1.0, 0.75, 0.25}, -0.5},
                      PointCase{"OnlyTheLowByteCounts", 0x0302, {0.5, 0.0}, {false, 0.0, 0.0, 0.25}, 1.0}),
    [](const auto& info) { return info.param.name; });

TEST(FourWaveHelpers, EachByteSelectsItsShape) {
  // The lowest byte fills slot 0, so this value puts shape j in slot j. At phase 0.125 the saw is
  // 2 * 0.125 - 1 = -0.75 and the triangle 4 * 0.125 - 1 = -0.5.
  const std::uint32_t packed = 0x03020100u;  // sine, saw, pulse, triangle
  const auto v = evaluate_four_wave_points(packed, {0.5, 0.0}, {false, 0.0, 0.0, 0.125});
  EXPECT_DOUBLE_EQ(v[0], std::sin(6.283185307179586 * 0.125));
  EXPECT_DOUBLE_EQ(v[1], -0.75);
  EXPECT_DOUBLE_EQ(v[2], 1.0);
  EXPECT_DOUBLE_EQ(v[3], -0.5);
}

// ---- kernel average ----------------------------------------------------------

SyncSegmentRecord record(std::initializer_list<SyncSegment> segments, double width = 0.5, double offset = 0.0) {
  SyncSegmentRecord r;
  // A default record stands for a point with no segments, which some kernel tests pass as the
  // previous interval. Clearing the flag makes the segments count.
  r.point = false;
  r.pulse_width = width;
  r.phase_offset = offset;
  for (const SyncSegment& s : segments) r.segments[r.count++] = s;
  // The phase at the start of the interval is that of the first segment, so the segments have to
  // be listed in time order.
  r.current_phase = r.segments[0].phase;
  return r;
}

// Midpoint sum over a fine grid: independent of the breakpoint analysis.
double brute_force(std::uint32_t shape, const SyncSegmentRecord& r, double width, double offset, double c, double d) {
  // With a jump of height 2, a cell of the grid is wrong over at most half its width, an error of
  // 2 * 0.5 / 200000 = 5e-6. The tests allow 2e-5, which leaves room for such a jump.
  constexpr int kSteps = 200000;
  double sum = 0.0;
  for (int i = 0; i < kSteps; ++i) {
    const double v = (i + 0.5) / kSteps;
    for (std::size_t k = 0; k < r.count; ++k) {
      const SyncSegment& s = r.segments[k];
      // Segments are half open, so a time on the border between two of them is counted once, in
      // the later one.
      if (v < s.start || v >= s.end) continue;
      // The rate is phase per whole sample interval, and time runs from the segment's own start. A
      // segment from 0.4 at phase 0 and rate 0.3 is at phase 0.03 when v = 0.5.
      const double u = wrap_unit_phase(s.phase + offset + (v - s.start) * s.rate);
      // The weight uses v, the time in the whole interval, not the time since the segment began.
      sum += (c + d * v) * evaluate_wave_shape(shape, u, width);
    }
  }
  return sum / kSteps;
}

struct SegmentCase {
  std::string name;
  std::uint32_t shape;
  SyncSegmentRecord r;
  // Width and offset are passed on their own to both sums, and brute_force ignores the copies
  // inside the record. SawReadOffset relies on this: its record has offset 0 while the case passes
  // 0.4.
  double width;
  double offset;
};

class WaveSegmentTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(WaveSegmentTest, MatchesAFineMidpointSumForBothWeights) {
  const SegmentCase& c = GetParam();
  // The weights v and 1 - v are the rising and falling halves of the triangular kernel: the
  // previous interval takes the first and the current interval the second.
  for (const auto& [w0, slope] : {std::pair{0.0, 1.0}, std::pair{1.0, -1.0}}) {
    EXPECT_NEAR(integrate_wave_segments(c.shape, c.r, c.width, c.offset, w0, slope),
                brute_force(c.shape, c.r, c.width, c.offset, w0, slope), 2e-5)
        << "weight " << w0 << " + " << slope << " v";
  }
}

// Each case puts a corner, a jump or a change of segment inside the interval. SawWrapsInside
// reaches phase 1 at v = (1 - 0.8) / 0.5 = 0.4, TrianglePeakInside reaches 0.5 at v = 0.5, and
// SawReadOffset starts at 0.5 + 0.4 = 0.9 and wraps at v = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Pieces, WaveSegmentTest,
    ::testing::Values(
        SegmentCase{"SawWrapsInside", 1, record({{0.0, 1.0, 0.8, 0.5}}), 0.5, 0.0},
        SegmentCase{"SawHardSync", 1, record({{0.0, 0.4, 0.6, 0.3}, {0.4, 1.0, 0.0, 0.3}}), 0.5, 0.0},
        SegmentCase{"PulseEdgeInside", 2, record({{0.0, 1.0, 0.1, 0.35}}, 0.3), 0.3, 0.0},
        SegmentCase{"TrianglePeakInside", 3, record({{0.0, 1.0, 0.3, 0.4}}), 0.5, 0.0},
        SegmentCase{"TriangleReversed", 3, record({{0.0, 0.5, 0.2, 0.2}, {0.5, 1.0, 0.3, -0.2}}), 0.5, 0.0},
        SegmentCase{"SineSoftSync", 0, record({{0.0, 0.7, 0.1, 0.2}, {0.7, 1.0, 0.9, 0.2}}), 0.5, 0.0},
        SegmentCase{"SawReadOffset", 1, record({{0.0, 1.0, 0.5, 0.2}}), 0.5, 0.4}),
    [](const auto& info) { return info.param.name; });

// The four kernels of a blend share a segment's one piece when no shape's
// crossing lies inside it, and walk each shape's pieces otherwise: each
// shape's output and kept rising integral are those of its own walk, bit
// for bit, on either side of that test.
struct HeldFourCase {
  std::string name;
  SyncSegmentRecord current;
};

class HeldFourKernels : public ::testing::TestWithParam<HeldFourCase> {};

TEST_P(HeldFourKernels, MatchEachShapeWalkedAlone) {
  const SyncSegmentRecord& current = GetParam().current;
  const WaveShaping w{current.pulse_width, current.phase_offset};
  // Width and offset differ from those of the current records, so the previous interval must be
  // integrated with its own shaping and not with the new one.
  const SyncSegmentRecord previous = record({{0.0, 1.0, 0.45, 0.01}}, 0.4, 0.1);
  SyncKernelLaw kernel;
  kernel.previous = previous;
  for (std::uint32_t j = 0; j < 4; ++j) {
    // Seeds the state a rendered sample would have left behind: the previous record together with
    // its rising integral for each shape. The held evaluation depends on the two belonging to the
    // same interval.
    kernel.rising[j] = integrate_wave_segments(j, previous, previous.pulse_width, previous.phase_offset, 0.0, 1.0);
  }
  const std::array<double, 4> want = evaluate_four_wave_kernels(0x03020100u, previous, w, current);
  const std::array<double, 4> got = evaluate_four_held_wave_kernels(0x03020100u, kernel, w, current);
  for (std::uint32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[j]), std::bit_cast<std::uint64_t>(want[j])) << "shape " << j;
    // The call has replaced the kept integrals by those of the current interval, ready for the
    // next sample, so they are compared with the current record and not with the seeded one.
    const double rising = integrate_wave_segments(j, current, w.pulse_width, w.phase_offset, 0.0, 1.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kernel.rising[j]), std::bit_cast<std::uint64_t>(rising)) << "shape " << j;
  }
}

// PulseEdgeJustInside ends at 0.3001, so the edge at 0.3 falls at about v = 0.995.
// BackwardFromZeroOnlyThePulseCrosses runs down from 1 to 0.5 and passes 0.7 at v = 0.6, touching
// the triangle's peak only at the end. OffsetWrapsTheStart begins at 0.5 + 0.7 = 1.2, which wraps
// to 0.2, and then crosses 0.3 and 0.5.
INSTANTIATE_TEST_SUITE_P(
    Crossings, HeldFourKernels,
    ::testing::Values(
        HeldFourCase{"NoneInside", record({{0.0, 1.0, 0.1, 0.01}}, 0.3)},
        HeldFourCase{"PulseEdgeJustInside", record({{0.0, 1.0, 0.28, 0.0201}}, 0.3)},
        HeldFourCase{"WrapExactlyAtTheEnd", record({{0.0, 1.0, 0.5, 0.5}}, 0.3)},
        HeldFourCase{"BackwardFromZeroOnlyThePulseCrosses", record({{0.0, 1.0, 0.0, -0.5}}, 0.7)},
        HeldFourCase{"BackwardTrianglePeak", record({{0.0, 1.0, 0.6, -0.2}}, 0.3)},
        // The nearest crossing's time rounds onto the start, the pulse edge
        // behind it lies inside.
        HeldFourCase{"NearestRoundsOntoTheStart", record({{0.9, 1.0, 0.5 - 0x1p-54, 4.0}}, 0.6)},
        HeldFourCase{"FirstSegmentWrapsSecondShared", record({{0.0, 0.5, 0.9, 0.3}, {0.5, 1.0, 0.1, 0.3}}, 0.3)},
        HeldFourCase{"StandingPhase", record({{0.0, 1.0, 0.3, 0.0}}, 0.3)},
        HeldFourCase{"OffsetWrapsTheStart", record({{0.0, 1.0, 0.5, 0.35}}, 0.3, 0.7)}),
    [](const auto& info) { return info.param.name; });

TEST(SyncWaveKernel, ConstantHighPulseAveragesToExactlyOne) {
  // Width 0.95 and a tiny rate: high over both intervals.
  const SyncSegmentRecord previous = record({{0.0, 1.0, 0.1, 1e-4}}, 0.95);
  const SyncSegmentRecord current = record({{0.0, 1.0, 0.1001, 1e-4}}, 0.95);
  EXPECT_EQ(evaluate_sync_wave_kernel(2, previous, {0.95, 0.0}, current), 1.0);
  // With a point as the previous interval, the missing half of the kernel is made up from the
  // wave's value, so the weights still sum to exactly 1.
  EXPECT_EQ(evaluate_sync_wave_kernel(2, SyncSegmentRecord{}, {0.95, 0.0}, current), 1.0);
}

TEST(SyncWaveKernel, AveragedRampIsItsValueAtTheBoundary) {
  // A triangular kernel reproduces a linear waveform at its centre.
  const SyncSegmentRecord previous = record({{0.0, 1.0, 0.10, 0.01}});
  // The previous interval ends at 0.10 + 0.01 = 0.11, where this one starts, so the ramp is
  // continuous across the boundary and the expected value is -0.78.
  const SyncSegmentRecord current = record({{0.0, 1.0, 0.11, 0.01}});
  EXPECT_NEAR(evaluate_sync_wave_kernel(1, previous, {0.5, 0.0}, current), 2.0 * 0.11 - 1.0, 1e-15);
}

TEST(SyncWaveKernel, PointPreviousTakesHalfTheValueAtTheCurrentPhase) {
  const SyncSegmentRecord current = record({{0.0, 1.0, 0.3, 0.0}});
  // Saw at rest at 0.3: 0.5 w + 0.5 w.
  EXPECT_NEAR(evaluate_sync_wave_kernel(1, SyncSegmentRecord{}, {0.5, 0.0}, current), -0.4, 1e-15);
}

// ---- the node ----------------------------------------------------------------

struct SyncNode {
  // A complete node with its own buffers. It is built through the compiled form, so the wiring of
  // the ports and the parameter defaults take effect as they do for a node in a patch.
  CompiledNode compiled;
  NodeRuntime node;
  // By index: 0 is the leading frequency, 4 the transpose of the following oscillator in
  // semitones, 8 the external sync, 9 its fraction within the sample, and 11 the reset.
  std::vector<float> inputs;
  // By index: 0 is the audio, 3 the following phase, 4 and 5 the leading cycle flag and its
  // fraction, 6 and 7 the sync flag and its fraction, and 8 the polarity.
  std::vector<float> outputs;
  VoicePerformanceContext signals;

  explicit SyncNode(bool external_wired = false, std::vector<std::pair<std::size_t, float>> edits = {},
                    Waveform w = Waveform::Saw) {
    compiled.kind = NodeKind::sync_oscillator(w);
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
    // Edits go by position in the parameter list. The tests use 3 for the level, 5 and 10 for the
    // leading and following start phases, 6 for restart on note, and 11 for the sync mode (0 or
    // below free, 1 hard, 2 reverse).
    for (auto [i, v] : edits) controls[i] = v;
    compiled.controls.values = controls;
    compiled.ports.resize(12);
    // Only a cable makes the external input the sync source; a value written to inputs[8] does not
    // wire it.
    if (external_wired) compiled.ports[8].cables.push_back(CableBinding{});
    node = construct_node_state(compiled, controls, {}, 1, 48000.0f, NodeStepKind::SyncOscillator);
    inputs.assign(node.input_count, 0.0f);
    inputs[0] = 4800.0f;  // the leading phase wraps every ten samples
    outputs.assign(node.output_count, 0.0f);
  }
  void render() { render_node_binary32(node, inputs, false, signals, 48000.0f, false, outputs); }
  SyncOscillatorState& state() { return std::get<SyncOscillatorState>(node.state); }
  // Each call advances the node, so a later call continues from the phases this one left.
  int syncs_in(int frames) {
    int n = 0;
    for (int i = 0; i < frames; ++i) {
      render();
      n += outputs[6] == 1.0f;
    }
    return n;
  }
};

TEST(SyncOscillatorNode, PortsMatchTheCatalogue) {
  SyncNode n;
  EXPECT_EQ(n.node.input_count, 12u);
  EXPECT_EQ(n.node.output_count, 9u);
  EXPECT_EQ(list_node_parameters(n.compiled.kind).size(), 15u);
}

TEST(SyncOscillatorNode, UnwiredExternalSyncFollowsTheLeadingCycles) {
  SyncNode n;
  int cycles = 0;
  int syncs = 0;
  // At 4800 Hz and 48000 samples per second the phase moves 0.1 per frame, ten turns in 100
  // frames. The bound of 9 below leaves room for a last wrap that rounding pushes past the end.
  for (int i = 0; i < 100; ++i) {
    n.render();
    cycles += n.outputs[4] == 1.0f;
    syncs += n.outputs[6] == 1.0f;
    if (n.outputs[6] == 1.0f) {
      EXPECT_EQ(n.outputs[7], n.outputs[5]);
    }
    if (n.outputs[4] == 0.0f) {
      EXPECT_EQ(n.outputs[5], 0.0f);
    }
  }
  EXPECT_GE(cycles, 9);
  EXPECT_EQ(syncs, cycles);
}

TEST(SyncOscillatorNode, WiredExternalSyncHeldAtZeroNeverSyncs) {
  SyncNode n(true);
  // The cable takes the place of the leading cycles even while it carries only zeros, so the ten
  // wraps in these frames cause no sync.
  EXPECT_EQ(n.syncs_in(100), 0);
}

TEST(SyncOscillatorNode, ExternalRisingEdgeSyncsOnceAtItsFraction) {
  SyncNode n(true);
  n.inputs[8] = 1.0f;
  n.inputs[9] = 0.25f;
  n.render();
  EXPECT_EQ(n.outputs[6], 1.0f);
  EXPECT_EQ(n.outputs[7], 0.25f);
  EXPECT_EQ(n.syncs_in(20), 0);  // held high: no new edge
  n.inputs[8] = kNaN;
  n.render();
  n.inputs[8] = 1.0f;
  n.inputs[9] = 2.0f;  // an invalid fraction suppresses the event
  EXPECT_EQ(n.syncs_in(1), 0);
}

TEST(SyncOscillatorNode, FreeModeNeverSyncs) {
  SyncNode n(false, {{11, -1.0f}});
  EXPECT_EQ(n.syncs_in(100), 0);
}

TEST(SyncOscillatorNode, ResetHeldHighRestartsOnceAndReportsNoSync) {
  // The leading phase starts at 0.95: its wrap is due in the first frame.
  SyncNode n(false, {{5, 0.95f}, {10, 0.5f}});
  n.inputs[11] = 1.0f;
  n.render();
  // The phase goes from 0.95 to 1.05, so the cycle is still reported, but a frame that takes a
  // reset performs no sync.
  EXPECT_EQ(n.outputs[6], 0.0f);
  EXPECT_EQ(n.outputs[4], 1.0f);
  // Held high: later cycles sync again, so the phases were not restarted.
  EXPECT_GT(n.syncs_in(30), 0);
}

TEST(SyncOscillatorNode, NoteStartRestartsAndTheFirstFrameRunsFree) {
  SyncNode n(false, {{5, 0.95f}});
  n.render();
  ASSERT_EQ(n.outputs[6], 1.0f);  // without the restart the wrap syncs
  ASSERT_TRUE(restart_sync_oscillator_on_note(n.state(), n.node.controls.controls));
  n.render();
  // The first render left the phase near 0.05, far from a wrap. A cycle here therefore shows that
  // the note took the phase back to 0.95, and the missing sync shows that the first frame after a
  // restart runs free.
  EXPECT_EQ(n.outputs[4], 1.0f);
  EXPECT_EQ(n.outputs[6], 0.0f);
}

TEST(SyncOscillatorNode, NoRestartWhenTheRestartControlIsOff) {
  SyncNode n(false, {{6, 0.0f}});
  EXPECT_FALSE(restart_sync_oscillator_on_note(n.state(), n.node.controls.controls));
  EXPECT_FALSE(n.state().free_next);
}

std::vector<float> following_phases(float transpose) {
  // Mode 0 is free, so no sync disturbs the following phase and the outputs depend on the
  // transpose alone.
  SyncNode n(false, {{11, 0.0f}});
  // Low enough that 192 semitones up stays below the frequency limit.
  n.inputs[0] = 0.01f;
  // 192 semitones are 16 octaves, so the following frequency becomes 0.01 * 65536 = 655.36 Hz.
  n.inputs[4] = transpose;
  std::vector<float> out;
  for (int i = 0; i < 16; ++i) {
    n.render();
    out.push_back(n.outputs[3]);
  }
  return out;
}

TEST(SyncOscillatorNode, FollowingTransposeIsLimitedTo192Semitones) {
  // Exact equality holds because the transpose is limited before the frequency is formed, so both
  // runs compute with the same number.
  EXPECT_EQ(following_phases(250.0f), following_phases(192.0f));
  EXPECT_NE(following_phases(100.0f), following_phases(192.0f));
}

TEST(SyncOscillatorNode, ReverseSyncFlipsThePolarity) {
  SyncNode n(false, {{11, 2.0f}});
  bool seen_negative = false;
  // The leading phase wraps every ten samples, so 12 frames are enough to include a sync.
  for (int i = 0; i < 12; ++i) {
    n.render();
    EXPECT_TRUE(n.outputs[8] == 1.0f || n.outputs[8] == -1.0f);
    seen_negative |= n.outputs[8] == -1.0f;
  }
  EXPECT_TRUE(seen_negative);
}

TEST(SyncOscillatorNode, AudioIsTheBandLimitedWaveTimesLevel) {
  SyncNode unity;
  SyncNode loud(false, {{3, 2.0f}});
  for (int i = 0; i < 40; ++i) {
    unity.render();
    loud.render();
    // The output is an average of values in [-1, 1] with kernel weights that sum to 1, so
    // smoothing the jumps cannot overshoot.
    EXPECT_LE(std::fabs(unity.outputs[0]), 1.0f);
    EXPECT_NEAR(loud.outputs[0], 2.0f * unity.outputs[0], 1e-6f);
  }
}

TEST(SyncOscillatorNode, RenderingDoesNotAllocate) {
  SyncNode n;
  // Counting starts after the node is built, since construction may allocate and only rendering
  // must not.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 2000; ++i) {
    n.inputs[8] = (i % 7) == 0 ? 1.0f : 0.0f;
    // A reset arrives every 301 frames, so the restart path runs under the count too.
    n.inputs[11] = (i % 301) == 0 ? 1.0f : 0.0f;
    n.render();
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

// ---- checkpoints ---------------------------------------------------------------

TEST(SyncOscillatorNode, CheckpointTwinRendersTheSameSamples) {
  SyncNode live;
  SyncNode twin;
  // After 37 frames the phase is partway through a cycle and the kernel holds a real previous
  // interval, so a copy that missed either would soon differ.
  for (int i = 0; i < 37; ++i) live.render();
  copy_node_runtime(twin.node, live.node);
  for (int i = 0; i < 50; ++i) {
    live.render();
    twin.render();
    for (std::size_t k = 0; k < live.outputs.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(live.outputs[k]), std::bit_cast<std::uint32_t>(twin.outputs[k]))
          << "frame " << i << " output " << k;
    }
  }
}

SyncFilterState filter_state(bool source_filter) {
  SyncFilterState s;
  // The default state holds the kernel law, tag 2. Assigning the other alternative changes the tag
  // to 3, and a restore requires both sides to have the same one.
  if (source_filter) s.law = SyncSourceFilterLaw{};
  s.phases = new_sync_state(44100.0f, 0.0, 0.0);
  return s;
}

TEST(SyncFilterCheckpoint, SourceFilterLawCopiesItsWordsAndFlag) {
  SyncFilterState target = filter_state(true);
  SyncFilterState saved = filter_state(true);
  saved.law = SyncSourceFilterLaw{7, {8, 9}, 1};
  // The phase is kept as a high and a low part plus a scale. 1e-18 is far below the spacing of
  // doubles near 1.5, about 2.2e-16, so adding the parts would lose it; they have to be copied
  // separately.
  saved.phases.leading = {1.5, 1e-18, 96000.0};
  saved.phases.following = {2.5, -1e-18, 96000.0};
  saved.phases.sample_rate = 96000.0f;
  saved.phases.direction = -1;
  saved.pending = 1;
  restore_sync_filter_checkpoint(target, saved);
  ASSERT_EQ(target.law_tag(), 3);
  const auto& law = std::get<SyncSourceFilterLaw>(target.law);
  EXPECT_EQ(law.word, 7u);
  EXPECT_EQ(law.pair, (std::array<std::uint64_t, 2>{8, 9}));
  EXPECT_EQ(law.primed, 1);
  EXPECT_EQ(target.phases.leading.hi, 1.5);
  EXPECT_EQ(target.phases.leading.lo, 1e-18);
  EXPECT_EQ(target.phases.following.lo, -1e-18);
  EXPECT_EQ(target.phases.following.scale, 96000.0);
  EXPECT_EQ(target.phases.sample_rate, 96000.0f);
  EXPECT_EQ(target.phases.direction, -1);
  EXPECT_EQ(target.pending, 1u);
}

TEST(SyncFilterCheckpoint, KernelLawCopiesItsWholePayload) {
  SyncFilterState target = filter_state(false);
  SyncFilterState saved = filter_state(false);
  // Two segments with their own width and offset make the check reach past the first array element
  // and the default shaping.
  std::get<SyncKernelLaw>(saved.law).previous = record({{0.0, 0.5, 0.25, 0.01}, {0.5, 1.0, 0.0, 0.01}}, 0.3, 0.2);
  saved.phases.direction = -1;
  restore_sync_filter_checkpoint(target, saved);
  ASSERT_EQ(target.law_tag(), 2);
  const SyncSegmentRecord& r = std::get<SyncKernelLaw>(target.law).previous;
  EXPECT_FALSE(r.point);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.segments[1].start, 0.5);
  EXPECT_EQ(r.pulse_width, 0.3);
  EXPECT_EQ(r.phase_offset, 0.2);
  EXPECT_EQ(target.phases.direction, -1);
}

TEST(SyncFilterCheckpointDeathTest, LawsThatDifferAreABrokenInvariant) {
  SyncFilterState target = filter_state(true);
  const SyncFilterState saved = filter_state(false);
  // The payloads of the two laws have nothing in common, so a mismatch stops the program instead
  // of leaving the target half restored.
  EXPECT_DEATH(restore_sync_filter_checkpoint(target, saved), "sync filter checkpoint of another law");
}

TEST(SyncOscillatorConstruction, RateAndPhasesAreSanitised) {
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::sync_oscillator(Waveform::Sine))) {
    controls.push_back(d.default_value);
  }
  controls[5] = 1.25f;
  controls[10] = -0.25f;
  const auto nan_rate = new_sync_oscillator_state(Waveform::Sine, false, controls, false, std::nanf(""));
  // A rate that is not a number falls back to 48000, while a finite one below the range is raised
  // to 8000. Start phases are wrapped, not clamped: 1.25 becomes 0.25 and -0.25 becomes 0.75.
  EXPECT_EQ(nan_rate.core.phases.sample_rate, 48000.0f);
  EXPECT_DOUBLE_EQ(precise_phase_fraction(nan_rate.core.phases.leading), 0.25);
  EXPECT_DOUBLE_EQ(precise_phase_fraction(nan_rate.core.phases.following), 0.75);
  EXPECT_EQ(nan_rate.core.pending, 1u);
  EXPECT_EQ(new_sync_oscillator_state(Waveform::Sine, false, controls, false, 100.0f).core.phases.sample_rate,
            8000.0f);
  EXPECT_EQ(new_sync_oscillator_state(Waveform::Sine, true, controls, false, 48000.0f).core.law_tag(), 3);
}

TEST(SyncOscillatorConstruction, SourceFilterNodesBuildTheFilterLaw) {
  CompiledNode node;
  node.kind = NodeKind::sync_oscillator(Waveform::Saw);
  EXPECT_EQ(binary32_step_kind(node), NodeStepKind::SyncOscillator);
  // The source filter does not change the step kind, only the law inside the state, which the tag
  // at the end confirms.
  node.cubic_source_filter = true;
  EXPECT_EQ(binary32_step_kind(node), NodeStepKind::SyncOscillator);
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(node.kind)) controls.push_back(d.default_value);
  node.controls.values = controls;
  const NodeRuntime n = construct_node_state(node, controls, {}, 1, 48000.0f, NodeStepKind::SyncOscillator);
  EXPECT_EQ(std::get<SyncOscillatorState>(n.state).core.law_tag(), 3);
}

// ---- kept integrals -----------------------------------------------------------

// The kernel law keeps each interval's rising integral for the next sample.
// Side by side with a core that integrates the previous interval afresh
// every sample, the renders must agree bit for bit through syncs, reversals,
// pulse-width and offset changes and phase resets.
struct KeptIntegralCase {
  const char* name;
  Waveform shape;
  SyncMode mode;
  // Draw the pulse width and read offset again every this many samples.
  int reshape_every;
  // Reset both phases every this many samples (0: never).
  int reset_every;
  bool external_events;
};

class SyncKeptIntegrals : public ::testing::TestWithParam<KeptIntegralCase> {};

// Draws are separate statements, so their order is fixed and a seed gives the same laws on each
// run.
SyncFrameLaws drawn_laws(std::mt19937& random, SyncMode mode) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  SyncFrameLaws laws;
  // The range 0.02 to 1.02 goes slightly past a full cycle, and the read offset below spans -1 to
  // 2, so limiting and wrapping are exercised as well.
  laws.pulse_width = 0.02 + unit(random);
  laws.sync_target = unit(random);
  laws.sync_strength = unit(random);
  laws.read_offset = unit(random) * 3.0 - 1.0;
  laws.mode = mode;
  return laws;
}

TEST_P(SyncKeptIntegrals, MatchTheIntegralTakenAfresh) {
  const KeptIntegralCase& c = GetParam();
  // All four cores start from equal state. The kept ones go through the normal render calls; the
  // fresh ones only step the law and have their kernel evaluated here without a stored integral.
  SyncFilterState kept = new_sync_filter_state(48000.0f, c.shape, false, 0.1, 0.3);
  SyncFilterState fresh = kept;
  SyncFilterState kept_four = kept;
  SyncFilterState fresh_four = kept;
  MultiWaveFilterHistory history{};
  std::mt19937 random(48);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  SyncFrameLaws laws = drawn_laws(random, c.mode);
  std::size_t syncs = 0;
  for (int n = 0; n < 6000; ++n) {
    // A period of 6000 equals the length of the run, so FreeSawSteady draws its laws once and
    // keeps them.
    if (n % c.reshape_every == 0) laws = drawn_laws(random, c.mode);
    if (c.reset_every != 0 && n % c.reset_every == c.reset_every - 1) {
      // Both phases are drawn before the loop, so the four cores are reset to the same values.
      const double a = unit(random);
      const double b = unit(random);
      for (SyncFilterState* core : {&kept, &fresh, &kept_four, &fresh_four}) reset_sync_phases(*core, a, b);
    }
    SyncSource source;
    // The event chance is drawn only when external events are on. On the other samples the default
    // source stays in place.
    if (c.external_events && unit(random) < 0.01) source = {SyncSource::Kind::External, unit(random)};
    const double leading = 300.0 + 2000.0 * unit(random);
    // About half of the following frequencies are negative, so segments also run backwards through
    // the shapes.
    const double following = (unit(random) < 0.5 ? -1.0 : 1.0) * (100.0 + 5000.0 * unit(random));

    const SyncSample got = render_sync_oscillator_sample(kept, laws, source, leading, following);
    const SyncLawSample law = step_sync_law_sample(fresh, laws, source, leading, following);
    auto& kernel = std::get<SyncKernelLaw>(fresh.law);
    // The previous interval is integrated again from its record here, which is what the kept
    // integral replaces. It has to be read before kernel.previous is overwritten below.
    const double want = evaluate_sync_wave_kernel(static_cast<std::uint32_t>(c.shape),
                                                  previous_sync_interval(fresh, kernel), {law.width, law.offset},
                                                  law.current);
    kernel.previous = law.current;
    // Comparing bits instead of using a tolerance exposes a kept integral taken with the wrong
    // width, offset or interval, however small its effect.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.audio), std::bit_cast<std::uint64_t>(want)) << "sample " << n;
    syncs += law.sync ? 1 : 0;

    const MultiWaveSample four = render_multi_wave_sample(kept_four, history, laws, source, leading, following);
    const SyncLawSample law_four = step_sync_law_sample(fresh_four, laws, source, leading, following);
    auto& kernel_four = std::get<SyncKernelLaw>(fresh_four.law);
    const std::array<double, 4> want_four =
        evaluate_four_wave_kernels(0x03020100u, previous_sync_interval(fresh_four, kernel_four),
                                   {law_four.width, law_four.offset}, law_four.current);
    // The law step leaves this hand-over to the caller; without it the next sample would be joined
    // to an outdated interval.
    kernel_four.previous = law_four.current;
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(four.waves[i]), std::bit_cast<std::uint64_t>(want_four[i]))
          << "sample " << n << " shape " << i;
    }
  }
  if (c.mode != SyncMode::Free) {
    // Without resets, a mean leading frequency of 1300 Hz gives about 1300 * 6000 / 48000 = 162
    // cycles, so a count above 100 shows that many of the compared intervals really contained a
    // sync.
    EXPECT_GT(syncs, 100u) << "the drive must split intervals";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncKeptIntegrals,
    ::testing::Values(KeptIntegralCase{"FreeSawSteady", Waveform::Saw, SyncMode::Free, 6000, 0, false},
                      KeptIntegralCase{"HardSawReshapedEverySample", Waveform::Saw, SyncMode::Hard, 1, 0, false},
                      KeptIntegralCase{"ReversePulseWithResets", Waveform::Pulse, SyncMode::Reverse, 37, 211, false},
                      KeptIntegralCase{"SoftTriangleExternal", Waveform::Triangle, SyncMode::Soft, 5, 0, true},
                      KeptIntegralCase{"HardSineResetEveryOther", Waveform::Sine, SyncMode::Hard, 3, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
