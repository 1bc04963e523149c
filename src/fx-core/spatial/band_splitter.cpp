/*
 * Splits a signal into two or three bands with cascaded state-variable sections, whose bands add
 * up to an allpassed copy of the input. The three-band split divides at the low corner, splits the
 * upper part again at the high corner, and gives the low band a matching phase shift. A paired
 * version runs left and right together in SSE2 registers, following the scalar order of
 * operations. Filter states live in the splitters, so each channel needs its own and samples must
 * arrive in order.
 */
#include "fx-core/spatial/band_splitter.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velloran::fx {
namespace {

// k = 1 / Q of the crossover sections.
constexpr double kSqrt2 = 1.4142135623730951;

// Two channels' sections in the two lanes of one register. Every operation is
// the scalar section step's own (filter::step_svf_flushed), in its order, so
// each lane is bit for bit what that channel's scalar step gives.
struct Lanes {
  __m128d low;
  __m128d band;
};

// _mm_set_pd takes the upper lane first, hence the swap: left sits in the low lane, right in the
// high one.
__m128d pair_of(double left, double right) { return _mm_set_pd(right, left); }

// A subnormal lane becomes +0; zeros (of either sign), normals, infinities
// and NaN stay as they are.
__m128d flushed(__m128d v) {
  // Clearing the sign bit gives the absolute value.
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
  // Zero also compares below DBL_MIN, so the second test excludes it; NaN fails the first test and
  // is kept.
  const __m128d subnormal = _mm_and_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(DBL_MIN)), _mm_cmpneq_pd(v, _mm_setzero_pd()));
  return _mm_andnot_pd(subnormal, v);
}

inline Lanes step_sections(filter::SvfFilter& l, filter::SvfFilter& r, __m128d x) {
  const __m128d ic1 = pair_of(l.ic1eq, r.ic1eq);
  const __m128d ic2 = pair_of(l.ic2eq, r.ic2eq);
  const __m128d a1 = pair_of(l.a1, r.a1);
  const __m128d a2 = pair_of(l.a2, r.a2);
  const __m128d a3 = pair_of(l.a3, r.a3);
  // Both outputs are formed from the old states before those are overwritten. The grouping of the
  // additions matters, since regrouping would change the rounding and break equality with the
  // scalar path.
  const __m128d d = _mm_sub_pd(x, ic2);
  const __m128d band = _mm_add_pd(_mm_mul_pd(d, a2), _mm_mul_pd(a1, ic1));
  const __m128d low = _mm_add_pd(_mm_mul_pd(d, a3), _mm_add_pd(_mm_mul_pd(a2, ic1), ic2));
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d next1 = flushed(_mm_sub_pd(_mm_mul_pd(two, band), ic1));
  const __m128d next2 = flushed(_mm_sub_pd(_mm_mul_pd(two, low), ic2));
  _mm_storel_pd(&l.ic1eq, next1);
  _mm_storeh_pd(&r.ic1eq, next1);
  _mm_storel_pd(&l.ic2eq, next2);
  _mm_storeh_pd(&r.ic2eq, next2);
  return {low, band};
}

// x - 2 sqrt2 band - low, as split_two_bands forms it.
inline __m128d upper_of(__m128d x, __m128d band, __m128d low) {
  // Band is subtracted before low, the order in which the scalar expression evaluates.
  return _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(_mm_set1_pd(2.0 * kSqrt2), band)), low);
}

}  // namespace

TwoBandSplitter new_two_band_splitter(float sample_rate) {
  return {filter::new_svf_filter(sample_rate), filter::new_svf_filter(sample_rate)};
}

// Both sections need the same corner and Q; the subtraction in split_two_bands relies on it.
void set_two_band_splitter(TwoBandSplitter& splitter, double hz) {
  filter::update_svf_coefficients(splitter.first, hz, kCrossoverQ);
  filter::update_svf_coefficients(splitter.second, hz, kCrossoverQ);
}

