#pragma once

// The plate reverb: a mono-summed, predelayed input diffused by four
// allpasses into a tank of four damped, DC-blocked lines, each through a
// slowly modulated allpass and mixed back by a Householder matrix scaled by
// the decay; two output allpasses per side, then the wet cut and width
// stage before the dry/wet mix. All line lengths are planned once per rate.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "fx-core/history/history_buffer.hpp"
#include "fx-core/spatial/wet_tone.hpp"

namespace velloran::fx {

struct PlateReverbLayout {
  float sample_rate = 48000;  // the rate the lengths are planned for
  std::uint64_t predelay_capacity = 0;
  std::array<std::uint64_t, 4> input_allpasses{};
  std::array<std::uint64_t, 4> tank_allpass_delays{};
  // Base delay plus room for the excursion.
  std::array<std::uint64_t, 4> tank_allpass_capacities{};
  std::array<std::uint64_t, 4> tank_lines{};
  std::array<std::uint64_t, 2> output_allpasses{};
  std::uint64_t maximum_excursion = 0;
  std::array<float, 4> lfo_increments{};
  dsp::StorageSize storage;
};

// A non-finite rate plans 48 kHz; others are held to 8000..=384000.
base::Result<PlateReverbLayout, dsp::StorageLayoutError> plan_plate_reverb_layout(float sample_rate);
// The layout's storage; stops the program when the rate cannot be planned
// (supported rates always can).
dsp::StorageSize reverb_layout_or_panic(float sample_rate);

struct PlateAllpass {
  HistoryBuffer line;
  float coefficient = 0;
};

struct PlateReverb {
  HistoryBuffer predelay_line;
  std::array<PlateAllpass, 4> input_allpasses;
  std::array<HistoryBuffer, 4> tank_lines;
  std::array<HistoryBuffer, 4> tank_allpasses;
  std::array<std::uint64_t, 4> tank_allpass_delays{};
  std::array<float, 4> damping_states{};
  std::array<float, 4> dc_states{};
  std::array<float, 4> lfo_phases{};
  std::array<float, 4> lfo_increments{};
  std::uint64_t maximum_excursion = 0;
  std::array<PlateAllpass, 2> left_outputs;
  std::array<PlateAllpass, 2> right_outputs;
  WetToneStage wet;
  float damping_coefficient = 0;
  float dc_coefficient = 0;
  float diffusion = 1;
  float diffusion_target = 1;
  float tank_diffusion = 1;
  float tank_diffusion_target = 1;
  float diffusion_smoothing = 1;
  float decay = 0.8f;
  float damping = 0.4f;
  float mix = 0.3f;
  float predelay_ms = 20;
  float sample_rate = 48000;
  bool started = false;
};

PlateReverb new_plate_reverb(const PlateReverbLayout& layout, float sample_rate);
// The tank low-pass cutoff for a damping value: (1 - damping) x 9500 + 1500 Hz.
double plate_damping_cutoff_hz(double damping);
void set_reverb_damping(PlateReverb& reverb, double damping);
void set_reverb_diffusion(PlateReverb& reverb, double diffusion, double tank_diffusion);
std::pair<float, float> process_plate_reverb(PlateReverb& reverb, float left, float right);
void reset_plate_reverb(PlateReverb& reverb);

// The document node: `values` in the reverb's descriptor order (decay,
// damping, mix, predelay_ms, diffusion, tank_diffusion, low_cut_hz,
// high_cut_hz, width).
inline constexpr std::size_t kReverbValues = 9;
PlateReverb new_reverb_processor(float sample_rate, std::span<const double> values);
void set_reverb_parameters(PlateReverb& reverb, std::span<const double> values);

}  // namespace velloran::fx
