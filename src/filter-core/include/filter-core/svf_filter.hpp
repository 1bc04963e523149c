#pragma once

// Trapezoidal (topology-preserving) two-integrator state-variable filter in
// double and single precision. Updates evaluate the tangent only when the
// cutoff moved and the coefficients only when cutoff or damping moved; they
// never touch the integrator states.

#include <cstdint>

namespace velloran::filter {

struct SvfFilter {
  double sample_rate = 0;
  double cutoff = 0;
  double k = 0;
  double g = 0;
  double a1 = 0;
  double a2 = 0;
  double a3 = 0;
  double ic1eq = 0;
  double ic2eq = 0;
};

// Response codes of the single-precision record.
inline constexpr std::uint8_t kSvfLowpass = 0;
inline constexpr std::uint8_t kSvfBandpass = 1;
inline constexpr std::uint8_t kSvfHighpass = 2;

struct SvfFilterF32 {
  float sample_rate = 0;
  float g = 0;
  float cutoff = 0;
  float k = 0;
  float a1 = 0;
  float a2 = 0;
  float a3 = 0;
  float ic1eq = 0;
  float ic2eq = 0;
  std::uint8_t response = kSvfLowpass;
};

template <class T>
struct SvfOutputs {
  T low;
  T band;
  T high;
};

// The step coefficients every update derives from the tangent g and the
// damping k.
template <class T>
struct SvfStepCoefficients {
  T a1;
  T a2;
  T a3;
};

template <class T>
inline SvfStepCoefficients<T> svf_step_coefficients(T g, T k) {
  const T a1 = T(1) / ((k + g) * g + T(1));
  return {a1, a1 * g, a1 * g * g};
}

SvfFilter new_svf_filter(float sample_rate);
void update_svf_coefficients(SvfFilter& filter, double cutoff, double q);
void update_svf_coefficients_narrow(SvfFilter& filter, float cutoff, float q);
// As update_svf_coefficients_narrow up to the step coefficients, which the
// caller sets from svf_step_coefficients(g, k) (owners that derive many
// filters' coefficients at once): cutoff, tangent and damping are current.
void stage_svf_coefficients_narrow(SvfFilter& filter, float cutoff, float q);
// The same for a q the damping was last set from, so the damping stays.
void stage_svf_cutoff_narrow(SvfFilter& filter, float cutoff);
// Bell form; returns A^2 - 1, which the caller scales by k x band.
double update_svf_gain_coefficients(SvfFilter& filter, double cutoff, double q, double gain_db);

SvfFilterF32 new_svf_filter_f32(float sample_rate);
void update_svf_f32_resonance(SvfFilterF32& filter, float cutoff, float resonance);
void update_svf_f32_coefficients(SvfFilterF32& filter, float cutoff, float q);

namespace detail {
// The trapezoidal step shared by both records; inline because the modular
// graph steps one record per node and sample.
template <class Record, class T>
inline SvfOutputs<T> step_svf_record(Record& filter, T x) {
  const T d = x - filter.ic2eq;
  const T band = d * filter.a2 + filter.a1 * filter.ic1eq;
  const T low = d * filter.a3 + (filter.a2 * filter.ic1eq + filter.ic2eq);
  filter.ic1eq = T(2) * band - filter.ic1eq;
  filter.ic2eq = T(2) * low - filter.ic2eq;
  const T high = x - band * filter.k - low;
  return {low, band, high};
}
}  // namespace detail

// One sample through the record; the states advance.
inline SvfOutputs<double> step_svf(SvfFilter& filter, double x) { return detail::step_svf_record(filter, x); }
inline SvfOutputs<float> step_svf_f32(SvfFilterF32& filter, float x) { return detail::step_svf_record(filter, x); }
// As step_svf, then an integrator state that became subnormal is stored as 0
// (for owners that must not linger in denormal arithmetic on silence).
SvfOutputs<double> step_svf_flushed(SvfFilter& filter, double x);
// The single record's output chosen by its `response`.
inline float process_svf_f32_sample(SvfFilterF32& filter, float x) {
  const SvfOutputs<float> out = detail::step_svf_record(filter, x);
  switch (filter.response) {
    case kSvfLowpass:
      return out.low;
    case kSvfBandpass:
      return out.band;
    default:
      return out.high;
  }
}

}  // namespace velloran::filter
