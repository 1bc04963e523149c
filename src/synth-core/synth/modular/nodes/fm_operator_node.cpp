#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

template <class T>
T bounded(T value, T lo, T hi) {
  if (!(lo <= hi)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", lo, hi));
  return std::min(hi, std::max(lo, value));
}

void require_ports(std::size_t inputs, std::size_t controls) {
  if (inputs < kFmOperatorInputs || controls < 5) base::panic("FM operator spans cover its ports");
}

}  // namespace

double advance_source_phase(double& phase, double increment) {
  const double old = phase;
  double x = phase + increment;
  if (x >= 1.0 && x < 2.0) {
    x -= 1.0;
  } else if (x > -1.0 && x < 0.0) {
    x += 1.0;
  } else if (!(x >= 0.0 && x < 1.0)) {
    x = std::fmod(x, 1.0);
    if (x < 0.0) x += 1.0;
    if (!std::isfinite(x)) x = 0.0;
  }
  phase = x;
  return old;
}

double wrap_restart_phase(double phase) {
  if (!std::isfinite(phase)) return 0.0;
  double r = std::fmod(phase, 1.0);
  if (r < 0.0) r += 1.0;
  return r;
}

FmOperatorState new_fm_operator(std::span<const float> controls) {
  if (controls.size() < kFmOperatorControls) base::panic("FM operator controls cover the catalogue");
  FmOperatorState s;
  s.phase = wrap_restart_phase(static_cast<double>(controls[5]));
  return s;
}

NativeFmOperatorState new_native_fm_operator(double start_phase, float sample_rate) {
  NativeFmOperatorState s;
  s.phase = wrap_restart_phase(start_phase);
  s.sample_rate = sample_rate;
  return s;
}

float process_source_oscillator(FmOperatorState& s, std::span<const float> in, std::span<const float> c,
                                float sample_rate) {
  require_ports(in.size(), c.size());
  const float limit = 0.45f * sample_rate;
  const float f = bounded(resolve_oscillator_frequency(s.tuning, in, c), -limit, limit);
  const double phi = advance_source_phase(s.phase, static_cast<double>(f) / static_cast<double>(sample_rate));
  const double modulation = static_cast<double>(c[4]) * static_cast<double>(in[3]);
  return static_cast<float>(std::sin(kTwoPi * phi + modulation)) * c[3];
}

template <class C>
double process_native_fm(NativeFmOperatorState& s, std::span<const double> in, std::span<const C> c,
                         double sample_rate) {
  require_ports(in.size(), c.size());
  const double limit = 0.45 * sample_rate;
  double f = resolve_wide_oscillator_frequency<C>(s.tuning, in, c);
  if (!std::isfinite(f)) f = 440.0;
  f = bounded(f, -limit, limit);
  const double phi = advance_source_phase(s.phase, f / sample_rate);
  return static_cast<double>(c[3]) * std::sin(kTwoPi * phi + in[3] * static_cast<double>(c[4]));
}

template double process_native_fm<float>(NativeFmOperatorState&, std::span<const double>, std::span<const float>,
                                         double);
template double process_native_fm<double>(NativeFmOperatorState&, std::span<const double>, std::span<const double>,
                                          double);

void retrigger_source_phase(FmOperatorState& s, double phase) { s.phase = wrap_restart_phase(phase); }

void retrigger_fm_phase(NativeFmOperatorState& s, double phase) { s.phase = wrap_restart_phase(phase); }

}  // namespace velloran::synth
