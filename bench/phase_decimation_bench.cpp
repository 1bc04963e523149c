// Per-output-sample cost of the certified decimation and prefilter steps and
// of each kernel level, side by side. "budget_share" is the time of one
// output sample over the 48 kHz sample period (1.0 = the whole period).

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/phase_reconstruction/bounded_decimation.hpp"
#include "synth-core/synth/phase_reconstruction/decimation_kernels.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_weights.hpp"
#include "synth-core/synth/phase_reconstruction/prefilter.hpp"

namespace {

using velloran::synth::KernelLevel;

// Yields seconds per iteration times 48000, so each iteration of a caller must do the work of
// exactly one output sample. At 2 us per iteration the share is 0.096.
void add_budget_share(benchmark::State& state) {
  state.counters["budget_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Tells whether this CPU can run a kernel level, with or without the wide interval kernels. Those
// need AVX2 whatever the level, so that test comes first. The level here is the synth enum, while
// cpu_supports takes the separate dsp enum of instruction sets.
bool available(KernelLevel level, bool wide) {
  if (wide && !velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx2)) return false;
  switch (level) {
    case KernelLevel::Scalar: return true;
    case KernelLevel::FourLane: return velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx);
    case KernelLevel::EightLane:
      return velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx512f) &&
             velloran::dsp::cpu_supports(velloran::dsp::KernelLevel::Avx2);
  }
  return false;
}

// Works on a copy, so forcing a level leaves the built tables as they were. The decimator, kernel
// weights and sine tables all get the same level, which keeps a run from mixing kernels. The
// caller must have checked the level with available().
std::shared_ptr<velloran::synth::PhaseSourceTables> tables_at(KernelLevel level, bool wide) {
  auto built = velloran::synth::build_phase_source_tables();
  auto tables = std::make_shared<velloran::synth::PhaseSourceTables>(*built);
  tables->decimator.level = level;
  tables->decimator.wide_interval_kernels = wide ? 1 : 0;
  tables->kernel_weights.level = level;
  tables->sine.level = level;
  return tables;
}

// Consecutive steps continue one sine: step 0 covers arguments 0 to 0.31 and step 1 starts at
// 0.32.
std::array<double, 32> samples_of(int step) {
  std::array<double, 32> s;
  for (int i = 0; i < 32; ++i) s[i] = std::sin(0.01 * (32 * step + i));
  return s;
}

void bounded_decimation(benchmark::State& state, KernelLevel level, bool wide) {
  auto handle = velloran::synth::alloc_source_workspace(tables_at(level, wide));
  auto bounds = velloran::synth::alloc_bounds_state();
  int step = 0;
  for (auto _ : state) {
    // The mask repeats the signal after 1024 blocks, which keeps the step in range however long
    // the run is. The samples are made inside the timed loop, so their cost is part of the result.
    const auto s = samples_of(step++ & 1023);
    std::array<velloran::dsp::F64Interval, 32> b;
    // Widening the single point outward gives a narrow interval around the sample, so the bounds
    // passed on enclose the signal.
    for (int i = 0; i < 32; ++i) b[i] = velloran::dsp::widen_outward(s[i], s[i]);
    auto r = velloran::synth::advance_bounded_decimator(handle, *bounds, s, b);
    // Only a successful step is installed, so a failed one does not become the starting point of
    // the next iteration.
    if (r) velloran::synth::install_bounded_decimation(handle, *bounds);
    benchmark::DoNotOptimize(r);
  }
  add_budget_share(state);
}

void point_cascade(benchmark::State& state, KernelLevel level) {
  // The wide interval flag is off here, so the runs of this benchmark differ in kernel level
  // alone.
  const auto tables = tables_at(level, false);
  velloran::synth::DecimatorWorkspace w;
  int step = 0;
  for (auto _ : state) {
    const auto s = samples_of(step++ & 1023);
    benchmark::DoNotOptimize(velloran::synth::run_guarded_oversampling_cascade(w, tables->decimator, s));
  }
  add_budget_share(state);
}

