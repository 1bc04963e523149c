// The SoundFont synthesiser at 48 kHz in 256-frame blocks with 24 held
// voices of the installed General MIDI bank, beside the library's own
// fluid_synth_write_float on a synthesiser with the same settings and notes:
// the layer around the library should cost nothing measurable. Reported as
// multiples of real time. A last benchmark reports the memory one
// synthesiser keeps (the library's C allocations, from mallinfo2).

#include <benchmark/benchmark.h>
#include <fluidsynth.h>
#include <malloc.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "library_synth.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"

namespace {

using namespace velloran::synth;

constexpr std::int32_t kRate = 48000;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kVoices = 24;
constexpr std::uint8_t kOrgan = 19;  // holds while keys are down

void report_real_time(benchmark::State& state) {
  state.counters["audio_seconds"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

SoundFontBankHandle installed_bank() {
  static const SoundFontBankHandle bank = [] {
    std::ifstream in("/usr/share/sounds/sf2/TimGM6mb.sf2", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto loaded = load_soundfont_bank(bytes);
    return loaded ? *loaded : SoundFontBankHandle{};
  }();
  return bank;
}

void BM_SoundFontSynthVoices(benchmark::State& state) {
  if (!installed_bank()) return state.SkipWithError("the installed bank does not load");
  auto built = new_soundfont_synthesizer(installed_bank(), kRate, kVoices);
  if (!built) return state.SkipWithError("the synthesiser cannot be built");
  SoundFontSynth synth = std::move(*built);
  std::array<float, kBlock> left{}, right{};
  for (std::uint8_t key = 36; soundfont_active_voice_count(synth) < kVoices && key < 100; ++key) {
    start_soundfont_note(synth, 0, kOrgan, key, 100);
  }
  render_soundfont_synthesizer(synth, left, right);
  for (auto _ : state) {
    render_soundfont_synthesizer(synth, left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["voices"] = static_cast<double>(soundfont_active_voice_count(synth));
  report_real_time(state);
}
BENCHMARK(BM_SoundFontSynthVoices);

// The same notes on a bare library synthesiser loaded from the bank file.
void BM_LibraryWriteFloatVoices(benchmark::State& state) {
  const velloran::bench::LibrarySynth library(kRate, static_cast<int>(kVoices));
  fluid_synth_t* synth = library.get();
  if (synth == nullptr) return state.SkipWithError("the library cannot load the installed bank");
  std::array<float, kBlock> left{}, right{};
  for (int key = 36; fluid_synth_get_active_voice_count(synth) < static_cast<int>(kVoices) && key < 100; ++key) {
    fluid_synth_program_change(synth, 0, kOrgan);
    fluid_synth_noteon(synth, 0, key, 100);
  }
  fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
  for (auto _ : state) {
    fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["voices"] = fluid_synth_get_active_voice_count(synth);
  report_real_time(state);
}
BENCHMARK(BM_LibraryWriteFloatVoices);

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Arg: polyphony. Bytes the first and a second synthesiser over one bank
// keep: each parses the bank; the library's sample cache lets the second
// share the first one's sample data.
void BM_SoundFontSynthMemory(benchmark::State& state) {
  if (!installed_bank()) return state.SkipWithError("the installed bank does not load");
  const auto polyphony = static_cast<std::int32_t>(state.range(0));
  double first = 0.0;
  double second = 0.0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto a = new_soundfont_synthesizer(installed_bank(), kRate, polyphony);
    const std::size_t middle = heap_in_use();
    auto b = new_soundfont_synthesizer(installed_bank(), kRate, polyphony);
    const std::size_t after = heap_in_use();
    if (!a || !b) return state.SkipWithError("the synthesiser cannot be built");
    first = static_cast<double>(middle - before);
    second = static_cast<double>(after - middle);
  }
  state.counters["first_synth_bytes"] = first;
  state.counters["second_synth_bytes"] = second;
  state.counters["bank_bytes"] = static_cast<double>(installed_bank()->bytes.size());
}
BENCHMARK(BM_SoundFontSynthMemory)->Arg(12)->Arg(16)->Arg(48)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
