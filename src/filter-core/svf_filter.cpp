/*
 * Keeps a state-variable filter's coefficients in step with its controls, in double and float
 * precision. An update bounds cutoff and damping, compares them with the values in the record, and
 * recomputes only what changed: g from the cutoff, then a1 to a3 from g and k. The staging
 * functions stop after g and k, so a1 to a3 still belong to the earlier controls afterwards.
 */
#include "filter-core/svf_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "filter-core/sanitize.hpp"

namespace velloran::filter {
namespace {

constexpr float kPiF = 3.1415927f;

// The tangent only for a new cutoff; true when cutoff or damping moved, so
// the step coefficients are due.
template <class Record, class T>
bool stage_svf_update(Record& filter, T cutoff, T k, T pi) {
  // The sample rate is not compared, so writing a new rate into the record alone leaves g at its
  // old value.
  if (cutoff == filter.cutoff && k == filter.k) return false;
  if (cutoff != filter.cutoff) {
    filter.cutoff = cutoff;
    filter.g = std::tan(cutoff * pi / filter.sample_rate);
  }
  filter.k = k;
  return true;
}

// Shared tail of every update: the step coefficients for a new cutoff or
// damping.
template <class Record, class T>
void apply_svf_update(Record& filter, T cutoff, T k, T pi) {
  if (!stage_svf_update(filter, cutoff, k, pi)) return;
  const SvfStepCoefficients<T> a = svf_step_coefficients(filter.g, k);
  filter.a1 = a.a1;
  filter.a2 = a.a2;
  filter.a3 = a.a3;
}

double sanitize_cutoff(const SvfFilter& filter, double cutoff) {
  // The 0.45 ceiling keeps the tangent's argument below pi / 2, where it diverges; at the ceiling
  // g is about 6.31.
  return sanitize_control(cutoff, 1000.0, 20.0, 0.45 * filter.sample_rate);
}

float sanitize_cutoff(const SvfFilterF32& filter, float cutoff) {
  return sanitize_control(cutoff, 1000.0f, 20.0f, 0.45f * filter.sample_rate);
}

float sanitize_rate(float sample_rate) {
  // NaN and infinity become 48000, while zero and negative rates rise to 8000.
  return std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0f) : 48000.0f;
}

}  // namespace

SvfFilter new_svf_filter(float sample_rate) {
  SvfFilter filter;
  filter.sample_rate = static_cast<double>(sanitize_rate(sample_rate));
  filter.cutoff = std::min(0.45 * filter.sample_rate, 1000.0);
  filter.g = std::tan(std::numbers::pi * filter.cutoff / filter.sample_rate);
  filter.k = 1.0;
  // At 48000 with cutoff 1000, g is about 0.0655, giving a1 = 0.935, a2 = 0.0613 and a3 = 0.0040.
  filter.a1 = 1.0 / ((filter.g + filter.k) * filter.g + 1.0);
  filter.a2 = filter.g * filter.a1;
  filter.a3 = filter.g * filter.a2;
  return filter;
}

void update_svf_coefficients(SvfFilter& filter, double cutoff, double q) {
  const double k = 1.0 / sanitize_control(q, 1.0, 0.25, 32.0);
  apply_svf_update(filter, sanitize_cutoff(filter, cutoff), k, std::numbers::pi);
}

namespace {

// Bounded as a float and divided as a double, so a q of 0.7f gives a slightly different k than the
// double 0.7 does.
double narrow_damping(float q) { return 1.0 / static_cast<double>(sanitize_control(q, 1.0f, 0.25f, 32.0f)); }

double narrow_cutoff(const SvfFilter& filter, float cutoff) {
  return sanitize_cutoff(filter, std::isfinite(cutoff) ? static_cast<double>(cutoff) : 1000.0);
}

}  // namespace

void update_svf_coefficients_narrow(SvfFilter& filter, float cutoff, float q) {
  apply_svf_update(filter, narrow_cutoff(filter, cutoff), narrow_damping(q), std::numbers::pi);
}

void stage_svf_coefficients_narrow(SvfFilter& filter, float cutoff, float q) {
  stage_svf_update(filter, narrow_cutoff(filter, cutoff), narrow_damping(q), std::numbers::pi);
}

void stage_svf_cutoff_narrow(SvfFilter& filter, float cutoff) {
  // Passing the stored k back means only a cutoff change can count as a move.
  stage_svf_update(filter, narrow_cutoff(filter, cutoff), filter.k, std::numbers::pi);
}

double update_svf_gain_coefficients(SvfFilter& filter, double cutoff, double q, double gain_db) {
  const double clean_q = sanitize_control(q, 1.0, 0.25, 32.0);
  const double gain = sanitize_control(gain_db, 0.0, -48.0, 48.0);
  // This is 10^(dB / 40), so a * a is the full linear gain: 12 dB gives a = 1.995 and returns
  // about 2.98, and 0 dB returns 0.
  const double a = std::pow(10.0, gain * 0.025);
  apply_svf_update(filter, sanitize_cutoff(filter, cutoff), 1.0 / (clean_q * a), std::numbers::pi);
  return a * a - 1.0;
}

SvfFilterF32 new_svf_filter_f32(float sample_rate) {
  SvfFilterF32 filter;
  filter.sample_rate = sanitize_rate(sample_rate);
  filter.cutoff = std::min(0.45f * filter.sample_rate, 1000.0f);
  filter.g = std::tan(kPiF * filter.cutoff / filter.sample_rate);
  filter.k = 2.0f;
  filter.a1 = 1.0f / ((filter.g + filter.k) * filter.g + 1.0f);
  filter.a2 = filter.g * filter.a1;
  filter.a3 = filter.g * filter.a2;
  filter.response = kSvfLowpass;
  return filter;
}

void update_svf_f32_resonance(SvfFilterF32& filter, float cutoff, float resonance) {
  // Resonance 0, 0.5 and 1 give k = 2, 1.05 and 0.1, so damping never reaches zero.
  const float k = (sanitize_control(resonance, 0.0f, 0.0f, 1.0f) * -1.9f) + 2.0f;
  apply_svf_update(filter, sanitize_cutoff(filter, cutoff), k, kPiF);
}

void update_svf_f32_coefficients(SvfFilterF32& filter, float cutoff, float q) {
  const float k = 1.0f / sanitize_control(q, 1.0f, 0.25f, 32.0f);
  apply_svf_update(filter, sanitize_cutoff(filter, cutoff), k, kPiF);
}

SvfOutputs<double> step_svf_flushed(SvfFilter& filter, double x) {
  const SvfOutputs<double> out = step_svf(filter, x);
  // Decaying state can turn subnormal, which is slow on many processors; the output is already
  // taken, so zeroing affects later steps only.
  if (std::fpclassify(filter.ic1eq) == FP_SUBNORMAL) filter.ic1eq = 0.0;
  if (std::fpclassify(filter.ic2eq) == FP_SUBNORMAL) filter.ic2eq = 0.0;
  return out;
}

}  // namespace velloran::filter
