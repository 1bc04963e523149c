// The built-in piano: 1, 8 and 24 held voices at 48 kHz in 256-frame blocks,
// reported as multiples of real time (a block of 256 frames lasts 5.333 ms).
// Beside them one voice's block render alone against the same budget.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "dsp-core/cpu/cpu_features.hpp"

#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/instruments/piano/piano_voice.hpp"

namespace {

using namespace velloran::synth;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;

void report_real_time(benchmark::State& state) {
  // Seconds of audio rendered per second of work (shown as "/s"): the
  // multiple of real time. A block holds 256 / 48000 s of audio.
  state.counters["audio_seconds"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// Renders `voices` held notes block by block; notes are re-struck before
// they decay to keep every voice busy with all its modes.
void time_held_voices(benchmark::State& state, PianoInstrument& piano, std::size_t voices) {
  auto strike = [&] {
    for (std::size_t v = 0; v < voices; ++v) start_piano_note(piano, static_cast<std::uint8_t>(36 + 2 * v), 0.0f, 0.8f);
  };
  strike();
  std::array<float, kBlock> left{}, right{};
  std::size_t blocks = 0;
  for (auto _ : state) {
    if (++blocks % 375 == 0) strike();  // every 2 s
    // The render adds into the buffers: start each block from silence.
    left.fill(0.0f);
    right.fill(0.0f);
    render_piano_block(piano, left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  report_real_time(state);
}

// Arg: held voices.
void BM_PianoHeldVoices(benchmark::State& state) {
  PianoInstrument piano = build_piano_instrument(static_cast<float>(kRate), 24);
  time_held_voices(state, piano, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_PianoHeldVoices)->Arg(1)->Arg(8)->Arg(24);

// 24 held voices with the mode kernels capped at one level (the voices
// take their kernel when built), so the levels a machine without AVX-512F
// runs can be timed here too. Arg: the level's index in kAllKernelLevels.
void BM_PianoHeldVoicesAtLevel(benchmark::State& state) {
  const velloran::dsp::KernelLevel level = velloran::dsp::kAllKernelLevels[state.range(0)];
  if (!velloran::dsp::cpu_supports(level)) {
    state.SkipWithError("this processor lacks the level");
    return;
  }
  PianoInstrument piano = [&] {
    const velloran::dsp::ScopedKernelLevel capped(level);
    return build_piano_instrument(static_cast<float>(kRate), 24);
  }();
  state.SetLabel(std::string(velloran::dsp::kernel_level_name(level)));
  time_held_voices(state, piano, 24);
}
BENCHMARK(BM_PianoHeldVoicesAtLevel)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// One voice's block step on its own, as the pool calls it.
void BM_PianoVoiceBlock(benchmark::State& state) {
  PianoVoice voice = build_piano_voice(static_cast<float>(kRate), sanitize_piano_parameters({}));
  start_piano_voice(voice, 48, 0.0f, 0.8f);
  std::array<float, kBlock> left{}, right{};
  std::size_t blocks = 0;
  for (auto _ : state) {
    if (++blocks % 375 == 0) start_piano_voice(voice, 48, 0.0f, 0.8f);
    left.fill(0.0f);
    right.fill(0.0f);
    render_instrument_voice_block(voice, left, right);
    benchmark::DoNotOptimize(left.data());
  }
  report_real_time(state);
}
BENCHMARK(BM_PianoVoiceBlock);

}  // namespace

BENCHMARK_MAIN();
