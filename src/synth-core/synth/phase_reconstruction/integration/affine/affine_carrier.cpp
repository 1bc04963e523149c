#include "synth-core/synth/phase_reconstruction/integration/affine/affine_carrier.hpp"

#include "synth-core/synth/phase_reconstruction/channels/validated_controls.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

namespace velloran::synth {

CarrierOutcome integrate_affine_carrier(const AffineCarrierContext&, const NodeChannels5&, std::uint64_t begin,
                                        std::uint64_t end, PhaseMixtureWork& work) {
  CarrierOutcome outcome;
  if (!(begin < end && end <= 32)) {
    outcome.kind = CarrierOutcomeKind::Failed;
    outcome.error = {PhaseMixtureFailure::InvalidInterval, begin, 0.0, 1.0, work};
  }
  return outcome;
}

base::Result<CarrierComponents, PhaseMixtureIntegrationError> select_affine_components(
    const AffineCarrierContext&, const MixtureClassification&, std::uint64_t, PhaseMixtureWork&, double) {
  CarrierComponents none;
  none.abandoned = true;
  return none;
}

AffineReaderAdmission admit_affine_reader(const AffineCarrierContext&, const MixtureClassification&) { return {}; }

CarrierOutcome admit_affine_sub_intervals(double, const SubIntervalMoments&, std::uint64_t, std::uint64_t,
                                          PhaseMixtureWork&, const Enclosure&) {
  return {};
}

}  // namespace velloran::synth
