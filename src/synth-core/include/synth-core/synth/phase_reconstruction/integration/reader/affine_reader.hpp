#pragma once

// The cell reader of the affine carrier: the band-limited span tables of the
// selected mixture components are read directly along the affine phase, one
// sub-interval at a time. Runs of whole cells come from the component's
// moment tree in aligned power-of-two blocks, the rest cell by cell with the
// Gauss rows. Every numerical obstacle declines; only a counter that would
// overflow fails.

#include <array>
#include <cstdint>
#include <span>

#include "dsp-core/periodic/affine_moments.hpp"
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_carrier.hpp"

namespace velloran::synth {

// One weighted table; an empty table marks an empty slot, a weight of [0, 0]
// an inactive one.
struct ReaderComponent {
  std::span<const dsp::PeriodicCell> table;  // periodic, its length a power of two
  const dsp::MomentTree* tree = nullptr;
  Enclosure weight{};
};

// The component's span table and moment tree (when it has one), weighted.
ReaderComponent reader_component(const HarmonicComponent& component, const Enclosure& weight);

// The sub-interval's start phase and phase advance, as fractions of the period.
struct ReaderGeometryRequest {
  double start = 0.0;
  double advance = 0.0;
};

enum class AffineReadKind : std::uint8_t { Moments, Declined, Failed };

struct AffineReadAnswer {
  AffineReadKind kind = AffineReadKind::Declined;
  MomentVector moments{};
  PhaseMixtureIntegrationError error{};  // WorkBudgetExceeded at the interval index
};

// gauss none: the process-wide rows, built on first use. The tree flag allows
// the moment-tree blocks.
AffineReadAnswer read_affine_moments(const dsp::AffineGaussRule* gauss, const std::array<ReaderComponent, 4>& components,
                                     const ReaderGeometryRequest& geometry, std::uint64_t interval_index,
                                     bool packed_kernels, PhaseMixtureWork& work, bool tree_flag);

// The fast form: the plain-double rule cell by cell, without tree blocks;
// error_scales[k] holds slot k's value and slope bounds, which size each
// cell's quadrature error. Its answers mean what the exact form's do.
AffineReadAnswer read_affine_moments_fast(const std::array<ReaderComponent, 4>& components,
                                          const std::array<Enclosure, 4>& error_scales,
                                          const ReaderGeometryRequest& geometry, std::uint64_t interval_index,
                                          PhaseMixtureWork& work);

// Reads sub-intervals begin..end-1 of the carrier and admits each against the
// tolerance, its moments widened by B / 8 and by what an inexact start phase
// or advance can change. The run is first asked of the affine cell
// certification (one trajectory cell per sub-interval); only a run it cannot
// certify is read sub-interval by sub-interval with the tree blocks. Its
// failures are the reader's; NotApplicable is the reader's decline.
CarrierOutcome integrate_affine_reader_cells(double bound, const AffineCarrierContext& context,
                                             const AffineCarrierData& carrier,
                                             std::span<const CarrierComponent> components, std::uint64_t begin,
                                             std::uint64_t end, PhaseMixtureWork& work);

}  // namespace velloran::synth
