// The data callback's conversion cost per device format. One callback of
// 256 stereo frames at 48 kHz has 5.33 ms; the callback's own work (taking
// the chunks, interleaving, sanitising, converting) should stay within 1 %
// of that, i.e. 53 us. "budget_percent" is the measured share of the period;
// "bare" renders the same engine without any conversion, for the ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpal-core/output/output_renderer.hpp"
#include "cpal-core/output/output_stream.hpp"

namespace velloran::cpal {
namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kPeriodSeconds = static_cast<double>(kFrames) / 48000.0;

// A cheap but non-constant signal, with an occasional out-of-range and
// non-finite sample so the sanitiser's branches are taken.
class SawEngine : public BlockEngine {
 public:
  void render_block(std::span<float> left, std::span<float> right) override {
    for (std::size_t i = 0; i < left.size(); ++i) {
      phase_ += 0.0123f;
      if (phase_ > 1.2f) phase_ -= 2.4f;
      left[i] = phase_;
      right[i] = -phase_;
    }
    if (!left.empty()) left[0] = (++count_ % 64 == 0) ? __builtin_nanf("") : left[0];
  }

 private:
  float phase_ = 0.0f;
  std::uint64_t count_ = 0;
};

// Percent of one 256-frame period at 48 kHz spent per call, wall clock.
void record_budget(benchmark::State& bench, std::chrono::steady_clock::time_point start) {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double per_call = elapsed / static_cast<double>(std::max<benchmark::IterationCount>(bench.iterations(), 1));
  bench.counters["budget_percent"] = 100.0 * per_call / kPeriodSeconds;
}

OutputCallbackState make_state(std::uint16_t channels) {
  OutputCallbackState state;
  state.slot = std::make_shared<RendererSlot>();
  state.slot->renderer = new_output_renderer(std::make_unique<SawEngine>(), std::nullopt, kFrames, channels);
  state.sample_rate = 48000;
  return state;
}

template <typename T>
void BM_FillOutputBuffer(benchmark::State& bench) {
  std::uint16_t channels = static_cast<std::uint16_t>(bench.range(0));
  OutputCallbackState state = make_state(channels);
  std::vector<T> out(std::size_t{kFrames} * channels);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : bench) {
    fill_output_buffer(out.data(), out.size(), state, 48000);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  record_budget(bench, start);
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * kFrames);
}

void BM_BareEngine(benchmark::State& bench) {
  SawEngine engine;
  std::vector<float> left(kFrames), right(kFrames);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : bench) {
    engine.render_block(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  record_budget(bench, start);
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * kFrames);
}

BENCHMARK(BM_BareEngine);
BENCHMARK(BM_FillOutputBuffer<std::int8_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<std::int16_t>)->Arg(2)->Arg(1)->Arg(6);
BENCHMARK(BM_FillOutputBuffer<std::int32_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<std::int64_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<std::uint8_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<std::uint16_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<std::uint32_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<std::uint64_t>)->Arg(2);
BENCHMARK(BM_FillOutputBuffer<float>)->Arg(2)->Arg(1)->Arg(6);
BENCHMARK(BM_FillOutputBuffer<double>)->Arg(2);

}  // namespace
}  // namespace velloran::cpal
