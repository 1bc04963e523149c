// The graph return: decimation laws, the mono shortcut, the amplitude delay
// and the ring-out tail.

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/oversample/fir_designs.hpp"
#include "synth-core/synth/modular/runtime/graph_return.hpp"

namespace velloran::synth {
namespace {

// The plan is constant and shared, so several returns can point to one copy. A return built
// without a plan uses the legacy form.
std::shared_ptr<const GeneratorReturnPlan> shared_plan() {
  return std::make_shared<const GeneratorReturnPlan>(plan_generator_return());
}

// The designs are binary32 and every such value has an exact binary64 form, so equality holds for
// each tap. Tap 39 is the middle of 79, and its expected value is 0.435f widened, which differs
// from the binary64 literal 0.435.
TEST(GeneratorReturnPlan, WidensBothDesignsExactly) {
  const GeneratorReturnPlan plan = plan_generator_return();
  const auto halfband = fx::design_halfband_fir();
  const auto fir = fx::design_kaiser_fir79();
  for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(plan.halfband[k], static_cast<double>(halfband[k]));
  for (std::size_t k = 0; k < 79; ++k) EXPECT_EQ(plan.fir[k], static_cast<double>(fir[k]));
  EXPECT_EQ(plan.fir[39], static_cast<double>(0.435f));
}

// At x2 each output frame consumes two sub-samples, so an impulse moves two taps per frame. In the
// second slot it meets taps 0, 2 and so on up to 78; in the first slot it is one sample older and
// meets 1, 3 up to 77. The 40 frames are just enough to see the 40 even taps.
TEST(GeneratorReturn, X2ImpulsesWalkTheEvenOrOddTaps) {
  const GeneratorReturnPlan plan = plan_generator_return();
  for (int which = 0; which < 2; ++which) {
    // A fresh state for each impulse position, so the first response cannot leak into the second.
    GeneratorReturnState s;
    std::vector<double> out;
    for (int frame = 0; frame < 40; ++frame) {
      std::array<double, 2> x{0.0, 0.0};
      if (frame == 0) x[which] = 1.0;
      out.push_back(run_generator_return(s, plan, 1, x));
    }
    // The impulse in the second sub-sample is the newest sample: g[0] first.
    const std::size_t first = which == 1 ? 0 : 1;
    for (std::size_t f = 0; first + 2 * f < 79; ++f) {
      EXPECT_EQ(out[f], plan.fir[first + 2 * f]) << "impulse " << which << " frame " << f;
    }
  }
}

// Counted in samples back from the newest, the side taps sit at even ages, h[k] at 2k, and the
// centre tap sits at age 23. Each call adds two samples, the older one first.
TEST(GeneratorReturn, HalfbandPassesTheCentreTapAndSideTaps) {
  const GeneratorReturnPlan plan = plan_generator_return();
  GeneratorReturnState s;
  // An impulse as the newest sample meets h[0] at once.
  EXPECT_EQ(run_halfband_stage(s, plan, 0.0, 1.0), plan.halfband[0]);
  // Eleven pairs later it sits 22 samples back: h[11]; one pair after that
  // the centre tap lies between two pairs, so it is reached from an impulse
  // in the first slot.
  std::vector<double> out;
  for (int i = 0; i < 11; ++i) out.push_back(run_halfband_stage(s, plan, 0.0, 0.0));
  EXPECT_EQ(out[10], plan.halfband[11]);
  GeneratorReturnState t;
  // An impulse in the first slot starts at age 1, and eleven more pairs bring it to 1 + 22 = 23,
  // the centre tap with its weight of 0.5.
  run_halfband_stage(t, plan, 1.0, 0.0);
  double centre = 0.0;
  for (int i = 0; i < 11; ++i) centre = run_halfband_stage(t, plan, 0.0, 0.0);
  EXPECT_EQ(centre, 0.5);
}

TEST(WideGraphReturn, X1IsTheProductWithoutDelay) {
  GraphReturn r = new_graph_return(0, shared_plan(), ReturnLaw{true, 0});
  const std::array<float, 1> l{0.3f}, rr{-0.7f};
  const StereoFrame f = return_graph_sample(r, l, rr, 0.5f, 0.25f);
  // Input and amplitude are multiplied in binary64 and rounded to binary32 before the fade is
  // applied. Halving is exact, so starting from 0.3 instead of 0.3f rounds to the same value here.
  EXPECT_EQ(f.left, static_cast<float>(0.3 * 0.5) * 0.25f);
  EXPECT_EQ(f.right, static_cast<float>(static_cast<double>(-0.7f) * 0.5) * 0.25f);
}

// The amplitude ring starts with zeros, so with a delay of 2 the first two outputs are silent. The
// 0.5 given on the first call scales the third output, and the 0.25 from the second call scales
// the fourth.
TEST(WideGraphReturn, AmplitudeIsDelayedByTheRecordedSamples) {
  GraphReturn r = new_graph_return(0, shared_plan(), ReturnLaw{true, 2});
  const std::array<float, 1> one{1.0f};
  EXPECT_EQ(return_graph_sample(r, one, one, 0.5f, 1.0f).left, 0.0f);
  EXPECT_EQ(return_graph_sample(r, one, one, 0.25f, 1.0f).left, 0.0f);
  EXPECT_EQ(return_graph_sample(r, one, one, 0.0f, 1.0f).left, 0.5f);
  EXPECT_EQ(return_graph_sample(r, one, one, 0.0f, 1.0f).left, 0.25f);
}

// While both inputs match, only the left channel is filtered and its result serves both sides. The
// reference stays on that path throughout, so the left output must not change when the split
// return leaves it at frame 20.
TEST(WideGraphReturn, MonoShortcutHandsTheLeftHistoryToTheRight) {
  GraphReturn split = new_graph_return(1, shared_plan(), ReturnLaw{true, 0});
  GraphReturn reference = new_graph_return(1, shared_plan(), ReturnLaw{true, 0});
  // The reference sees the same left input on both channels throughout.
  for (int frame = 0; frame < 30; ++frame) {
    const float v = std::sin(0.3f * static_cast<float>(frame));
    const std::array<float, 2> l{v, 0.5f * v};
    // Identical to the left input for frames 0 to 19, then different in both sub-samples.
    const std::array<float, 2> rr{frame < 20 ? v : -v, frame < 20 ? 0.5f * v : 0.0f};
    const StereoFrame a = return_graph_sample(split, l, rr, 1.0f, 1.0f);
    const StereoFrame b = return_graph_sample(reference, l, l, 1.0f, 1.0f);
    EXPECT_EQ(a.left, b.left) << frame;
    if (frame < 20) {
      EXPECT_EQ(a.right, a.left);
      EXPECT_TRUE(std::get<1>(split.form)->mono);
      // The right filter has not run at all so far. Its position is still 0, so its own history
      // could not be used at the moment the channels part.
      EXPECT_EQ(std::get<1>(split.form)->right.state.fir_position, 0u);
    }
  }
  EXPECT_FALSE(std::get<1>(split.form)->mono);
}

TEST(WideGraphReturn, TailCountsDownOnSilenceAndRestartsOnSound) {
  GraphReturn r = new_graph_return(2, shared_plan(), ReturnLaw{true, 8});
  const WideGraphReturn& w = *std::get<1>(r.form);
  // Every coefficient of both designs is non-zero.
  EXPECT_EQ(w.tail_length, (2u * 78u + 46u + 8u) / 4u);
  const std::array<float, 4> x{};
  // The inputs are zero, but an amplitude of 1 is enough to load the full tail; the countdown
  // below starts only once the amplitude is 0.
  return_graph_sample(r, x, x, 1.0f, 1.0f);
  EXPECT_EQ(graph_return_tail(r), w.tail_length);
  // Three frames more than the tail needs, to check that the unsigned counter stops at 0 and does
  // not wrap.
  for (std::uint64_t i = 0; i < w.tail_length + 3; ++i) return_graph_sample(r, x, x, 0.0f, 1.0f);
  EXPECT_EQ(graph_return_tail(r), 0u);
  // A NaN amplitude does not count as silence, so it must restart the tail like any sound.
  return_graph_sample(r, x, x, NAN, 1.0f);
  EXPECT_EQ(graph_return_tail(r), w.tail_length);
}

// Without oversampling only the amplitude delay counts. At x2 the FIR span joins it: (78 + 3) / 2
// = 40.
TEST(WideGraphReturn, TailLengthsByQuality) {
  const GeneratorReturnPlan plan = plan_generator_return();
  EXPECT_EQ(generator_return_tail_length(plan, 0, 0), 0u);
  EXPECT_EQ(generator_return_tail_length(plan, 0, 5), 5u);
  EXPECT_EQ(generator_return_tail_length(plan, 1, 3), (78u + 3u) / 2u);
  // Only tap 10 is non-zero and the halfband side taps are all 0. The FIR span is then 10 instead
  // of 78, and the halfband reaches no further than its centre tap at 23: (20 + 23) / 4 = 10.
  GeneratorReturnPlan sparse{};
  sparse.fir[10] = 1.0;
  EXPECT_EQ(generator_return_tail_length(sparse, 2, 0), (2u * 10u + 23u) / 4u);
}

// The channels differ during the five warm-up frames, so the mono flag, the filter histories and
// the amplitude ring have all changed before the reset. The ring must be zeroed at its old length,
// since that length is the delay.
TEST(WideGraphReturn, ResetKeepsLengthFactorAndPlan) {
  auto plan = shared_plan();
  GraphReturn r = new_graph_return(1, plan, ReturnLaw{true, 3});
  const std::array<float, 2> l{1.0f, 0.5f}, rr{0.0f, 0.25f};
  for (int i = 0; i < 5; ++i) return_graph_sample(r, l, rr, 1.0f, 1.0f);
  reset_graph_return(r);
  const WideGraphReturn& w = *std::get<1>(r.form);
  EXPECT_TRUE(w.mono);
  EXPECT_EQ(w.tail_counter, 0u);
  EXPECT_EQ(w.factor, 2u);
  EXPECT_EQ(w.left.plan, plan);
  EXPECT_EQ(w.amplitude_ring, std::vector<float>(3, 0.0f));
  // Comparing with a newly built return catches leftover history that the field checks above would
  // miss.
  GraphReturn fresh = new_graph_return(1, plan, ReturnLaw{true, 3});
  for (int i = 0; i < 8; ++i) {
    const StereoFrame a = return_graph_sample(r, l, rr, 1.0f, 1.0f);
    const StereoFrame b = return_graph_sample(fresh, l, rr, 1.0f, 1.0f);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
  }
}

// Covers both forms: the legacy one has no plan and no delay, the wide one has a plan and a delay
// of 2. Seven varied frames fill the live state, and the twin, which ran none of them, must give
// the same samples after the copy.
TEST(GraphReturn, CheckpointCopyContinuesIdentically) {
  for (const bool wide : {false, true}) {
    auto plan = wide ? shared_plan() : nullptr;
    const ReturnLaw law{wide, wide ? 2u : 0u};
    GraphReturn live = new_graph_return(2, plan, law);
    GraphReturn twin = new_graph_return(2, plan, law);
    for (int i = 0; i < 7; ++i) {
      const float v = 0.1f * static_cast<float>(i);
      const std::array<float, 4> l{v, -v, v, 0.5f}, rr{v, v, -v, 0.25f};
      return_graph_sample(live, l, rr, 0.8f, 1.0f);
    }
    // The destination comes first. Both returns were built with the same quality, plan and law,
    // which the copy requires.
    copy_graph_return_state(twin, live);
    for (int i = 0; i < 7; ++i) {
      const std::array<float, 4> l{0.2f, 0.1f, 0.0f, -0.1f}, rr{0.3f, 0.2f, 0.1f, 0.0f};
      const StereoFrame a = return_graph_sample(live, l, rr, 0.5f, 0.9f);
      const StereoFrame b = return_graph_sample(twin, l, rr, 0.5f, 0.9f);
      EXPECT_EQ(a.left, b.left) << wide;
      EXPECT_EQ(a.right, b.right) << wide;
    }
  }
}

// The gain is 0.5 x 0.5 = 0.25. All values here are exact in binary, so the products can be
// compared for equality.
TEST(LegacyGraphReturn, X1AppliesAmplitudeTimesFade) {
  GraphReturn r = new_graph_return(0, nullptr, ReturnLaw{false, 0});
  const std::array<float, 1> l{0.5f}, rr{-0.25f};
  const StereoFrame f = return_graph_sample(r, l, rr, 0.5f, 0.5f);
  EXPECT_EQ(f.left, 0.125f);
  EXPECT_EQ(f.right, -0.0625f);
}

// A plan must be present exactly when the law is wide, so both mismatches stop at construction. A
// copy between a legacy and a wide return stops as well, because their states have different
// forms.
TEST(GraphReturnDeath, ResourcesAndLawMustAgree) {
  EXPECT_DEATH(new_graph_return(1, nullptr, ReturnLaw{true, 0}), "resources and output layout share one program");
  EXPECT_DEATH(new_graph_return(1, shared_plan(), ReturnLaw{false, 0}),
               "resources and output layout share one program");
  GraphReturn a = new_graph_return(1, nullptr, ReturnLaw{false, 0});
  const GraphReturn b = new_graph_return(1, shared_plan(), ReturnLaw{true, 0});
  EXPECT_DEATH(copy_graph_return_state(a, b), "same program and resources bind return law");
}

}  // namespace
}  // namespace velloran::synth
