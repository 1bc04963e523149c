// Each factory preset with 16 held voices for one second at 48 kHz, its
// nodes at the node rate its quality gives (48 kHz times 1, 2 or 4), as an
// instrument plays it. The "realtime" counter is seconds of audio per second
// of rendering: above 1 keeps up with the output.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

namespace {

using namespace velloran::synth;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 480;
constexpr std::size_t kBlocksPerSecond = 100;

void render_preset(benchmark::State& state, Patch (*build)()) {
  const auto program = compile_patch(build());
  if (!program.has_value()) {
    state.SkipWithError(program.error().display().c_str());
    return;
  }
  const auto& play_mode = (*program)->voice.play_mode;
  auto bank = build_voice_bank(play_mode, 16, VoiceBankContext{voice_program(*program), kRate});
  if (!bank.has_value()) {
    state.SkipWithError(bank.error().display().c_str());
    return;
  }
  // A mono bank holds one voice; it still gets the 16 keys, last one sounding.
  for (std::uint8_t v = 0; v < 16; ++v) note_on_voice_bank(*bank, static_cast<std::uint8_t>(48 + v), 0.0f, 1.0f);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBlocksPerSecond; ++b) {
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
      render_voice_bank(*bank, left, right);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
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
    {"monophonic_stacked_lead", build_monophonic_stacked_lead},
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
  for (const Entry& e : kPresets) {
    benchmark::RegisterBenchmark((std::string("BM_PresetSecond/") + e.name).c_str(),
                                 [build = e.build](benchmark::State& s) { render_preset(s, build); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
