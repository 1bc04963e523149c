/*
 * Shapes noise with a cascade of filter sections whose poles are evenly spaced in log frequency
 * and whose zeros are offset to approximate a constant slope in dB per octave. Controls are first
 * resolved into finite, ordered, in-range values, then a plan of centres is made, and coefficients
 * are derived from the plan. One design uses first-order sections computed here; the other uses
 * second-order sections filled in by the retune kernels. Retuning rewrites coefficients but keeps
 * the filter state, so it can happen between samples.
 */
#include "synth-core/synth/noise/noise_shaper.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDecibelsPerOctave = -6.020599913279624;
constexpr double kOutputLimit = 1e6;

// The fallback is returned without clamping, so callers limit it to top themselves.
float sanitize_edge(float value, float fallback, float top) {
  if (!std::isfinite(value)) return fallback;
  return std::min(std::max(value, 1.0f), top);
}

double clamp_sample_rate(float rate) {
  if (!std::isfinite(rate)) return 48000.0;
  return static_cast<double>(std::clamp(rate, 8000.0f, 1536000.0f));
}

double clamp_input(float input) {
  if (!std::isfinite(input)) return 0.0;
  return std::clamp(static_cast<double>(input), -kOutputLimit, kOutputLimit);
}

// Splits low to high into count equal bands on a log scale and stores each band's geometric
// centre. For low = 1, high = 16 and count = 2, the step is 4 and the centres are 2 and 8. count
// must be at least 1 because it divides the log range; entries past count are not written.
SectionPlan plan_log_bands(double low, double high, std::size_t count) {
  if (count > kMaxNoiseSections) base::panic("noise section plan exceeds 32 sections");
  SectionPlan plan;
  plan.log_step = std::log(high / low) / static_cast<double>(count);
  const double step = std::exp(plan.log_step);
  double centre = low * std::exp(plan.log_step / 2.0);
  for (std::size_t k = 0; k < count; ++k) {
    plan.centres[k] = centre;
    centre *= step;
  }
  return plan;
}

// Maps a frequency in Hz to the analogue rad/s value that the bilinear transform brings back to
// it: 12000 Hz at 48000 Hz gives 96000 * tan(pi / 4) = 96000. The tangent blows up at half the
// sample rate, which the 0.45 cap on resolved edges stays below.
double prewarp(double frequency, double sample_rate) {
  return 2.0 * sample_rate * std::tan(kPi * frequency / sample_rate);
}

// Applies the bilinear transform to l * (s + g) / (s + p). The centres are already prewarped, so p
// is used as it stands. Controls, sample rate and plan must be set beforehand.
void compute_tilt_coefficients(TiltShaper& shaper) {
  const double fs = shaper.sample_rate;
  const double h = 2.0 * fs;
  const double reference = prewarp(shaper.controls.reference, fs);
  const double reference2 = reference * reference;
  const double r = noise_section_gain_ratio(shaper.controls.slope, shaper.plan.log_step);
  for (std::size_t k = 0; k < shaper.section_count; ++k) {
    const double p = shaper.plan.centres[k];
    const double g = r * p;
    // Cancels the section's gain at the reference, so the whole cascade has unit gain there
    // whatever the slope.
    const double l = std::sqrt((p * p + reference2) / (g * g + reference2));
    TiltSection& section = shaper.sections[k];
    section.b0 = (g + h) * l / (p + h);
    section.b1 = (g - h) * l / (p + h);
    // With p and h both positive, the magnitude of a1 stays below 1, which keeps the recursion
    // stable.
    section.a1 = (p - h) / (p + h);
  }
}

// Pass replan as true whenever the centres have changed, or the kernel would pair new zeros with
// old poles. Slope and reference affect only the zeros and the gain, so such changes can reuse the
// stored poles.
void retune_physical(PhysicalShaper& shaper, bool replan) {
  if (shaper.section_count > kMaxNoiseSections) base::panic("noise retuning count exceeds capacity");
  const double s = std::sin(kPi * shaper.controls.reference / shaper.sample_rate);
  NoiseRetuneRequest request;
  request.frequencies = shaper.plan.centres.data();
  request.sample_rate = shaper.sample_rate;
  request.ratio = noise_section_gain_ratio(shaper.controls.slope, shaper.plan.log_step);
  request.reference_term = s * s;
  request.count = shaper.section_count;
  request.from_scratch = replan;
  run_noise_retune_kernel(shaper.retune_kernel, request, shaper.poles, shaper.sections);
}

