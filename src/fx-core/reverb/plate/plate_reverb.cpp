/*
 * Turns a stereo input into a plate-style reverb, one sample pair per call. The averaged input
 * passes a predelay and four series allpasses, then enters a feedback tank of four delay lines,
 * whose outputs feed two allpasses per side, a wet tone stage and the dry/wet mix. Planning comes
 * first: it scales the reference lengths to the sample rate and sums the storage, and construction
 * allocates histories from that layout. Processing reads fixed-size histories, so lengths and the
 * largest modulation swing must come from the same layout.
 */
#include "fx-core/reverb/plate/plate_reverb.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp-core/memory/storage_sum.hpp"
#include "fx-core/graph/effect_numeric.hpp"

namespace velloran::fx {
namespace {

constexpr std::array<std::uint64_t, 4> kDiffuserReference = {142, 107, 379, 277};
constexpr std::array<std::uint64_t, 4> kTankLineReference = {672, 4453, 1800, 3720};
constexpr std::array<float, 4> kLfoReference = {0.00053f, 0.00089f, 0.00101f, 0.00121f};
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// Counts at or above this would not have an addressable byte size.
constexpr std::uint64_t kCountLimit = std::uint64_t{1} << 61;

// A NaN or infinite rate plans as 48000 Hz; finite ones are held to 8000 to 384000 so the scaled
// lengths stay bounded.
float planned_rate(float sample_rate) {
  if (!std::isfinite(sample_rate)) return 48000.0f;
  return std::clamp(sample_rate, 8000.0f, 384000.0f);
}

PlateAllpass new_allpass(std::uint64_t length, float coefficient) {
  return {new_history_buffer(length), coefficient};
}

// Reading before pushing makes the delay equal the full history length. The pushed value reuses y,
// so the same g feeds forward and back; with g at 0 this is a plain delay.
float run_allpass(HistoryBuffer& line, float x, float g) {
  const float delayed = sample_at_delay(line, line.samples.size());
  const float y = delayed - g * x;
  push(line, x + g * y);
  return y;
}

// Spreads the four phases over half a turn, at 0, 60, 120 and 180 degrees, so the tank allpasses
// do not swing in step.
void reset_lfo_phases(PlateReverb& reverb) {
  const float third = std::numbers::pi_v<float> / 3.0f;
  reverb.lfo_phases = {0.0f, third, 2.0f * third, std::numbers::pi_v<float>};
}

}  // namespace

base::Result<PlateReverbLayout, dsp::StorageLayoutError> plan_plate_reverb_layout(float sample_rate) {
  const float rate = planned_rate(sample_rate);
  PlateReverbLayout layout;
  layout.sample_rate = rate;
  layout.input_allpasses = scale_padded_reference_lengths(kDiffuserReference, rate);
  layout.tank_allpass_delays = scale_reference_lengths(kDiffuserReference, rate);
  layout.tank_lines = scale_reference_lengths(kTankLineReference, rate);
  // One scaling call serves four uses, picked by index: two output allpass lengths, the modulation
  // excursion and the base part of the predelay.
  const auto outputs_and_excursion = scale_reference_lengths({677, 913, 4, 3072}, rate);
  layout.output_allpasses = {outputs_and_excursion[0], outputs_and_excursion[1]};
  layout.maximum_excursion = outputs_and_excursion[2];
  // Room for the longest predelay the setter admits, 200 ms: 9600 samples at 48000 Hz, added to
  // the scaled base.
  const auto predelay_tail = static_cast<std::uint64_t>(std::floor(static_cast<double>(rate) * 200.0 / 1000.0));
  layout.predelay_capacity = outputs_and_excursion[3] + predelay_tail;
  for (std::size_t i = 0; i < 4; ++i) {
    // Increments are radians per sample referred to 48000 Hz. At 96000 Hz 0.00053 becomes
    // 0.000265, which keeps the modulation speed in time unchanged.
    layout.lfo_increments[i] = kLfoReference[i] * (48000.0f / rate);
  }
  const auto tank_allpasses = plan_reverb_lines(layout.tank_allpass_delays, layout.maximum_excursion);

  dsp::StorageSize total;
  // The count is tested before the multiplication: below 2^61 samples, four bytes each stay under
  // 2^63 and cannot wrap.
  const auto add_line = [&total](std::uint64_t samples) -> bool {
    if (samples >= kCountLimit) return false;
    auto sum = dsp::add_storage_sizes(total, {samples * sizeof(float), 1});
    if (!sum) return false;
    total = *sum;
    return true;
  };
  // Once a line fails, short-circuiting stops further additions, and the partly filled layout is
  // dropped in favour of the error.
  bool fits = true;
  for (const std::uint64_t n : layout.input_allpasses) fits = fits && add_line(n);
  for (std::size_t i = 0; i < 4; ++i) {
    fits = fits && !tank_allpasses[i].overflow && add_line(tank_allpasses[i].samples);
    layout.tank_allpass_capacities[i] = tank_allpasses[i].samples;
  }
  for (const std::uint64_t n : layout.tank_lines) fits = fits && add_line(n);
  // Left and right own separate output histories, so the two lengths are counted twice.
  for (int side = 0; side < 2; ++side) {
    for (const std::uint64_t n : layout.output_allpasses) fits = fits && add_line(n);
  }
  fits = fits && add_line(layout.predelay_capacity);
  if (!fits) return base::unexpected(dsp::StorageLayoutError::CapacityOverflow);
  layout.storage = total;
  return layout;
}

dsp::StorageSize reverb_layout_or_panic(float sample_rate) {
  const auto layout = plan_plate_reverb_layout(sample_rate);
  if (!layout) base::panic("reverb histories must have addressable storage layouts");
  return layout->storage;
}

PlateReverb new_plate_reverb(const PlateReverbLayout& layout, float sample_rate) {
  PlateReverb reverb;
  reverb.predelay_line = new_history_buffer(layout.predelay_capacity);
  constexpr std::array<float, 4> kDiffuserCoefficients = {0.75f, 0.75f, 0.625f, 0.625f};
  for (std::size_t i = 0; i < 4; ++i) {
    reverb.input_allpasses[i] = new_allpass(layout.input_allpasses[i], kDiffuserCoefficients[i]);
    reverb.tank_lines[i] = new_history_buffer(layout.tank_lines[i]);
    reverb.tank_allpasses[i] = new_history_buffer(layout.tank_allpass_capacities[i]);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    reverb.left_outputs[i] = new_allpass(layout.output_allpasses[i], 0.5f);
    reverb.right_outputs[i] = new_allpass(layout.output_allpasses[i], 0.5f);
  }
  reverb.tank_allpass_delays = layout.tank_allpass_delays;
  reverb.lfo_increments = layout.lfo_increments;
  reverb.maximum_excursion = layout.maximum_excursion;
  reset_lfo_phases(reverb);
  // Must be set before set_reverb_damping below, which divides by the stored rate.
  reverb.sample_rate = sample_rate;
  reverb.wet = new_wet_tone_stage(sample_rate);
  const double fs = static_cast<double>(sample_rate);
  // One-pole coefficient for a 25 Hz corner, about 0.00327 at 48000 Hz; the tank subtracts this
  // slow average to remove DC.
  reverb.dc_coefficient = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 25.0 / fs));
  // An 18 ms time constant in samples: 864 at 48000 Hz, giving a step of about 0.00116 per sample.
  const double samples = std::max(fs, 1.0) * 0.018;
  reverb.diffusion_smoothing =
      samples <= 1.1920928955078125e-07 ? 1.0f : static_cast<float>(1.0 - std::exp(-1.0 / samples));
  set_reverb_damping(reverb, 0.4);
  return reverb;
}