void prefilter_bounds(benchmark::State& state, bool wide) {
  auto tables = velloran::synth::build_prefilter_tables();
  tables.wide_interval_kernels = wide ? 1 : 0;
  // The 32 blocks of 8 intervals follow one sine across block borders, with arguments from 0 to
  // 25.5. They are filled once, so the loop times the prefilter step alone.
  std::array<velloran::synth::SubStepBlockRecord, 32> blocks;
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 8; ++i) {
      const double v = std::sin(0.1 * (8 * j + i));
      blocks[j].block[i] = velloran::dsp::widen_outward(v, v);
    }
  velloran::synth::PrefilterBoundsState prefilter;
  for (auto _ : state) {
    auto r = velloran::synth::advance_prefilter_bounds(prefilter, tables, blocks);
    // Carries the new state into the next iteration, so successive calls advance the filter
    // instead of repeating its first step.
    if (r) prefilter = r->state;
    benchmark::DoNotOptimize(r);
  }
  add_budget_share(state);
}

void mix_weights(benchmark::State& state, KernelLevel level) {
  const auto tables = tables_at(level, false);
  std::array<double, 60> values;
  for (int i = 0; i < 60; ++i) values[i] = std::cos(0.3 * i);
  velloran::synth::Block32 out;
  for (auto _ : state) {
    // One iteration mixes all three channels, so the budget share covers the three together, as
    // the benchmark name says.
    for (std::size_t c = 0; c < 3; ++c) {
      velloran::synth::mix_kernel_weights(level, tables->kernel_weights, values, c, out);
      benchmark::DoNotOptimize(out);
    }
  }
  add_budget_share(state);
}

void packed_sine(benchmark::State& state, KernelLevel level) {
  const auto tables = tables_at(level, false);
  std::array<double, 32> phases;
  for (int i = 0; i < 32; ++i) phases[i] = 0.37 * i;
  velloran::synth::Block32 out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        velloran::synth::evaluate_packed_sine_block(out, level, tables->sine, phases));
  }
  add_budget_share(state);
}

const char* level_name(KernelLevel level) {
  return level == KernelLevel::Scalar ? "scalar" : level == KernelLevel::FourLane ? "x4" : "x8";
}

// Registers at run time because the usable kernels depend on the CPU. Running a level the CPU
// lacks would stop the process with an illegal instruction.
void register_all() {
  for (KernelLevel level : {KernelLevel::Scalar, KernelLevel::FourLane, KernelLevel::EightLane}) {
    if (!available(level, false)) continue;
    const std::string l = level_name(level);
    benchmark::RegisterBenchmark(("point_cascade/" + l).c_str(), point_cascade, level);
    for (bool wide : {false, true}) {
      // The outer check ignored the interval kernels, so this one drops the wide variant on a CPU
      // without AVX2 and keeps the scalar one.
      if (!available(level, wide)) continue;
      benchmark::RegisterBenchmark(
          ("bounded_decimation/" + l + (wide ? "/wide_intervals" : "/scalar_intervals")).c_str(),
          bounded_decimation, level, wide);
    }
    benchmark::RegisterBenchmark(("mix_kernel_weights/3_channels/" + l).c_str(), mix_weights, level);
    benchmark::RegisterBenchmark(("packed_sine_block/" + l).c_str(), packed_sine, level);
  }
  benchmark::RegisterBenchmark("prefilter_bounds/scalar_intervals", prefilter_bounds, false);
  // The scalar level is always available, so this call comes down to the AVX2 test alone.
  if (available(KernelLevel::Scalar, true)) {
    benchmark::RegisterBenchmark("prefilter_bounds/wide_intervals", prefilter_bounds, true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before RunSpecifiedBenchmarks, which sees only what is registered by then. That is
  // why this program has its own main instead of BENCHMARK_MAIN.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
