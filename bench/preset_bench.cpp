// Each factory preset with 16 held voices for one second at 48 kHz, its
// nodes at the node rate its quality gives (48 kHz times 1, 2 or 4), as an
// instrument plays it. The "realtime" counter is seconds of audio per second
// of rendering: above 1 keeps up with the output. A monophonic preset holds
// one voice whatever it is given, so its name says so.
//
// The first benchmark times the SoundFont library's piano with 16 held
// voices and keeps its cost per voice-sample; the built-in piano (24 held
// voices) and every preset then report their own cost per sounding
// voice-sample as a multiple of it ("x_soundfont").
// Every figure is processor time, as the "realtime" rate is: on a loaded
// machine wall time would count the other programs' turns too.
// The chord benchmarks play changing chords with releases and more notes
// than voices, so release tails and voice steals are timed too.
// VELLORAN_KERNEL_LEVEL=avx2 (say) times the kernels of a lower level.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel_level_cap.hpp"
#include "library_synth.hpp"
#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

namespace {

using namespace velloran::synth;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 480;
constexpr std::size_t kBlocksPerSecond = 100;
constexpr std::size_t kVoices = 16;

// The library piano's nanoseconds per voice-sample, set by the first
// benchmark of the run (0 when it was filtered out or could not run).
double soundfont_ns_per_voice_sample = 0.0;

// This thread's processor time in nanoseconds.
double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_SoundFontPianoVoiceSample(benchmark::State& state) {
  const velloran::bench::LibrarySynth library(kRate, static_cast<int>(kVoices));
  fluid_synth_t* synth = library.get();
  if (synth == nullptr) return state.SkipWithError("the library cannot load the installed bank");
  auto strike = [&] {
    for (int v = 0; v < static_cast<int>(kVoices); ++v) fluid_synth_noteon(synth, 0, 36 + 2 * v, 100);
  };
  fluid_synth_program_change(synth, 0, 0);
  strike();
  std::vector<float> left(kBlock), right(kBlock);
  double voice_samples = 0.0;
  const double start = thread_cpu_ns();
  for (auto _ : state) {
    strike();  // once a second, so every voice keeps sounding
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b) {
      fluid_synth_write_float(synth, static_cast<int>(kBlock), left.data(), 0, 1, right.data(), 0, 1);
      voice_samples += static_cast<double>(fluid_synth_get_active_voice_count(synth)) * kBlock;
    }
    benchmark::DoNotOptimize(left.data());
  }
  const double elapsed = thread_cpu_ns() - start;
  if (voice_samples > 0.0) soundfont_ns_per_voice_sample = elapsed / voice_samples;
  state.counters["ns_per_voice_sample"] = soundfont_ns_per_voice_sample;
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// What a preset costs per sounding voice-sample, beside the library piano.
void report_voice_sample_cost(benchmark::State& state, double elapsed_ns, double voice_samples) {
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (voice_samples <= 0.0) return;
  const double cost = elapsed_ns / voice_samples;
  state.counters["ns_per_voice_sample"] = cost;
  if (soundfont_ns_per_voice_sample > 0.0) state.counters["x_soundfont"] = cost / soundfont_ns_per_voice_sample;
}

// The preset compiled into a 16-voice bank at its node rate; none (and the
// benchmark skipped) when it does not compile or build.
std::optional<VoiceBank> preset_bank(benchmark::State& state, Patch (*build)()) {
  const auto program = compile_patch(build());
  if (!program.has_value()) {
    state.SkipWithError(program.error().display().c_str());
    return std::nullopt;
  }
  auto bank = build_voice_bank((*program)->voice.play_mode, kVoices, VoiceBankContext{voice_program(*program), kRate});
  if (!bank.has_value()) {
    state.SkipWithError(bank.error().display().c_str());
    return std::nullopt;
  }
  return std::move(*bank);
}

// One block from silence; adds the block's sounding voice-samples.
void render_block(VoiceBank& bank, std::vector<float>& left, std::vector<float>& right, double& voice_samples) {
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  render_voice_bank(bank, left, right);
  voice_samples += static_cast<double>(count_sounding_voice_bank(bank)) * kBlock;
}

void render_preset(benchmark::State& state, Patch (*build)()) {
  auto bank = preset_bank(state, build);
  if (!bank) return;
  // A mono bank holds one voice; it still gets the 16 keys, last one sounding.
  for (std::uint8_t v = 0; v < kVoices; ++v) note_on_voice_bank(*bank, static_cast<std::uint8_t>(48 + v), 0.0f, 1.0f);
  std::vector<float> left(kBlock), right(kBlock);
  double voice_samples = 0.0;
  const double start = thread_cpu_ns();
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b) {
      render_block(*bank, left, right, voice_samples);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const double elapsed = thread_cpu_ns() - start;
  state.counters["voices"] = static_cast<double>(count_sounding_voice_bank(*bank));
  report_voice_sample_cost(state, elapsed, voice_samples);
}

// Four-note chords changing every quarter second, each released after a
// fifth of a second, on a 16-voice bank: the fifth chord onward steals
// voices still in their release tails.
void play_chords(benchmark::State& state, Patch (*build)()) {
  auto bank = preset_bank(state, build);
  if (!bank) return;
  constexpr std::uint8_t kRoots[] = {48, 53, 55, 50, 57, 52, 59, 45};
  constexpr std::uint8_t kShape[] = {0, 4, 7, 11};
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t block = 0;
  std::size_t chord = 0;
  double voice_samples = 0.0;
  const double start = thread_cpu_ns();
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b, ++block) {
      const std::size_t in_chord = block % 25;  // 25 blocks of 10 ms
      if (in_chord == 0) {
        const std::uint8_t root = kRoots[chord++ % std::size(kRoots)];
        for (std::uint8_t step : kShape) note_on_voice_bank(*bank, static_cast<std::uint8_t>(root + step), 0.0f, 0.8f);
      } else if (in_chord == 20) {
        const std::uint8_t root = kRoots[(chord - 1) % std::size(kRoots)];
        for (std::uint8_t step : kShape) note_off_voice_bank(*bank, static_cast<std::uint8_t>(root + step));
      }
      render_block(*bank, left, right, voice_samples);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const double elapsed = thread_cpu_ns() - start;
  report_voice_sample_cost(state, elapsed, voice_samples);
}

// The built-in piano with 24 held voices, timed as the presets are and
// beside the same library piano. The notes are struck again every two
// seconds, so every voice keeps all its modes sounding; between strikes
// they are held long enough for their fast amplitudes to fall below the
// normal floats.
void render_piano(benchmark::State& state) {
  constexpr std::size_t kPianoVoices = 24;
  PianoInstrument piano = build_piano_instrument(kRate, kPianoVoices);
  auto strike = [&] {
    for (std::size_t v = 0; v < kPianoVoices; ++v) {
      start_piano_note(piano, static_cast<std::uint8_t>(36 + 2 * v), 0.0f, 0.8f);
    }
  };
  std::vector<float> left(kBlock), right(kBlock);
  double voice_samples = 0.0;
  std::size_t seconds = 0;
  const double start = thread_cpu_ns();
  for (auto _ : state) {
    if (seconds++ % 2 == 0) strike();
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b) {
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
      render_piano_block(piano, left, right);
      voice_samples += static_cast<double>(count_sounding_pool_voices(piano.pool)) * kBlock;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const double elapsed = thread_cpu_ns() - start;
  state.counters["voices"] = static_cast<double>(count_sounding_pool_voices(piano.pool));
  report_voice_sample_cost(state, elapsed, voice_samples);
}

struct Entry {
  const char* name;
  Patch (*build)();
};

const Entry kPresets[] = {
    {"warm_poly", build_modular_warm_poly},
    {"phase_bell", build_modular_phase_bell},
    {"spectrum_pad", build_modular_spectrum_pad},
    {"driven_ladder", build_modular_driven_ladder},
    {"spectral_voice", build_modular_spectral_voice},
    {"state_variable_voice", build_modular_state_variable_voice},
    {"additive_glass", build_modular_additive_glass},
    {"evolving_additive_contours", build_modular_evolving_additive_contours},
    {"spectral_morph_polar", [] { return build_modular_spectral_morph(SpectralInterpolation::Polar); }},
    {"spectral_morph_cartesian", [] { return build_modular_spectral_morph(SpectralInterpolation::Cartesian); }},
    {"stereo_sample_loop", build_modular_stereo_sample_loop},
    {"stereo_grain_cloud", build_modular_stereo_grain_cloud},
    {"independent_unison", build_modular_independent_unison},
    {"monophonic_stacked_lead_one_voice", build_monophonic_stacked_lead},
    {"multi_segment_one_shot", [] { return build_modular_multi_segment_motion(FunctionMode::OneShot); }},
    {"multi_segment_gated", [] { return build_modular_multi_segment_motion(FunctionMode::Gated); }},
    {"colored_noise", build_modular_colored_noise},
    {"physical_hz_noise", build_modular_physical_hz_noise},
    {"slew_linear", [] { return build_modular_slew_sequence(SlewMode::Linear); }},
    {"slew_exponential", [] { return build_modular_slew_sequence(SlewMode::Exponential); }},
    {"sequential_pitch_routing", build_sequential_pitch_routing},
    {"three_row_control_sequence", build_three_row_control_sequence},
    {"delayed_pulse_contours", build_delayed_pulse_contours},
    {"clocked_control_bank", build_clocked_control_bank},
    {"fractional_sync_lead", build_fractional_sync_lead},
    {"shared_phase_wave_blend", build_shared_phase_wave_blend},
    {"folded_sine_contours", build_folded_sine_contours},
    {"modulated_partial_contours", build_modulated_partial_contours},
    {"project_synced_sequence", build_project_synced_sequence},
};

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("BM_SoundFontPianoVoiceSample", BM_SoundFontPianoVoiceSample)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_PianoSecond/held_24_voices", render_piano)->Unit(benchmark::kMillisecond);
  for (const Entry& e : kPresets) {
    benchmark::RegisterBenchmark((std::string("BM_PresetSecond/") + e.name).c_str(),
                                 [build = e.build](benchmark::State& s) { render_preset(s, build); })
        ->Unit(benchmark::kMillisecond);
  }
  for (const Entry& e : kPresets) {
    benchmark::RegisterBenchmark((std::string("BM_PresetChords/") + e.name).c_str(),
                                 [build = e.build](benchmark::State& s) { play_chords(s, build); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

VELLORAN_BENCHMARK_MAIN_WITH_LEVEL_CAP()