// Linear and falling: damping 0 gives 11000 Hz, 0.4 gives 7200 Hz, and 1 would give 1500 Hz.
double plate_damping_cutoff_hz(double damping) { return (1.0 - damping) * 9500.0 + 1500.0; }

// A non-finite damping keeps the previous value; the coefficient is recomputed either way.
void set_reverb_damping(PlateReverb& reverb, double damping) {
  if (std::isfinite(damping)) reverb.damping = static_cast<float>(std::clamp(damping, 0.0, 0.999));
  const double cutoff = plate_damping_cutoff_hz(static_cast<double>(reverb.damping));
  reverb.damping_coefficient = static_cast<float>(
      1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / static_cast<double>(reverb.sample_rate)));
}

void set_reverb_diffusion(PlateReverb& reverb, double diffusion, double tank_diffusion) {
  if (std::isfinite(diffusion)) reverb.diffusion_target = static_cast<float>(std::clamp(diffusion, 0.0, 1.0));
  if (std::isfinite(tank_diffusion)) {
    reverb.tank_diffusion_target = static_cast<float>(std::clamp(tank_diffusion, 0.0, 1.0));
  }
  // Before the first processed sample there is nothing to click, so the current values jump to
  // their targets. Later changes glide inside process_plate_reverb.
  if (!reverb.started) {
    reverb.diffusion = reverb.diffusion_target;
    reverb.tank_diffusion = reverb.tank_diffusion_target;
  }
}

