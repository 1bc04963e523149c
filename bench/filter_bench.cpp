// Cost per sample of each filter and of the oversampler (one sample per
// iteration, so "Time" is nanoseconds per sample), beside its share of the
// per-sample budget at 48 kHz (1 / 48000 s): "budget" prints as a time, so
// budget=917u means 0.000917 of a sample period.

#include <array>
#include <cmath>

#include <benchmark/benchmark.h>

#include "filter-core/equalizer_biquad.hpp"
#include "filter-core/filter_bank.hpp"
#include "filter-core/ladder_filter.hpp"
#include "filter-core/lane_tanh.hpp"
#include "filter-core/svf_filter.hpp"
#include "fx-core/oversample/oversampler.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "synth-core/synth/modular/parameter/wide_smoother.hpp"
#include "synth-core/synth/modular/patch/legacy_stereo_history.hpp"

namespace {

using namespace velloran;

void report_per_sample(benchmark::State& state) {
  const double samples = static_cast<double>(state.iterations());
  state.counters["budget"] = benchmark::Counter(
      samples / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A slowly moving input keeps every path honest without denormals.
float input_at(std::size_t n) { return 0.5f * std::sin(0.001f * static_cast<float>(n % 6283)); }

void BM_EqualizerFrame(benchmark::State& state) {
  filter::EqualizerBiquad eq =
      filter::new_equalizer_biquad({1000, 6, 1, filter::EqualizerMode::peak}, 48000.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_equalizer_biquad(eq, {1000, 6, 1, filter::EqualizerMode::peak});
    const double x = input_at(n++);
    benchmark::DoNotOptimize(filter::process_equalizer_frame(eq, x, -x));
  }
  report_per_sample(state);
}
BENCHMARK(BM_EqualizerFrame);

void BM_SvfDouble(benchmark::State& state) {
  filter::SvfFilter svf = filter::new_svf_filter(48000.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_svf_coefficients(svf, 1200.0, 2.0);
    benchmark::DoNotOptimize(filter::step_svf(svf, input_at(n++)));
  }
  report_per_sample(state);
}
BENCHMARK(BM_SvfDouble);

void BM_SvfSingle(benchmark::State& state) {
  filter::SvfFilterF32 svf = filter::new_svf_filter_f32(48000.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_svf_f32_resonance(svf, 1200.0f, 0.6f);
    benchmark::DoNotOptimize(filter::process_svf_f32_sample(svf, input_at(n++)));
  }
  report_per_sample(state);
}
BENCHMARK(BM_SvfSingle);

// Argument: 1 sweeps the cutoff every sample (a tangent per sample).
void BM_SvfDoubleModulated(benchmark::State& state) {
  filter::SvfFilter svf = filter::new_svf_filter(48000.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_svf_coefficients(svf, 500.0 + static_cast<double>(n % 1000), 2.0);
    benchmark::DoNotOptimize(filter::step_svf(svf, input_at(n++)));
  }
  report_per_sample(state);
}
BENCHMARK(BM_SvfDoubleModulated);

void BM_FilterBank(benchmark::State& state) {
  filter::FilterBankState bank = filter::new_filter_bank(48000.0f);
  const filter::FilterBankRawControls raw = filter::filter_bank_default_controls();
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_filter_bank(bank, raw);
    benchmark::DoNotOptimize(filter::process_filter_bank_sample(bank, input_at(n++)));
  }
  report_per_sample(state);
}
BENCHMARK(BM_FilterBank);

// Argument: saturation in percent (0 is the closed-form path).
void BM_LadderDouble(benchmark::State& state) {
  filter::LadderFilterState ladder = filter::new_ladder_filter(48000.0f);
  const double saturation = static_cast<double>(state.range(0)) / 100.0;
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_ladder_filter(ladder, {1500, 0.9, 6, saturation, 0.3});
    const filter::LadderOutputs o = filter::process_ladder_sample(ladder, input_at(n++));
    benchmark::DoNotOptimize(filter::interpolate_ladder_slope(o, filter::LadderMode::lowpass, 18));
  }
  report_per_sample(state);
}
BENCHMARK(BM_LadderDouble)->Arg(0)->Arg(100);

void BM_LadderSingle(benchmark::State& state) {
  filter::LadderFilterState ladder = filter::new_ladder_filter(48000.0f);
  const float saturation = static_cast<float>(state.range(0)) / 100.0f;
  std::size_t n = 0;
  for (auto _ : state) {
    filter::update_ladder_filter_f32(ladder, {1500, 0.9f, 6, saturation, 0.3f});
    const filter::LadderOutputsF32 o = filter::process_ladder_sample_f32(ladder, input_at(n++));
    benchmark::DoNotOptimize(
        filter::interpolate_ladder_slope_f32(o, filter::LadderMode::lowpass, 18));
  }
  report_per_sample(state);
}
BENCHMARK(BM_LadderSingle)->Arg(0)->Arg(100);

// Sixteen driven ladders, at different cutoffs and inputs, one sample of
// each per iteration ("Time" is per sample of all sixteen): each solved
// alone (0), all their solves side by side into one record per ladder (1),
// or side by side with the taps left in lanes, as the node takes them (2).
void BM_LadderSixteen(benchmark::State& state) {
  constexpr std::size_t kLadders = 16;
  std::array<filter::LadderFilterState, kLadders> ladders;
  std::array<filter::LadderFilterState*, kLadders> pointers{};
  for (std::size_t i = 0; i < kLadders; ++i) {
    ladders[i] = filter::new_ladder_filter(48000.0f);
    filter::update_ladder_filter_f32(ladders[i], {180.0f + 90.0f * static_cast<float>(i), 0.7f, 6, 1.0f, 0.5f});
    pointers[i] = &ladders[i];
  }
  const std::int64_t way = state.range(0);
  std::array<float, kLadders> inputs{};
  std::array<filter::LadderOutputsF32, kLadders> outputs;
  filter::LadderTapLanes taps{};
  std::size_t n = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kLadders; ++i) inputs[i] = input_at(n * 3 + i * 97) * 2.0f;
    ++n;
    if (way == 2) {
      filter::process_ladder_samples_f32(pointers, inputs, taps);
      benchmark::DoNotOptimize(&taps);
    } else if (way == 1) {
      filter::process_ladder_samples_f32(pointers, inputs, outputs);
    } else {
      for (std::size_t i = 0; i < kLadders; ++i) outputs[i] = filter::process_ladder_sample_f32(ladders[i], inputs[i]);
    }
    benchmark::DoNotOptimize(outputs.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state);
}
BENCHMARK(BM_LadderSixteen)->Arg(0)->Arg(1)->Arg(2);

