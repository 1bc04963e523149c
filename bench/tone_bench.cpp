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

void BM_FactoryTone(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(1));
  state.SetLabel(std::string(sound_design::factory_sounds()[index].id));
  auto tone = sound_design::build_tone(sound_design::factory_sounds()[index].id, std::nullopt, 48000);
  if (!tone) {
    state.SkipWithError(tone.error().c_str());
    return;
  }
  if (state.range(0) == 1) {
    for (std::size_t k = 0; k < kHeldKeys; ++k) sound_design::send_tone_note(**tone, static_cast<std::uint8_t>(48 + k), 100);
    bench::run_blocks(state, [&](std::span<float> l, std::span<float> r) { sound_design::render_tone(**tone, l, r); });
    return;
  }
  auto instrument = synth::build_modular_instrument((*tone)->instrument.program, sound_design::kToneVoiceCount,
                                                    bench::kRate);
  if (!instrument) {
    state.SkipWithError(instrument.error().display().c_str());
    return;
  }
  for (std::size_t k = 0; k < kHeldKeys; ++k) {
    synth::note_on_modular_instrument(*instrument, static_cast<std::uint8_t>(48 + k), 0.0f, 100.0f / 127.0f);
  }
  bench::run_blocks(state, [&](std::span<float> l, std::span<float> r) {
    (void)synth::render_modular_instrument(*instrument, l, r);
  });
}
// A fixed count of blocks, so both sides render the same stretch of each
// note's envelope.
BENCHMARK(BM_FactoryTone)->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, 39, 1)})->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
