// The services that a voice's render loop calls per sample allocate
// nothing: reading wide smoothers, the dense modulation kernels, the
// control-sequencer steps and the legacy output history.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"
#include "synth-core/synth/modular/parameter/modulation_kernel_level.hpp"
#include "synth-core/synth/modular/parameter/wide_smoother.hpp"
#include "synth-core/synth/modular/patch/legacy_stereo_history.hpp"
#include "synth-core/synth/modular/patch/sequencer_step_selection.hpp"

namespace velloran::synth {
namespace {

TEST(RenderPath, VoiceServicesNeverAllocatePerSample) {
  const WideSmoother smoother = new_wide_smoother(0.3, 5, 48000);
  std::vector<float> controls(40, 0.5f);
  std::vector<float> snapshot(20);
  std::vector<ClampPair> clamps(20, ClampPair{-1, 1});
  // The runs hold 12 and 8 entries, together the 20 that `snapshot` and `clamps` are sized for; a
  // change to one of these sizes must be carried to the others.
  std::vector<DenseTargetRun> runs = {{std::vector<std::uint64_t>(12, 1), 2},
                                      {std::vector<std::uint64_t>(8, 0), 20}};
  std::vector<double> values = {0.25, -0.5};
  // Chosen once, since `runs` stays the same for the whole loop.
  const std::uint8_t level = select_modulation_kernel(runs);
  std::vector<SequencerStep> steps(8);
  steps[3].mode = SequencerStepMode::Skip;
  ControlSequencerControls c;
  c.length = 8;
  c.direction = kSequencerPingPong;
  ControlSequencerState sequencer = init_control_sequencer_state(c, 48000);
  LegacyStereoHistory history = new_legacy_stereo_history(2, 79, 0);

  double sink = 0;
  // Opened after the vectors, sequencer and history are built, so their own allocations stay out
  // of the count.
  const test::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) {
    sink += renormalize_wide_value(smoother);
    dispatch_modulation_kernel(level, std::span<float>(snapshot), std::span<const ClampPair>(clamps),
                               std::span<const DenseTargetRun>(runs), std::span<float>(controls),
                               std::span<const double>(values));
    // Runs at i = 0, 50, ..., 950, so resets are counted too, the first before any advance.
    if (i % 50 == 0) reset_sequencer_step(sequencer, steps, 8);
    advance_sequencer_step(sequencer, steps, 8, i % 2 == 0);
    const OversampledBlock left = {std::sin(0.1f * i), 0.1f, 0.2f, 0.3f};
    // Equal channels for 500 samples, then a silent right one, on the same history: both kinds of
    // input are covered.
    const OversampledBlock right = i < 500 ? left : OversampledBlock{0, 0, 0, 0};
    const auto [l, r] = process_legacy_stereo_sample(history, left, right, 0.5f);
    sink += l + r + controls[5];
  }
  EXPECT_EQ(scope.allocations(), 0u);
  // Reading `sink` keeps the loop's results in use, and a NaN or infinity from any sample fails
  // here.
  EXPECT_TRUE(std::isfinite(sink));
}

// Without this check, a counter that never counts would let the zero above pass.
TEST(RenderPath, TheCounterSeesAnAllocation) {
  const test::AllocationScope scope;
  void* p = ::operator new(8);  // a direct call cannot be elided
  ::operator delete(p);
  EXPECT_EQ(scope.allocations(), 1u);
}

}  // namespace
}  // namespace velloran::synth