// Meant for resolved controls, which hold no NaN. Raw slopes of -9 and -12 both resolve to -6 and
// so count as no change.
bool same_controls(const NoiseControls& a, const NoiseControls& b) {
  return a.slope == b.slope && a.range_start == b.range_start && a.range_end == b.range_end &&
         a.reference == b.reference;
}

bool same_range(const NoiseControls& a, const NoiseControls& b) {
  return a.range_start == b.range_start && a.range_end == b.range_end;
}

// A NaN or infinity left in the state would feed back into later samples, so the state is cleared
// along with dropping the output. A finite value that is merely too large is clamped and leaves
// the state alone.
ShapedNoise finish(double y, auto&& clear_state) {
  if (!std::isfinite(y)) {
    clear_state();
    return {};
  }
  const double out = std::clamp(y, -kOutputLimit, kOutputLimit);
  return {out, static_cast<float>(out)};
}

}  // namespace

NoiseControls resolve_noise_band_edges(const NoiseControls& raw, double sample_rate) {
  const float top = std::min(0.45f * static_cast<float>(sample_rate), 20000.0f);
  // The negated test also catches a NaN top, which a plain top < 1 would let through.
  if (!(top >= 1.0f)) base::panic("noise band top below 1 Hz");
  NoiseControls out;
  out.slope = std::isfinite(raw.slope) ? std::clamp(raw.slope, -6.0f, 6.0f) : -3.0103f;
  const float start = sanitize_edge(raw.range_start, std::min(top, 20.0f), top);
  const float end = sanitize_edge(raw.range_end, std::min(top, 20000.0f), top);
  // Reversed edges are swapped: a start of 5000 and an end of 100 become 100 to 5000.
  out.range_start = std::min(start, end);
  out.range_end = std::max(start, end);
  out.reference = sanitize_edge(raw.reference, std::min(top, 1000.0f), top);
  return out;
}

SectionPlan plan_colored_noise_sections(const NoiseControls& controls, double sample_rate,
                                        std::size_t count) {
  // Widening by 16 on each side keeps the ends of the cascade away from the requested range, and
  // gives equal edges a span of 256 instead of a zero log step.
  const double low = prewarp(controls.range_start, sample_rate) / 16.0;
  return plan_log_bands(low, 16.0 * prewarp(controls.range_end, sample_rate), count);
}

// Centres stay in plain Hz and may lie above half the sample rate, since the section shapes use
// only fs / (p * pi) and no tangent. Equal edges still span 1024, so 10 sections would sit one
// octave apart.
SectionPlan plan_physical_noise_sections(const NoiseControls& controls, std::size_t count) {
  const double low = static_cast<double>(controls.range_start) / 32.0;
  return plan_log_bands(low, 32.0 * static_cast<double>(controls.range_end), count);
}

// Returns the band step raised to slope / -6.0206, the zero-to-pole frequency ratio. A slope of
// -3.0103 gives the exponent 0.5, so a step of 4 yields a ratio of 2; a slope of 0 yields 1 and
// flat sections.
double noise_section_gain_ratio(double slope, double log_step) {
  return std::exp(slope / kDecibelsPerOctave * log_step);
}