std::pair<float, float> process_plate_reverb(PlateReverb& reverb, float left, float right) {
  reverb.started = true;
  // Pushed before the read, so a predelay of zero returns the current input at delay 1.
  push(reverb.predelay_line, (left + right) * 0.5f);
  const double wanted = std::floor(static_cast<double>(reverb.predelay_ms) * reverb.sample_rate / 1000.0);
  const auto capacity = static_cast<double>(reverb.predelay_line.samples.size());
  // NaN is caught first because std::clamp would pass it on and its conversion to an integer is
  // undefined. For example, 20 ms at 48000 Hz gives 960 places, read at delay 961.
  const double places = std::isnan(wanted) ? 0.0 : std::clamp(wanted, 0.0, capacity - 1.0);
  float x = sample_at_delay(reverb.predelay_line, static_cast<std::uint64_t>(places) + 1);

  reverb.diffusion += (reverb.diffusion_target - reverb.diffusion) * reverb.diffusion_smoothing;
  // Gains follow the smoothed diffusion: at 1 they are 0.75 and 0.625, at 0 the diffusers become
  // plain delays.
  const float g1 = 0.75f * reverb.diffusion;
  const float g2 = 0.625f * reverb.diffusion;
  const std::array<float, 4> gains = {g1, g1, g2, g2};
  for (std::size_t i = 0; i < 4; ++i) x = run_allpass(reverb.input_allpasses[i].line, x, gains[i]);
  const float v = x;

  reverb.tank_diffusion += (reverb.tank_diffusion_target - reverb.tank_diffusion) * reverb.diffusion_smoothing;
  const float a = 0.618f * reverb.tank_diffusion;
  std::array<float, 4> h{};
  const auto excursion = static_cast<float>(reverb.maximum_excursion);
  for (std::size_t i = 0; i < 4; ++i) {
    HistoryBuffer& line = reverb.tank_lines[i];
    // The four line outputs are read in this loop before any feedback is pushed, so the lines
    // advance together.
    const float t = sample_at_delay(line, line.samples.size());
    reverb.damping_states[i] += (t - reverb.damping_states[i]) * reverb.damping_coefficient;
    // The second one-pole tracks the slow part of the damped signal; subtracting it leaves a
    // high-passed u.
    reverb.dc_states[i] += (reverb.damping_states[i] - reverb.dc_states[i]) * reverb.dc_coefficient;
    const float u = reverb.damping_states[i] - reverb.dc_states[i];
    float& phase = reverb.lfo_phases[i];
    phase += reverb.lfo_increments[i];
    // One subtraction is enough, since even at 8000 Hz the largest increment is about 0.0073
    // radians.
    if (phase > kTwoPi) phase -= kTwoPi;
    // Maps the sine from -1..1 to 0..excursion in whole samples. With an excursion of 4, phase 0
    // gives 2 and a quarter turn gives 4.
    const auto swing = static_cast<std::uint64_t>(std::lround((std::sin(phase) + 1.0f) * 0.5f * excursion));
    const std::uint64_t k = std::min(reverb.maximum_excursion, swing);
    const float r = sample_at_delay(reverb.tank_allpasses[i], reverb.tank_allpass_delays[i] + k);
    // Same allpass form as run_allpass, but the read point moves by k, so the history must be
    // longer than the nominal delay.
    h[i] = r - a * u;
    push(reverb.tank_allpasses[i], a * h[i] + u);
  }

  // Half the sum minus the line's own value is an orthogonal mix: inputs 1, 0, 0, 0 become -0.5,
  // 0.5, 0.5, 0.5, with the same energy. The loop's loss is thus set by decay and the filters, so
  // changing the 0.5 upsets that balance.
  const float s = (h[0] + h[1] + h[2] + h[3]) * 0.5f;
  push(reverb.tank_lines[0], reverb.decay * (s - h[0]) + v);
  push(reverb.tank_lines[1], reverb.decay * (s - h[1]));
  push(reverb.tank_lines[2], reverb.decay * (s - h[2]) + v);
  push(reverb.tank_lines[3], reverb.decay * (s - h[3]));

  float out_left = 0.7f * (h[0] + h[1]);
  float out_right = 0.7f * (h[2] + h[3]);
  for (PlateAllpass& stage : reverb.left_outputs) out_left = run_allpass(stage.line, out_left, stage.coefficient);
  for (PlateAllpass& stage : reverb.right_outputs) out_right = run_allpass(stage.line, out_right, stage.coefficient);

  const auto [wet_left, wet_right] = process_wet_tone_stage(reverb.wet, out_left, out_right);
  const float mix = reverb.mix;
  return {wet_left * mix + left * (1.0f - mix), wet_right * mix + right * (1.0f - mix)};
}

