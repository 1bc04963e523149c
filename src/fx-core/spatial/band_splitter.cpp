#include "fx-core/spatial/band_splitter.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {
namespace {

// k = 1 / Q of the crossover sections.
constexpr double kSqrt2 = 1.4142135623730951;

}  // namespace

TwoBandSplitter new_two_band_splitter(float sample_rate) {
  return {filter::new_svf_filter(sample_rate), filter::new_svf_filter(sample_rate)};
}

void set_two_band_splitter(TwoBandSplitter& splitter, double hz) {
  filter::update_svf_coefficients(splitter.first, hz, kCrossoverQ);
  filter::update_svf_coefficients(splitter.second, hz, kCrossoverQ);
}

TwoBands split_two_bands(TwoBandSplitter& splitter, double x) {
  const filter::SvfOutputs<double> one = filter::step_svf_flushed(splitter.first, x);
  const filter::SvfOutputs<double> two = filter::step_svf_flushed(splitter.second, one.low);
  const double low = two.low;
  return {low, x - 2.0 * kSqrt2 * one.band - low};
}

CrossoverPair clamp_crossover_pair(float sample_rate, double low_hz, double high_hz) {
  const double rate = static_cast<double>(sample_rate);
  const double limit = std::isfinite(rate) ? std::min(0.45 * std::clamp(rate, 8000.0, 384000.0), 20000.0) : 20000.0;
  const double high = std::clamp(std::isfinite(high_hz) ? high_hz : 2800.0, 80.0, limit);
  const double low = std::clamp(std::isfinite(low_hz) ? low_hz : 180.0, 30.0, std::min(high / 1.122462048309373, 18000.0));
  return {low, high};
}

ThreeBandSplitter new_three_band_splitter(CrossoverPair pair, float sample_rate) {
  ThreeBandSplitter splitter{new_two_band_splitter(sample_rate), new_two_band_splitter(sample_rate),
                             filter::new_svf_filter(sample_rate)};
  set_three_band_splitter(splitter, pair);
  return splitter;
}

void set_three_band_splitter(ThreeBandSplitter& splitter, CrossoverPair pair) {
  set_two_band_splitter(splitter.low, pair.low_hz);
  set_two_band_splitter(splitter.high, pair.high_hz);
  filter::update_svf_coefficients(splitter.compensation, pair.high_hz, kCrossoverQ);
}

ThreeBands split_three_bands(ThreeBandSplitter& splitter, double x) {
  const TwoBands first = split_two_bands(splitter.low, x);
  const TwoBands upper = split_two_bands(splitter.high, first.high);
  const filter::SvfOutputs<double> comp = filter::step_svf_flushed(splitter.compensation, first.low);
  return {first.low - 2.0 * kSqrt2 * comp.band, upper.low, upper.high};
}

void clear_three_band_splitter(ThreeBandSplitter& splitter) {
  for (filter::SvfFilter* f : {&splitter.low.first, &splitter.low.second, &splitter.high.first, &splitter.high.second,
                               &splitter.compensation}) {
    f->ic1eq = 0;
    f->ic2eq = 0;
  }
}

}  // namespace velloran::fx