NoiseShaper new_noise_shaper(std::uint8_t section_count, const NoiseControls& raw, bool physical,
                             float sample_rate) {
  const double fs = clamp_sample_rate(sample_rate);
  const std::uint64_t count = std::clamp<std::uint64_t>(section_count, 1, kMaxNoiseSections);
  const NoiseControls controls = resolve_noise_band_edges(raw, fs);
  if (!physical) {
    TiltShaper tilt;
    tilt.controls = controls;
    tilt.sample_rate = fs;
    tilt.section_count = count;
    tilt.plan = plan_colored_noise_sections(controls, fs, count);
    compute_tilt_coefficients(tilt);
    return NoiseShaper{tilt};
  }
  PhysicalShaper shaper;
  shaper.sample_rate = fs;
  shaper.section_count = count;
  shaper.controls = controls;
  shaper.plan = plan_physical_noise_sections(controls, count);
  shaper.retune_kernel = select_noise_retune_kernel(count);
  // The first run must be from scratch, because it fills the pole table that later retunes read.
  retune_physical(shaper, true);
  return NoiseShaper{shaper};
}

void retune_noise_shaper(NoiseShaper& shaper, const NoiseControls& raw) {
  if (auto* tilt = std::get_if<TiltShaper>(&shaper.design)) {
    const NoiseControls controls = resolve_noise_band_edges(raw, tilt->sample_rate);
    if (same_controls(controls, tilt->controls)) return;
    if (!same_range(controls, tilt->controls)) {
      tilt->plan = plan_colored_noise_sections(controls, tilt->sample_rate, tilt->section_count);
    }
    tilt->controls = controls;
    compute_tilt_coefficients(*tilt);
    return;
  }
  auto& phys = std::get<PhysicalShaper>(shaper.design);
  const NoiseControls controls = resolve_noise_band_edges(raw, phys.sample_rate);
  if (same_controls(controls, phys.controls)) return;
  // Decided before the new controls are stored, since it compares them with the old ones.
  const bool replan = !same_range(controls, phys.controls);
  if (replan) phys.plan = plan_physical_noise_sections(controls, phys.section_count);
  phys.controls = controls;
  retune_physical(phys, replan);
}

ShapedNoise shape_noise_sample(NoiseShaper& shaper, float input) {
  double x = clamp_input(input);
  if (auto* tilt = std::get_if<TiltShaper>(&shaper.design)) {
    for (std::size_t k = 0; k < tilt->section_count; ++k) {
      TiltSection& s = tilt->sections[k];
      const double y = s.b0 * x + s.state;
      s.state = s.b1 * x - s.a1 * y;
      x = y;
    }
    return finish(x, [&] { reset_noise_shaper(shaper); });
  }
  auto& phys = std::get<PhysicalShaper>(shaper.design);
  for (std::size_t k = 0; k < phys.section_count; ++k) {
    NoiseSectionCoefficients& s = phys.sections[k];
    const double y = s.b0 * x + s.s1;
    // This line needs s2 from the previous sample, so s2 must be updated after it. Here s1 and s2
    // are delay state, unlike the taps of the same names in NoiseSectionShape.
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    x = y;
  }
  return finish(x, [&] { reset_noise_shaper(shaper); });
}

// Clears the state of the whole section array, not just the active part, and leaves the
// coefficients as they are.
void reset_noise_shaper(NoiseShaper& shaper) {
  if (auto* tilt = std::get_if<TiltShaper>(&shaper.design)) {
    for (TiltSection& s : tilt->sections) s.state = 0.0;
    return;
  }
  for (NoiseSectionCoefficients& s : std::get<PhysicalShaper>(shaper.design).sections) {
    s.s1 = 0.0;
    s.s2 = 0.0;
  }
}

void copy_noise_shaper(NoiseShaper& destination, const NoiseShaper& source) {
  if (destination.physical() != source.physical()) base::panic("noise shaper copy across designs");
  if (auto* tilt = std::get_if<TiltShaper>(&destination.design)) {
    *tilt = std::get<TiltShaper>(source.design);
    return;
  }
  auto& target = std::get<PhysicalShaper>(destination.design);
  // The destination keeps its own kernel while taking over coefficients, poles and state. The kept
  // kernel still works if the copied section count is smaller than a vector block, because the
  // portable tail then does all the sections.
  const NoiseRetuneKernel kernel = target.retune_kernel;
  target = std::get<PhysicalShaper>(source.design);
  target.retune_kernel = kernel;
}

}  // namespace velloran::synth
