#pragma once

// The band-limited levels of a wavetable bank: each frame's spectrum (the
// unscaled forward FFT of its N samples), then per level the frame tables
// resynthesised by the inverse FFT with no DC and every bin above the
// level's harmonic limit H cleared. H starts at N / 2 - 1 and halves from
// level to level, never below 1.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fft-core/prepared_fft.hpp"

namespace velloran::synth {

struct BankSpectrum {
  std::vector<float> re;
  std::vector<float> im;
};

struct WavetableLevel {
  std::vector<std::vector<float>> tables;  // one of N samples per frame
  std::uint64_t harmonics = 0;             // H
};

// One spectrum per frame; every frame must hold N samples and the plan be of
// size N.
std::vector<BankSpectrum> analyse_wavetable_frames(std::span<const std::vector<float>> frames, std::size_t n,
                                                   const fft::PreparedFft<float>& plan);

// `levels` levels of `frames` tables of N samples each, starting at harmonic
// limit `harmonics` (the caller passes N / 2 - 1), which is left at the value
// after the last level.
std::vector<WavetableLevel> build_wavetable_levels(std::size_t levels, std::size_t frames,
                                                   std::span<const BankSpectrum> spectra, std::uint64_t& harmonics,
                                                   std::size_t n, const fft::PreparedFft<float>& plan);

}  // namespace velloran::synth
