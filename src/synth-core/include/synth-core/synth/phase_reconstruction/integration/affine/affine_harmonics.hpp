#pragma once

// Sub-interval moments of a mixture read along an affine phase, harmonic by
// harmonic: each harmonic contributes its complex coefficient times the unit
// point at the sub-interval's start phase times one fixed sub-interval
// kernel, and the start point is rotated from one sub-interval to the next in
// binary64 with a running error radius.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "synth-core/synth/phase_reconstruction/integration/partition_limits.hpp"

namespace velloran::synth {

struct AffineCarrierData {
  Enclosure start_phase{};   // cycles
  double phase_slope = 0.0;  // cycles per sample interval
  double amplitude = 0.0;
};

struct CarrierComponent {
  const HarmonicComponent* component = nullptr;
  Enclosure gain{};
};

struct AffineHarmonicsInput {
  double tolerance = 0.0;      // the limits' tolerance
  double mixture_bound = 0.0;  // the prepared mixture's harmonic bound
  AffineCarrierData carrier{};
  std::span<const CarrierComponent> components;  // at most four
  std::uint64_t begin = 0;
  std::uint64_t end = 32;
};

enum class AffineHarmonicsKind : std::uint8_t { Computed, Declined, Failed };

struct AffineHarmonicsAnswer {
  AffineHarmonicsKind kind = AffineHarmonicsKind::Declined;
  SubIntervalMoments moments{};       // Computed: sub-intervals begin..end-1 written
  PhaseMixtureIntegrationError error{};  // Failed: WorkBudgetExceeded at begin
};

struct DistanceBound {
  bool ok = false;
  double bound = 0.0;
};
// Upper ends of |C - x| + |S - y|.
DistanceBound distance_bound(const Enclosure& c, const Enclosure& s, double x, double y);

// begin < end <= 32 is the caller's to check.
AffineHarmonicsAnswer integrate_affine_harmonics(const AffineHarmonicsInput& input, PhaseMixtureWork& work);

}  // namespace velloran::synth
