/*
 * Builds, runs and clears steep low-pass filters made from second-order sections in series. The
 * sections share a cutoff and differ in Q, and each one's low output feeds the next.
 */
#include "fx-core/filters/butterworth_cascade.hpp"

#include <cmath>

namespace velloran::fx {
namespace {

double flushed(double v) { return std::fpclassify(v) == FP_SUBNORMAL ? 0.0 : v; }

// The number of Q values sets the number of sections, and their order in the table is the order in
// which they run.
template <std::size_t N>
std::array<filter::SvfFilter, N> cascade(const std::array<double, N>& qs, double cutoff_hz, float sample_rate) {
  std::array<filter::SvfFilter, N> sections{};
  for (std::size_t i = 0; i < N; ++i) {
    sections[i] = filter::new_svf_filter(sample_rate);
    filter::update_svf_coefficients(sections[i], cutoff_hz, qs[i]);
  }
  return sections;
}

}  // namespace

std::array<filter::SvfFilter, 4> new_butterworth_48(double cutoff_hz, float sample_rate) {
  return cascade(kButterworth48Q, cutoff_hz, sample_rate);
}

std::array<filter::SvfFilter, 6> new_butterworth_72(double cutoff_hz, float sample_rate) {
  return cascade(kButterworth72Q, cutoff_hz, sample_rate);
}

// Flushing after each sample keeps a fading tail from leaving slow subnormal numbers in the
// memory. The output is returned as computed.
filter::SvfOutputs<double> step_svf_flushing(filter::SvfFilter& section, double x) {
  const filter::SvfOutputs<double> out = filter::step_svf(section, x);
  section.ic1eq = flushed(section.ic1eq);
  section.ic2eq = flushed(section.ic2eq);
  return out;
}

template <std::size_t N>
double run_butterworth_lowpass(std::array<filter::SvfFilter, N>& sections, double x) {
  for (filter::SvfFilter& section : sections) x = step_svf_flushing(section, x).low;
  return x;
}

// Coefficients are kept, so the cascade can run again at once.
template <std::size_t N>
void clear_butterworth(std::array<filter::SvfFilter, N>& sections) {
  for (filter::SvfFilter& section : sections) {
    section.ic1eq = 0.0;
    section.ic2eq = 0.0;
  }
}

// The template bodies live in this source file, so a cascade of another size needs its own
// instantiation here to link from elsewhere.
template double run_butterworth_lowpass(std::array<filter::SvfFilter, 4>&, double);
template double run_butterworth_lowpass(std::array<filter::SvfFilter, 6>&, double);
template void clear_butterworth(std::array<filter::SvfFilter, 4>&);
template void clear_butterworth(std::array<filter::SvfFilter, 6>&);

}  // namespace velloran::fx
