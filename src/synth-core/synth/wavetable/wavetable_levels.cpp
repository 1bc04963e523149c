/*
 * Takes each frame of a wavetable bank into the frequency domain once, then rebuilds the frames as
 * time-domain tables at successive levels of shrinking bandwidth. The spectra from the first
 * function are the input of the second, and both must use the same n and FFT plan. Mismatched
 * sizes panic.
 */
#include "synth-core/synth/wavetable/wavetable_levels.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::synth {

std::vector<BankSpectrum> analyse_wavetable_frames(std::span<const std::vector<float>> frames, std::size_t n,
                                                   const fft::PreparedFft<float>& plan) {
  if (plan.size != n) base::panic("wavetable bank FFT plan matches its frame size");
  std::vector<BankSpectrum> spectra;
  spectra.reserve(frames.size());
  for (const std::vector<float>& frame : frames) {
    if (frame.size() != n) base::panic("wavetable frame holds the bank's frame size");
    BankSpectrum spectrum{frame, std::vector<float>(n, 0.0f)};
    fft::forward_fft(plan, spectrum.re, spectrum.im);
    spectra.push_back(std::move(spectrum));
  }
  return spectra;
}

// harmonics is both input and output: it holds the first level's limit on entry and the limit
// after the last level on return. Starting at 5, the levels get 5, 2, 1, 1.
std::vector<WavetableLevel> build_wavetable_levels(std::size_t levels, std::size_t frames,
                                                   std::span<const BankSpectrum> spectra, std::uint64_t& harmonics,
                                                   std::size_t n, const fft::PreparedFft<float>& plan) {
  std::vector<WavetableLevel> out;
  out.reserve(levels);
  std::vector<float> re(n);
  std::vector<float> im(n);
  for (std::size_t level = 0; level < levels; ++level) {
    const std::uint64_t h = harmonics;
    WavetableLevel built{{}, h};
    built.tables.reserve(frames);
    for (std::size_t j = 0; j < frames; ++j) {
      if (j >= spectra.size()) base::panic("wavetable level frame has a bank spectrum");
      const BankSpectrum& s = spectra[j];
      if (s.re.size() < n || s.im.size() < n || n == 0) base::panic("wavetable bank spectrum holds N bins");
      std::copy_n(s.re.begin(), n, re.begin());
      std::copy_n(s.im.begin(), n, im.begin());
      re[0] = 0.0f;
      im[0] = 0.0f;
      // The second test catches h > n, where n - h wraps round to a huge value and would pass the
      // first.
      if (h + 1 > n - h || n - h > n) base::panic("wavetable harmonic limit lies inside the bins");
      // Bins 1..h and their mirrors n-h..n-1 survive. With n = 8 and h = 2, bins 3, 4 and 5 are
      // cleared.
      std::fill(re.begin() + static_cast<std::ptrdiff_t>(h + 1), re.begin() + static_cast<std::ptrdiff_t>(n - h), 0.0f);
      std::fill(im.begin() + static_cast<std::ptrdiff_t>(h + 1), im.begin() + static_cast<std::ptrdiff_t>(n - h), 0.0f);
      fft::inverse_fft(plan, std::span<float>(re), std::span<float>(im));
      built.tables.emplace_back(re.begin(), re.end());
    }
    out.push_back(std::move(built));
    harmonics = h == 1 ? 1 : h / 2;
  }
  return out;
}

}  // namespace velloran::synth
