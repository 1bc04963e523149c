#pragma once

// The affine carrier: when a sample interval's phase grows linearly and every
// other channel stays constant, the moments of whole sub-intervals have a
// closed form, so the interval is integrated without panels. Two routes are
// tried in order (reading the component tables cell by cell, then summing
// harmonics), and every sub-interval is admitted against the tolerance. The
// carrier answers admitted, not applicable (the caller partitions) or failed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "synth-core/synth/phase_reconstruction/channels/control_channels.hpp"
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_harmonics.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "synth-core/synth/phase_reconstruction/integration/partition_limits.hpp"
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"

namespace velloran::synth {

struct WavetableMixturePlan;
struct MixtureClassification;
struct ValidatedControls;
struct CertifiedAffineCell;

// Supplied by the integration driver; every reference must outlive the call.
struct AffineCarrierContext {
  const WavetableMixturePlan* plan = nullptr;
  const ValidatedControls* controls = nullptr;
  // The channel the admission bound evaluates over the first sub-interval.
  ChannelView channel{};
  PartitionLimits limits{};
  bool packed_kernels = false;
  // The Gauss rows the cell reader integrates with; none: the process-wide
  // rows, built on first use.
  const GaussRowsCell* gauss_rows = nullptr;
};

struct CarrierComponents {
  bool abandoned = false;  // a gain was not finite
  std::uint8_t count = 0;
  std::array<CarrierComponent, 4> items{};
};

enum class CarrierOutcomeKind : std::uint8_t { NotApplicable, Admitted, Failed };

struct CarrierOutcome {
  CarrierOutcomeKind kind = CarrierOutcomeKind::NotApplicable;
  PartitionResult result{};              // Admitted
  PhaseMixtureIntegrationError error{};  // Failed
};

struct AffineReaderAdmission {
  bool ok = false;
  double bound = 0.0;  // B, the rounding bound the admission radius is sized from
};

// begin and end are sub-interval indices (the driver passes 0 and 32); the
// counters in work keep their increments whatever the outcome.
CarrierOutcome integrate_affine_carrier(const AffineCarrierContext& context, const NodeChannels5& trajectory,
                                        std::uint64_t begin, std::uint64_t end, PhaseMixtureWork& work);

base::Result<CarrierComponents, PhaseMixtureIntegrationError> select_affine_components(
    const AffineCarrierContext& context, const MixtureClassification& classification, std::uint64_t begin,
    PhaseMixtureWork& work, double amplitude);

AffineReaderAdmission admit_affine_reader(const AffineCarrierContext& context,
                                          const MixtureClassification& classification);

// Shared by both routes: the moments widened by radius ([-R, R]), admitted
// into a sub-interval's record when they certify as an affine cell with
// half-width R: every end, radius and midpoint finite, no radius above the
// tolerance.
bool admit_affine_sub_interval(double tolerance, const MomentVector& moments, const Enclosure& radius,
                               SubIntervalResult& into);
// A certified cell as a sub-interval's record, one candidate panel.
void store_certified_sub_interval(const CertifiedAffineCell& cell, SubIntervalResult& into);
// [-R, R] with R = B / 8 rounded up; none when R is not finite.
std::optional<Enclosure> admission_radius(double bound);

// Widens each sub-interval's moments by radius and admits them when every
// radius stays within the tolerance; otherwise not applicable.
CarrierOutcome admit_affine_sub_intervals(double tolerance, const SubIntervalMoments& moments, std::uint64_t begin,
                                          std::uint64_t end, PhaseMixtureWork& work, const Enclosure& radius);

}  // namespace velloran::synth
