#include "fx-core/oversample/oversampler.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr float kFirCentre = 39.0f;

void push_halfband(HalfbandDecimator& d, float x) {
  d.position = (d.position + 1) & (kHalfbandRing - 1);
  d.ring[d.position] = x;
}

}  // namespace

std::size_t oversampler_input_count(std::uint8_t factor_code) {
  switch (factor_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 4;
  }
}

Oversampler new_oversampler(std::uint8_t factor_code, std::size_t tap_count,
                            std::size_t /*further_value*/) {
  Oversampler engine;
  engine.factor_code = factor_code;
  engine.fir.coefficients = design_windowed_sinc_taps(tap_count, kFirCentre, kaiser7_normaliser());
  engine.fir.ring.assign(tap_count, 0.0f);
  engine.halfband_coefficients = design_halfband_fir();
  return engine;
}

float decimate_halfband_step(HalfbandDecimator& d,
                             const std::array<float, kHalfbandSideTaps>& h) {
  constexpr std::size_t mask = kHalfbandRing - 1;
  float sum = 0.0f;
  for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) {
    sum += h[k] * d.ring[(d.position - 2 * k) & mask];
  }
  return 0.5f * d.ring[(d.position - 23) & mask] + sum;
}

float decimate_fir_pair(FirDecimator& d, float first, float second) {
  const std::size_t n = d.ring.size();
  if (n == 0) return 0.0f;
  d.ring[(d.position + 1) % n] = first;
  d.position = (d.position + 2) % n;
  d.ring[d.position] = second;
  // Tap j reads the input j steps back, walking the ring downwards from the
  // newest value and wrapping once.
  const float* c = d.coefficients.data();
  const float* h = d.ring.data();
  float sum = 0.0f;
  std::size_t j = 0;
  for (std::size_t i = d.position + 1; i-- > 0; ++j) sum += c[j] * h[i];
  for (std::size_t i = n; j < n; ++j) sum += c[j] * h[--i];
  return sum;
}

float run_oversampler_sample(Oversampler& engine, std::span<const float> input) {
  if (input.size() < oversampler_input_count(engine.factor_code)) {
    base::panic("oversampler given fewer samples than its factor");
  }
  switch (engine.factor_code) {
    case 0:
      return input[0];
    case 1:
      return decimate_fir_pair(engine.fir, input[0], input[1]);
    default: {
      push_halfband(engine.halfband, input[0]);
      push_halfband(engine.halfband, input[1]);
      const float a = decimate_halfband_step(engine.halfband, engine.halfband_coefficients);
      push_halfband(engine.halfband, input[2]);
      push_halfband(engine.halfband, input[3]);
      const float b = decimate_halfband_step(engine.halfband, engine.halfband_coefficients);
      return decimate_fir_pair(engine.fir, a, b);
    }
  }
}

bool copy_oversampler_state(Oversampler& destination, const Oversampler& source) {
  if (destination.factor_code != source.factor_code) return false;
  if (destination.fir.coefficients.size() != source.fir.coefficients.size() ||
      destination.fir.ring.size() != source.fir.ring.size()) {
    base::panic("oversamplers of one factor code hold FIR filters of different lengths");
  }
  destination.halfband_coefficients = source.halfband_coefficients;
  destination.halfband = source.halfband;
  std::copy(source.fir.coefficients.begin(), source.fir.coefficients.end(),
            destination.fir.coefficients.begin());
  std::copy(source.fir.ring.begin(), source.fir.ring.end(), destination.fir.ring.begin());
  destination.fir.position = source.fir.position;
  return true;
}

void reset_oversampler(Oversampler& engine) {
  engine.halfband.ring.fill(0.0f);
  engine.halfband.position = 0;
  std::fill(engine.fir.ring.begin(), engine.fir.ring.end(), 0.0f);
  engine.fir.position = 0;
}

}  // namespace velloran::fx
