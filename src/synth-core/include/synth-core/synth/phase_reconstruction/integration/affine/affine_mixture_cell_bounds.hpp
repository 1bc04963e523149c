#pragma once

// Certified affine readings of a run of trajectory cells for a wavetable
// mixture: each component's contribution is bounded, each cell's error
// half-width is checked against the tolerance, its moments are read (fast
// form first, exact form after a charged retry) and its eight coefficients
// certified. Anything that merely prevents certification answers "not
// certifiable" so the caller can take another method; only exhausted work
// counters and reader failures fail.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/phase_reconstruction/integration/affine/affine_cell_certification.hpp"
#include "synth-core/synth/phase_reconstruction/integration/reader/affine_reader.hpp"
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"

namespace velloran::synth {

struct HarmonicComponent;

inline constexpr std::size_t kAffineMixtureComponentLimit = 4;
inline constexpr std::uint64_t kAffineMixtureCellLimit = 32;
inline constexpr std::uint64_t kAffineMixtureSubCellLimit = 16384;

// The mixture's components as one list (items index it), and the rows and
// kernels the exact form integrates with; no rows: the process-wide ones.
struct AffineMixturePlanView {
  std::span<const HarmonicComponent> components;
  const dsp::AffineGaussRule* gauss = nullptr;
  bool packed_kernels = false;
};

// One mixture component: its item in the plan view and the two factors of
// its weight.
struct AffineMixtureComponent {
  std::size_t item = 0;
  dsp::F64Interval first_factor{};
  dsp::F64Interval second_factor{};
};

// One trajectory cell: the affine phase it reads and the value its error
// interval is formed from; an absent cell has no geometry.
struct AffineSpanCell {
  ReaderGeometryRequest geometry{};
  double value = 0.0;
  bool present = false;
};

struct AffineMixtureSpan {
  dsp::F64Interval value{};  // multiplies every component's factors
  std::span<const AffineSpanCell> cells;
};

enum class AffineCellBoundsKind : std::uint8_t { NotCertifiable, Certified, Failed };

struct AffineCellBoundsResult {
  AffineCellBoundsKind kind = AffineCellBoundsKind::NotCertifiable;
  std::array<CertifiedAffineCell, kAffineMixtureCellLimit> cells{};  // slot i: cell first + i
  std::uint32_t admitted_cells = 0;  // the work's admitted-cell total after this request
  PhaseMixtureIntegrationError error{};  // Failed
};

// Work counters: reader_affine_attempts counts requests,
// reader_affine_admitted_intervals and affine_admitted_intervals the cells,
// reader_moment_fallbacks the exact-form retries; reader_cell_pieces tells
// whether a reading did work.
AffineCellBoundsResult affine_mixture_cell_bounds(const AffineMixturePlanView& plan,
                                                  const AffineMixtureSpan& span,
                                                  std::span<const AffineMixtureComponent> components,
                                                  std::uint64_t first, std::uint64_t last,
                                                  const dsp::F64Interval& bound, double tolerance,
                                                  PhaseMixtureWork& work);

}  // namespace velloran::synth
