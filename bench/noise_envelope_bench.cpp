// Cost per sample of the coloured and physical noise nodes at 32 sections
// with a control moving every sample (so every sample retunes), per retune
// kernel level, of 64-partial additive and spectral morph nodes with partial
// envelopes, and of
// a 64-segment function generator and a contour node.
// One sample per iteration, so "Time" is nanoseconds per sample; "budget"
// prints as a time, so budget=917u means 0.000917 of a 48 kHz sample period.

#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/envelope/function_engine.hpp"
#include "synth-core/synth/modular/nodes/additive_node.hpp"
#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"
#include "synth-core/synth/modular/nodes/colored_noise_node.hpp"
#include "synth-core/synth/modular/nodes/contour_node.hpp"

namespace {

using namespace velloran;
using namespace velloran::synth;

// Call after the timed loop, when iterations() holds the number of samples rendered. The counter
// then reads as elapsed time divided by audio time: 19.1 ns per sample times 48000 is about
// 0.000917, printed as 917u.
void report_per_sample(benchmark::State& state) {
  const double samples = static_cast<double>(state.iterations());
  state.counters["budget"] =
      benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arg 0: physical; arg 1: kernel level cap (0 scalar, 1 AVX, 3 AVX-512F).
void BM_NoiseNodeMovingSlope(benchmark::State& state) {
  const bool physical = state.range(0) != 0;
  const auto level = static_cast<dsp::KernelLevel>(state.range(1));
  // Tested before the level is forced, so kernels this processor cannot execute are not selected.
  // SkipWithError does not leave the function by itself, hence the return.
  if (!dsp::cpu_supports(level)) {
    state.SkipWithError("this processor lacks the kernel level");
    return;
  }
  // Named so that it lives to the end of the function, and declared before the node so that both
  // its construction and the loop run under the chosen level.
  const dsp::ScopedKernelLevel forced(level);
  std::array<float, kNoiseNodeControls> controls = {1.0f, -3.0103f, 20.0f, 20000.0f, 1000.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, kNoiseNodeInputs> inputs = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  NoiseNodeState node = new_noise_node_state(32, 1, controls, physical, 48000.0f);
  std::array<float, kNoiseNodeOutputs> out{};
  int k = 0;
  for (auto _ : state) {
    // The offset climbs from 0 to 2.55 in steps of 0.01 and starts again after 256 samples, so two
    // consecutive samples never carry the same value.
    inputs[1] = static_cast<float>(k++ % 256) * 0.01f;  // slope offset: a retune every sample
    process_colored_noise(node, inputs, controls, out);
    benchmark::DoNotOptimize(out);
  }
  report_per_sample(state);
}
// The two products add up to four runs: coloured noise at level 0, then physical noise at levels
// 0, 1 and 3.
BENCHMARK(BM_NoiseNodeMovingSlope)->ArgsProduct({{0}, {0}})->ArgsProduct({{1}, {0, 1, 3}});

// Same controls and section count as the moving benchmark but with constant inputs, so the
// difference between them shows what retuning costs. No level is forced here; the kernels run at
// whatever level is in effect.
void BM_NoiseNodeSteady(benchmark::State& state) {
  const bool physical = state.range(0) != 0;
  std::array<float, kNoiseNodeControls> controls = {1.0f, -3.0103f, 20.0f, 20000.0f, 1000.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, kNoiseNodeInputs> inputs = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  NoiseNodeState node = new_noise_node_state(32, 1, controls, physical, 48000.0f);
  std::array<float, kNoiseNodeOutputs> out{};
  for (auto _ : state) {
    process_colored_noise(node, inputs, controls, out);
    benchmark::DoNotOptimize(out);
  }
  report_per_sample(state);
}
BENCHMARK(BM_NoiseNodeSteady)->Arg(0)->Arg(1);

void BM_FunctionGenerator64(benchmark::State& state) {
  std::vector<FunctionSegment> segments(64);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Even segments get 0.75 and odd ones -0.5, while the third value cycles through -2 to 2, so
    // the pattern repeats every ten segments and neighbours always differ.
    segments[i] = {2.0f, (i % 2) ? -0.5f : 0.75f, static_cast<float>(i % 5) - 2.0f};
  }
  FunctionSpec spec;
  spec.loop_first = 0;
  // Index of the last of the 64 segments; together with loop_first it makes the loop span the
  // whole list, so it must change with the segment count.
  spec.loop_last = 63;
  spec.loop_mode = 2;
  FunctionState engine = new_segment_function(segments, spec, true, 48000.0f);
  start_segment_function(engine);
  for (auto _ : state) {
    // The node refreshes its function settings every sample; unchanged, that is a compare.
    refresh_function_spec(engine, spec);
    // Passes the gate bit on every sample, so the gate is held for the whole run, and consumes the
    // returned value so that the step cannot be optimised away.
    benchmark::DoNotOptimize(step_segment_function(engine, kFunctionGateBit));
  }
  report_per_sample(state);
}
BENCHMARK(BM_FunctionGenerator64);

// The binary64 engine with the precise double-double ramp.
void BM_FunctionGenerator64Wide(benchmark::State& state) {
  // Same pattern and loop as the benchmark above. The element type of `segments` and `spec`
  // selects the binary64 overloads, so the two times compare the engines on equal work.
  std::vector<FunctionSegment64> segments(64);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    segments[i] = {2.0, (i % 2) ? -0.5 : 0.75, static_cast<double>(i % 5) - 2.0};
  }
  FunctionSpec64 spec;
  spec.loop_first = 0;
  spec.loop_last = 63;
  spec.loop_mode = 2;
  FunctionState64 engine = new_segment_function(segments, spec, true, 48000.0f);
  start_segment_function(engine);
  for (auto _ : state) {
    refresh_function_spec(engine, spec);
    benchmark::DoNotOptimize(step_segment_function(engine, kFunctionGateBit));
  }
  report_per_sample(state);
}
BENCHMARK(BM_FunctionGenerator64Wide);

void BM_ContourNode(benchmark::State& state) {
  std::array<float, kContourNodeControls> controls = {0.0f, 3.0f, 1.0f, 20.0f, 0.5f, 30.0f, 2.0f, -1.0f, -3.0f, 0.0f, 1.0f};
  ContourState contour = new_contour(controls, 48000.0f);
  int k = 0;
  for (auto _ : state) {
    // Starts high and flips every 4000 samples: k from 0 to 3999 gives 1, 4000 to 7999 gives 0.
    // One period is 8000 samples, a sixth of a second at 48 kHz, so the average covers both gate
    // states and the changes between them.
    const float gate = (k++ / 4000) % 2 ? 0.0f : 1.0f;
    benchmark::DoNotOptimize(process_contour(contour, controls, false, gate));
  }
  report_per_sample(state);
}
BENCHMARK(BM_ContourNode);

void BM_Additive64WithEnvelopes(benchmark::State& state) {
  // Seven node-wide values come first, then 14 per partial in partial order: 7 + 64 * 14 = 903 in
  // all. The count of 64 given to new_additive has to match the number of rows.
  std::vector<float> controls = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int k = 0; k < 64; ++k) {
    // The first two values follow a harmonic series with 1/n weights: k = 3 gives 4 and 0.25. The
    // sixth cycles through 3 to 6, so neighbouring partials do not share identical settings.
    const float row[14] = {static_cast<float>(k + 1), 1.0f / static_cast<float>(k + 1), 0.0f, 0.5f, 0.0f,
                           3.0f + static_cast<float>(k % 4), 0.0f, 150.0f, 0.6f, 250.0f, 1.0f, -1.0f, 0.0f, 0.0f};
    controls.insert(controls.end(), row, row + 14);
  }
  AdditiveState node = new_additive(64, true, controls, 48000.0f);
  const std::array<float, kAdditiveInputs> inputs = {110.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (auto _ : state) {
    benchmark::DoNotOptimize(process_additive(node, inputs, controls, false, 48000.0));
  }
  report_per_sample(state);
}
BENCHMARK(BM_Additive64WithEnvelopes);

// Arg: 0 polar, 1 cartesian; the morph position moves every sample.
void BM_SpectralMorph64WithEnvelopes(benchmark::State& state) {
  std::vector<SpectralPartial> a, b;
  for (int k = 0; k < 64; ++k) {
    // Both frames use the same first values, k + 1, but differ in the other two: the second is
    // half as large in `b`, and the third steps by 0.1 in `a` and 0.05 in `b`. The morph therefore
    // has something to interpolate for each partial.
    a.push_back({static_cast<float>(k + 1), 1.0f / static_cast<float>(k + 1), 0.1f * static_cast<float>(k % 10)});
    b.push_back({static_cast<float>(k + 1), 0.5f / static_cast<float>(k + 1), 0.05f * static_cast<float>(k % 20)});
  }
  SpectrumSpec spec;
  spec.id = 1;
  spec.frames = {a, b};
  std::vector<float> controls = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  for (int k = 0; k < 64; ++k) {
    // Apart from the sixth value the rows are identical, since the numbers specific to each
    // partial sit in the spectrum frames. With 11 leading values the array holds 11 + 64 * 14 =
    // 907 controls.
    const float row[14] = {1.0f, 1.0f, 0.0f, 0.5f, 0.0f, 3.0f + static_cast<float>(k % 4), 0.0f, 150.0f, 0.6f, 250.0f,
                           1.0f, -1.0f, 0.0f, 0.0f};
    controls.insert(controls.end(), row, row + 14);
  }
  const auto mode = state.range(0) ? SpectralInterpolation::Cartesian : SpectralInterpolation::Polar;
  // The spectrum is prepared here, ahead of the loop, so the time covers processing alone.
  SpectralMorphState node = new_spectral_morph(64, true, controls, prepare_spectrum(spec), mode, 48000.0f);
  std::array<float, kSpectralMorphInputs> inputs = {110.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  int k = 0;
  for (auto _ : state) {
    // Sweeps from 0 to 0.999 and jumps back after 1000 samples, about 21 ms at 48 kHz, so no
    // sample can reuse the position of the one before.
    inputs[5] = static_cast<float>(k++ % 1000) * 0.001f;
    benchmark::DoNotOptimize(process_spectral_morph(node, inputs, controls, false, 48000.0));
  }
  report_per_sample(state);
}
BENCHMARK(BM_SpectralMorph64WithEnvelopes)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
