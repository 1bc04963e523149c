#pragma once

// The source material a patch carries: wavetables, spectra and samples. The
// records are read without range checks; the bank checks below (and those of
// the wavetable and spectrum preparations) run when a patch is compiled.

#include <cstdint>
#include <string_view>
#include <vector>

#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

struct WavetableSpec {
  WavetableId id = 0;
  std::vector<std::vector<float>> frames;
  friend bool operator==(const WavetableSpec&, const WavetableSpec&) = default;
};

struct SpectralPartial {
  float ratio = 0.0f;
  float level = 0.0f;
  float phase = 0.0f;
  friend bool operator==(const SpectralPartial&, const SpectralPartial&) = default;
};

struct SpectrumSpec {
  SpectrumId id = 0;
  std::vector<std::vector<SpectralPartial>> frames;
  friend bool operator==(const SpectrumSpec&, const SpectrumSpec&) = default;
};

// How reads beyond the ends of a sample behave.
enum class SampleEdge : std::uint8_t { Clamp = 0, Periodic = 1 };
// Which windowed-sinc reader computes a sample's half-rate levels.
enum class SampleReduction : std::uint8_t { OrderedF64 = 0, BalancedF64 = 1 };

inline constexpr std::string_view kSampleEdgeNames[] = {"clamp", "periodic"};
inline constexpr std::string_view kSampleReductionNames[] = {"ordered_f64", "balanced_f64"};

struct SampleSpec {
  SampleId id = 0;
  std::uint32_t sample_rate = 0;
  float root_frequency = 0.0f;
  std::uint8_t channels = 0;
  // Frames interleaved: left, right, left, ...
  std::vector<float> pcm;
  SampleEdge edge = SampleEdge::Clamp;
  SampleReduction reduction = SampleReduction::OrderedF64;
  friend bool operator==(const SampleSpec&, const SampleSpec&) = default;
};

inline constexpr std::size_t kMaxAssetBanks = 16;
inline constexpr std::size_t kMaxSamplePcmPoints = 2097152;
inline constexpr std::size_t kMaxSpectralSourcePoints = 4096;

}  // namespace velloran::synth
