// The Tone of every factory sound beside the modular instrument it wraps,
// at 48 kHz in 256-frame blocks with 16 held keys, as multiples of real
// time (the "audio_seconds" rate). Both sides play the same compiled
// Program; a factory tone has no effects stage, so render_tone should cost
// at most 2 % more than render_modular_instrument.
//
// Args: 0 the bare instrument, 1 the tone; factory index (the two sides of
// one sound run one after the other). Compare with
// --benchmark_repetitions and the medians: the machine's load moves single
// runs by more than the difference looked for.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <optional>
#include <string>

#include "block_render.hpp"
#include "sound-design-core/factory/factory_sounds.hpp"
#include "sound-design-core/tone/tone.hpp"

namespace {

using namespace velloran;

constexpr std::size_t kHeldKeys = 16;

// The factory sound's tone and a bare instrument on the same Program, both
// holding the 16 keys; none (and the benchmark skipped) when either fails.
struct ToneBeside {
  sound_design::BoxedTone tone;
  synth::ModularInstrument instrument;
};

std::optional<ToneBeside> tone_beside_instrument(benchmark::State& state, std::size_t index) {
  state.SetLabel(std::string(sound_design::factory_sounds()[index].id));
  auto tone = sound_design::build_tone(sound_design::factory_sounds()[index].id, std::nullopt, 48000);
  if (!tone) {
    state.SkipWithError(tone.error().c_str());
    return std::nullopt;
  }
  auto instrument = synth::build_modular_instrument((*tone)->instrument.program, sound_design::kToneVoiceCount,
                                                    bench::kRate);
  if (!instrument) {
    state.SkipWithError(instrument.error().display().c_str());
    return std::nullopt;
  }
  for (std::size_t k = 0; k < kHeldKeys; ++k) {
    const auto key = static_cast<std::uint8_t>(48 + k);
    sound_design::send_tone_note(**tone, key, 100);
    synth::note_on_modular_instrument(*instrument, key, 0.0f, 100.0f / 127.0f);
  }
  return ToneBeside{std::move(*tone), std::move(*instrument)};
}

void BM_FactoryTone(benchmark::State& state) {
  auto pair = tone_beside_instrument(state, static_cast<std::size_t>(state.range(1)));
  if (!pair) return;
  if (state.range(0) == 1) {
    bench::run_blocks(state, [&](std::span<float> l, std::span<float> r) { sound_design::render_tone(*pair->tone, l, r); });
    return;
  }
  bench::run_blocks(state, [&](std::span<float> l, std::span<float> r) {
    (void)synth::render_modular_instrument(pair->instrument, l, r);
  });
}
BENCHMARK(BM_FactoryTone)->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, 39, 1)});

// Both sides in one loop, one block each per iteration (their order
// alternating), each timed on its own: the machine's load falls on both
// alike and both render the same stretch of each note's envelope, so
// "tone_over_instrument" is the ratio to hold to at most 1.02.
void BM_FactoryToneRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto pair = tone_beside_instrument(state, static_cast<std::size_t>(state.range(0)));
  if (!pair) return;
  auto& tone = pair->tone;
  auto& instrument = pair->instrument;
  std::array<float, bench::kBlock> left{}, right{};
  Clock::duration tone_time{}, instrument_time{};
  bool tone_first = false;
  auto time_tone = [&] {
    const auto t0 = Clock::now();
    sound_design::render_tone(*tone, left, right);
    tone_time += Clock::now() - t0;
  };
  auto time_instrument = [&] {
    const auto t0 = Clock::now();
    (void)synth::render_modular_instrument(instrument, left, right);
    instrument_time += Clock::now() - t0;
  };
  for (auto _ : state) {
    if (tone_first) {
      time_tone();
      time_instrument();
    } else {
      time_instrument();
      time_tone();
    }
    tone_first = !tone_first;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["tone_over_instrument"] =
      static_cast<double>(tone_time.count()) / static_cast<double>(std::max<Clock::rep>(instrument_time.count(), 1));
}
BENCHMARK(BM_FactoryToneRatio)->DenseRange(0, 39, 1);

}  // namespace

BENCHMARK_MAIN();
