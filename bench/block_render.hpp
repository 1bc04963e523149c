#pragma once

// What the block-rendering benchmarks share: 256-frame blocks at 48 kHz,
// rendered for as long as the benchmark runs, reported in audio seconds.
// Renders add into their buffers, so each block starts from silence as an
// output callback's would; otherwise the sums grow without bound.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <span>

namespace velloran::bench {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

inline void report_real_time(benchmark::State& state) {
  state.counters["audio_seconds"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

template <class Render>
void run_blocks(benchmark::State& state, Render&& render) {
  std::array<float, kBlock> left{}, right{};
  for (auto _ : state) {
    left.fill(0.0f);
    right.fill(0.0f);
    render(std::span<float>(left), std::span<float>(right));
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  report_real_time(state);
}

}  // namespace velloran::bench
