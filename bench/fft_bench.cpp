// Forward and inverse transforms of the prepared FFT beside FFTW estimate
// plans of the same sizes and layout (split arrays, in place). Compare the
// pairs "ours/<size>" and "fftw/<size>" of one precision and direction.

#include <fftw3.h>

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "fft-core/prepared_fft.hpp"

namespace {

// Times split-array transforms of 256 to 65536 points, ours against FFTW, in double and single
// precision. Setup fills both arrays from a fixed seed and prepares the plan before the timed
// loop, so planning is not measured. The values are drawn as float for either type, real part
// first, which gives both sides identical input. Each pass overwrites its arrays and hands them to
// the next pass without a refill.
template <class Real>
void fill(std::vector<Real>& re, std::vector<Real>& im) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (auto& v : re) v = unit(rng);
  for (auto& v : im) v = unit(rng);
}

template <class Real, bool Inverse>
void ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plan = velloran::fft::prepare_fft<Real>(n);
  std::vector<Real> re(n);
  std::vector<Real> im(n);
  fill(re, im);
  for (auto _ : state) {
    if constexpr (Inverse) {
      velloran::fft::inverse_fft<Real>(plan, re, im);
    } else {
      velloran::fft::forward_fft<Real>(plan, re, im);
    }
    benchmark::DoNotOptimize(re.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

template <bool Inverse>
void fftw_double(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<double> re(n);
  std::vector<double> im(n);
  fill(re, im);
  fftw_iodim dim{n, 1, 1};
  // The guru split interface takes no sign and computes the forward transform; swapping the real
  // and imaginary pointers turns it into the unscaled inverse. For n = 4 and a lone 1 at index 1,
  // bin 1 comes out as +i instead of -i.
  double* r = Inverse ? im.data() : re.data();
  double* i = Inverse ? re.data() : im.data();
  // Passing r and i as both input and output makes the plan in place. FFTW_ESTIMATE leaves the
  // arrays untouched while planning, so the earlier fill survives.
  fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, r, i, FFTW_ESTIMATE);
  const double scale = 1.0 / n;
  for (auto _ : state) {
    fftw_execute(plan);
    // The prepared inverse scales by 1/N; so does this one.
    if constexpr (Inverse) {
      for (auto& v : re) v *= scale;
      for (auto& v : im) v *= scale;
    }
    benchmark::DoNotOptimize(re.data());
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  state.SetItemsProcessed(state.iterations() * n);
}

template <bool Inverse>
void fftw_float(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<float> re(n);
  std::vector<float> im(n);
  fill(re, im);
  fftwf_iodim dim{n, 1, 1};
  float* r = Inverse ? im.data() : re.data();
  float* i = Inverse ? re.data() : im.data();
  // The plan keeps these pointers, so re and im must not be resized before it is destroyed.
  fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, r, i, FFTW_ESTIMATE);
  const float scale = 1.0f / static_cast<float>(n);
  for (auto _ : state) {
    fftwf_execute(plan);
    if constexpr (Inverse) {
      for (auto& v : re) v *= scale;
      for (auto& v : im) v *= scale;
    }
    benchmark::DoNotOptimize(re.data());
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  state.SetItemsProcessed(state.iterations() * n);
}

// Doubles from 256 to 65536, nine sizes.
#define VL_FFT_SIZES RangeMultiplier(2)->Range(256, 65536)

BENCHMARK(ours<double, false>)->Name("fft_forward_f64/ours")->VL_FFT_SIZES;
BENCHMARK(fftw_double<false>)->Name("fft_forward_f64/fftw")->VL_FFT_SIZES;
BENCHMARK(ours<double, true>)->Name("fft_inverse_f64/ours")->VL_FFT_SIZES;
BENCHMARK(fftw_double<true>)->Name("fft_inverse_f64/fftw")->VL_FFT_SIZES;
BENCHMARK(ours<float, false>)->Name("fft_forward_f32/ours")->VL_FFT_SIZES;
BENCHMARK(fftw_float<false>)->Name("fft_forward_f32/fftw")->VL_FFT_SIZES;
BENCHMARK(ours<float, true>)->Name("fft_inverse_f32/ours")->VL_FFT_SIZES;
BENCHMARK(fftw_float<true>)->Name("fft_inverse_f32/fftw")->VL_FFT_SIZES;

}  // namespace
