#pragma once

// The decimating oversampling engine: 1, 2 or 4 oversampled samples in, one
// sample out. Code 1 runs a windowed-sinc FIR over two samples; code 2 first
// halves four samples with the half-band stage. Storage is taken when the
// engine is built; running it never allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp-core/cpu/cpu_features.hpp"
#include "fx-core/oversample/fir_designs.hpp"

namespace velloran::fx {

inline constexpr std::size_t kHalfbandRing = 64;

struct HalfbandDecimator {
  std::array<float, kHalfbandRing> ring{};
  std::size_t position = 0;
};

struct FirDecimator {
  std::vector<float> coefficients;
  // The last tap-count inputs (exactly that many), the newest at `position`
  // and each older one at the next index (wrapping), so that the inputs of
  // taps 0, 1, 2 ... lie in at most two ascending runs.
  std::vector<float> ring;
  std::size_t position = 0;
};

// The half-band history is laid out for whole-vector reads: newest first,
// every sample written twice (at i and at i + length), so that the inputs
// of all side taps form one ascending run from the newest.

// The 4x-rate samples of the half-band stage, split by their place in an
// output's four inputs: the second and fourth meet the side taps and are
// kept from the start of the ring (the last 32, mirrored); the first and
// third meet only the centre tap and follow them (the last 16, mirrored).
inline constexpr std::size_t kHalfbandSideHistory = 32;
inline constexpr std::size_t kHalfbandCentreHistory = 16;

struct OversamplerHalfband {
  std::array<float, 2 * (kHalfbandSideHistory + kHalfbandCentreHistory)> ring{};
  // Newest side sample; the newest centre sample sits at position mod 16.
  std::size_t position = 0;
};

// As FirDecimator: the ring holds exactly the last tap-count inputs (the
// voice's storage plan counts that many), so the taps read two runs.
struct OversamplerFir {
  std::vector<float> coefficients;
  std::vector<float> ring;
  std::size_t position = 0;
};

struct Oversampler {
  std::uint8_t factor_code = 0;
  // The SIMD level of the products, taken when the engine is built.
  dsp::KernelLevel kernel = dsp::KernelLevel::Sse2;
  OversamplerFir fir;
  OversamplerHalfband halfband;
  std::array<float, kHalfbandSideTaps> halfband_coefficients{};
};

// The samples one output consumes: 1, 2 or 4.
std::size_t oversampler_input_count(std::uint8_t factor_code);

// `further_value` belongs to the caller's construction and is not read; the
// low-pass is always centred on tap 39.
Oversampler new_oversampler(std::uint8_t factor_code, std::size_t tap_count,
                            std::size_t further_value);
float run_oversampler_sample(Oversampler& engine, std::span<const float> input);
// One output of each of several distinct engines of one design (the same
// factor code and FIR length, built alike): outputs[i] and the state of
// engines[i] afterwards are, bit for bit, what run_oversampler_sample
// (*engines[i], inputs[i]) gives. The engines' sums run side by side.
void run_oversamplers(std::span<Oversampler* const> engines, std::span<const std::span<const float>> inputs,
                      std::span<float> outputs);
// Copies every filter state between engines of the same factor code;
// returns false and changes nothing when the codes differ.
bool copy_oversampler_state(Oversampler& destination, const Oversampler& source);
// Clears histories and positions; coefficients and code stay.
void reset_oversampler(Oversampler& engine);

// While a scope lives (opened and closed on one thread, around one block of
// a lockstep render), run_oversamplers keeps each batch group's FIR inputs
// in lanes across calls, so the engines' rings fall behind; the scope's
// end writes them back, and so does any other call above that reads or
// writes an engine a group holds. Outputs and states stay what the plain
// calls give.
void open_kept_oversampler_lanes();
void close_kept_oversampler_lanes();

// One half-band output from the ring's newest samples (two new samples are
// written before each call).
float decimate_halfband_step(HalfbandDecimator& decimator,
                             const std::array<float, kHalfbandSideTaps>& coefficients);
// One output from two new input samples: the sum of coefficient j times
// the input j steps back, added in tap order from the newest. Every level
// gives the same bits; the level only sets how wide the products are taken.
float decimate_fir_pair(FirDecimator& decimator, float first, float second,
                        dsp::KernelLevel level = dsp::KernelLevel::Sse2);

}  // namespace velloran::fx