// Low passes two equal sections. The input minus 2 sqrt2 times the first band output is an allpass
// of the input, so taking low from it leaves the high band, and low plus high has flat magnitude.
TwoBands split_two_bands(TwoBandSplitter& splitter, double x) {
  const filter::SvfOutputs<double> one = filter::step_svf_flushed(splitter.first, x);
  const filter::SvfOutputs<double> two = filter::step_svf_flushed(splitter.second, one.low);
  const double low = two.low;
  return {low, x - 2.0 * kSqrt2 * one.band - low};
}

CrossoverPair clamp_crossover_pair(float sample_rate, double low_hz, double high_hz) {
  const double rate = static_cast<double>(sample_rate);
  // The ceiling is 0.45 of the rate, at most 20000 Hz: 3600 at 8000 Hz, 20000 at 48000 Hz.
  const double limit = std::isfinite(rate) ? std::min(0.45 * std::clamp(rate, 8000.0, 384000.0), 20000.0) : 20000.0;
  const double high = std::clamp(std::isfinite(high_hz) ? high_hz : 2800.0, 80.0, limit);
  // Depends on the clamped high, keeping low beneath it. Even at high = 80 the upper bound is
  // about 71.3, above 30, so the clamp bounds stay ordered.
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
  // Tuned to the high corner, because it must copy the phase shift that the second split gives mid
  // and high.
  filter::update_svf_coefficients(splitter.compensation, pair.high_hz, kCrossoverQ);
}

ThreeBands split_three_bands(ThreeBandSplitter& splitter, double x) {
  const TwoBands first = split_two_bands(splitter.low, x);
  const TwoBands upper = split_two_bands(splitter.high, first.high);
  const filter::SvfOutputs<double> comp = filter::step_svf_flushed(splitter.compensation, first.low);
  // The low band skips the second split, so it gets the same allpass here; without it the three
  // bands would not sum flat around the high corner.
  return {first.low - 2.0 * kSqrt2 * comp.band, upper.low, upper.high};
}

std::pair<ThreeBands, ThreeBands> split_three_bands_pair(ThreeBandSplitter& left, ThreeBandSplitter& right,
                                                        double x_left, double x_right) {
  const __m128d x = pair_of(x_left, x_right);
  const Lanes one = step_sections(left.low.first, right.low.first, x);
  const Lanes two = step_sections(left.low.second, right.low.second, one.low);
  const __m128d first_low = two.low;
  // The upper part is rebuilt from the original x and the first section's band, not from the
  // second section.
  const __m128d first_high = upper_of(x, one.band, first_low);
  const Lanes three = step_sections(left.high.first, right.high.first, first_high);
  const Lanes four = step_sections(left.high.second, right.high.second, three.low);
  const __m128d mid = four.low;
  const __m128d high = upper_of(first_high, three.band, mid);
  const Lanes comp = step_sections(left.compensation, right.compensation, first_low);
  const __m128d low = _mm_sub_pd(first_low, _mm_mul_pd(_mm_set1_pd(2.0 * kSqrt2), comp.band));
  std::pair<ThreeBands, ThreeBands> out;
  // The low lane goes to the left result and the high lane to the right, undoing pair_of.
  _mm_storel_pd(&out.first.low, low);
  _mm_storeh_pd(&out.second.low, low);
  _mm_storel_pd(&out.first.mid, mid);
  _mm_storeh_pd(&out.second.mid, mid);
  _mm_storel_pd(&out.first.high, high);
  _mm_storeh_pd(&out.second.high, high);
  return out;
}

// Zeroes the integrator states and leaves the coefficients, so no retuning is needed afterwards.
void clear_three_band_splitter(ThreeBandSplitter& splitter) {
  for (filter::SvfFilter* f : {&splitter.low.first, &splitter.low.second, &splitter.high.first, &splitter.high.second,
                               &splitter.compensation}) {
    f->ic1eq = 0;
    f->ic2eq = 0;
  }
}

}  // namespace velloran::fx