// Keeps the parameters but empties the signal state. Diffusion lands on its targets, and clearing
// started lets the next diffusion change take effect at once.
void reset_plate_reverb(PlateReverb& reverb) {
  reverb.started = false;
  reverb.diffusion = reverb.diffusion_target;
  reverb.tank_diffusion = reverb.tank_diffusion_target;
  reset_wet_tone_stage(reverb.wet);
  clear(reverb.predelay_line);
  for (std::size_t i = 0; i < 4; ++i) {
    clear(reverb.input_allpasses[i].line);
    clear(reverb.tank_lines[i]);
    clear(reverb.tank_allpasses[i]);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    clear(reverb.left_outputs[i].line);
    clear(reverb.right_outputs[i].line);
  }
  reverb.damping_states = {};
  reverb.dc_states = {};
  reset_lfo_phases(reverb);
}

// Parameters are applied before any sample is processed, so the initial diffusion is reached
// without a glide.
PlateReverb new_reverb_processor(float sample_rate, std::span<const double> values) {
  const auto layout = plan_plate_reverb_layout(sample_rate);
  if (!layout) base::panic("reverb histories must have addressable storage layouts");
  PlateReverb reverb = new_plate_reverb(*layout, sample_rate);
  set_reverb_parameters(reverb, values);
  return reverb;
}

// Values are positional: decay, damping, mix, predelay in ms, two diffusions, then three for the
// wet tone stage. The first six keep their old setting when the new one is not finite; decay stops
// at 0.999 so the feedback stays below unity.
void set_reverb_parameters(PlateReverb& reverb, std::span<const double> values) {
  if (values.size() < kReverbValues) base::panic("a reverb takes nine values");
  set_reverb_damping(reverb, values[1]);
  set_reverb_diffusion(reverb, values[4], values[5]);
  if (std::isfinite(values[0])) reverb.decay = static_cast<float>(std::clamp(values[0], 0.0, 0.999));
  if (std::isfinite(values[2])) reverb.mix = static_cast<float>(std::clamp(values[2], 0.0, 1.0));
  if (std::isfinite(values[3])) reverb.predelay_ms = static_cast<float>(std::clamp(values[3], 0.0, 200.0));
  set_wet_tone_stage(reverb.wet, values[6], values[7], values[8]);
}

}  // namespace velloran::fx