// The ladder's tanh side by side with the C library's, over the stage values
// a driven ladder gives (a few units either side of zero). Each iteration
// runs a block of 64 values: independent arguments, so these time
// throughput; the solver's own chain is timed by BM_LadderSingle/100.
std::array<double, 64> tanh_arguments() {
  std::array<double, 64> xs{};
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = 6.0 * std::sin(0.37 * static_cast<double>(i)) + 0.01;
  return xs;
}

void BM_TanhLibrary(benchmark::State& state) {
  const std::array<double, 64> xs = tanh_arguments();
  std::array<double, 64> out{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < xs.size(); ++i) out[i] = std::tanh(xs[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(BM_TanhLibrary);

void BM_TanhLanes(benchmark::State& state) {
  const std::array<double, 64> xs = tanh_arguments();
  std::array<double, 64> out{};
  for (auto _ : state) {
    filter::lane_tanh_values(xs, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}
BENCHMARK(BM_TanhLanes);

// Argument: factor code (1 = x2, 2 = x4); one output sample per iteration.
void BM_Oversampler(benchmark::State& state) {
  fx::Oversampler engine = fx::new_oversampler(static_cast<std::uint8_t>(state.range(0)), 79, 0);
  std::size_t n = 0;
  for (auto _ : state) {
    const float x = input_at(n++);
    const std::array<float, 4> block = {x, x, x, x};
    benchmark::DoNotOptimize(fx::run_oversampler_sample(engine, block));
  }
  report_per_sample(state);
}
BENCHMARK(BM_Oversampler)->Arg(1)->Arg(2);

void BM_ParameterSmoother(benchmark::State& state) {
  std::array<fx::ParameterSmoother, 1> smoother = {fx::new_one_pole_smoother(0, 20, 48000)};
  std::size_t n = 0;
  for (auto _ : state) {
    smoother[0].target = (n++ / 4800) % 2 ? 1.0 : 0.0;
    benchmark::DoNotOptimize(fx::step_smoother(smoother, 0));
  }
  report_per_sample(state);
}
BENCHMARK(BM_ParameterSmoother);

}  // namespace
// Reading a wide smoother while the node runtime moves it: the common
// two-sum and scaling, and the exact rounding near the subnormal range.
void BM_WideSmootherRead(benchmark::State& state) {
  synth::WideSmoother smoother = synth::new_wide_smoother(0.7, 20, 48000);
  const double tiny = state.range(0) != 0 ? 0x1p-1030 : 1.0;
  std::size_t n = 0;
  for (auto _ : state) {
    smoother.scaled_high = (0.5 + static_cast<double>(n++ % 97) * 1e-3) * tiny * 0x1p512;
    smoother.scaled_low = smoother.scaled_high * 0x1p-60;
    benchmark::DoNotOptimize(synth::renormalize_wide_value(smoother));
  }
  report_per_sample(state);
}
BENCHMARK(BM_WideSmootherRead)->Arg(0)->Arg(1);

// One stereo output sample; argument: quality code (1 = x2, 2 = x4) times
// 10 plus 1 when the channels differ (two engines) or 0 while linked.
void BM_LegacyStereoHistory(benchmark::State& state) {
  const auto code = static_cast<std::uint8_t>(state.range(0) / 10);
  const bool split = state.range(0) % 10 != 0;
  synth::LegacyStereoHistory history = synth::new_legacy_stereo_history(code, 79, 0);
  std::size_t n = 0;
  for (auto _ : state) {
    const float x = input_at(n++);
    const synth::OversampledBlock left = {x, x, x, x};
    const synth::OversampledBlock right = split ? synth::OversampledBlock{-x, x, x, x} : left;
    benchmark::DoNotOptimize(synth::process_legacy_stereo_sample(history, left, right, 0.8f));
  }
  report_per_sample(state);
}
BENCHMARK(BM_LegacyStereoHistory)->Arg(10)->Arg(11)->Arg(20)->Arg(21);

BENCHMARK_MAIN();
