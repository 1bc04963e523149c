#pragma once

// A patch's spectrum prepared for the spectral morph node: per frame and
// partial, the in-phase and quadrature parts, the reduced phase and the phase
// step to the next frame, beside the values as written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/spectrum/spectrum_frame_error.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxSpectralFrames = 64;
inline constexpr std::size_t kMaxSpectralPartials = 64;

// Checks a spectrum's frames: 1..=64 frames of 1..=64 partials each, all of
// one length; then per partial the first bad field of `ratio` (zero, or
// positive finite up to 64), `level` (finite, |level| <= 4) and `phase`
// (finite, |phase| <= 1).
base::Result<void, SpectrumFrameError> validate_spectrum_frames(
    std::span<const std::vector<SpectralPartial>> frames);

struct PreparedPartial {
  double x = 0.0;      // level * cos(2 pi phi)
  double y = 0.0;      // level * sin(2 pi phi)
  double phi = 0.0;    // phase less its whole part, keeping its sign
  double delta = 0.0;  // phase step to the next frame, in [-0.5, 0.5)
  float ratio = 0.0f;
  float level = 0.0f;
  float phase = 0.0f;  // as written
};
static_assert(sizeof(PreparedPartial) == 48);

struct PreparedSpectrum {
  SpectrumId id = 0;
  std::vector<std::vector<PreparedPartial>> frames;
  // The budget share that pays for the frames, when prepared under a budget.
  dsp::Reservation reservation;
};

struct SpectrumPlan {
  const SpectrumSpec* spec = nullptr;
  std::size_t frame_count = 0;
  std::size_t partial_count = 0;
  std::uint64_t frame_table_bytes = 0;    // 16 per frame
  std::uint64_t frame_payload_bytes = 0;  // 48 per partial
  std::uint64_t total_bytes = 0;
  std::uint64_t allocations = 0;
};

enum class SpectrumPlanError : std::uint8_t { Invalid, SizeOverflow };

// The frames of a spectrum of `partials` partials per frame; every frame must
// hold at least that many (a broken invariant otherwise).
std::vector<std::vector<PreparedPartial>> prepare_spectrum_frames(
    std::span<const std::vector<SpectralPartial>> frames, std::size_t partials);

// The storage a spectrum of f frames of p partials needs:
// f * p * 48 + f * 16 bytes in f + 1 allocations (1 when p is 0).
base::Result<SpectrumPlan, SpectrumPlanError> plan_spectrum(const SpectrumSpec& spec);
std::shared_ptr<const PreparedSpectrum> build_spectrum(const SpectrumPlan& plan);
// For spectra validated already.
std::shared_ptr<const PreparedSpectrum> prepare_spectrum(const SpectrumSpec& spec);

struct SpectrumFrameSelection {
  std::span<const PreparedPartial> lower;
  std::span<const PreparedPartial> upper;
  double fraction = 0.0;
  // Their places in the spectrum's frames.
  std::size_t lower_frame = 0;
  std::size_t upper_frame = 0;
};

// The two frames around a position in 0..=1 and the blend between them.
SpectrumFrameSelection select_spectrum_frame(const PreparedSpectrum& spectrum, double position);

}  // namespace velloran::synth
