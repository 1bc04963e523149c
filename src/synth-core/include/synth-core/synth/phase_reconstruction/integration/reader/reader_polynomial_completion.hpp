#pragma once

// The first completion route of a stable panel: when the phase stays strictly
// inside one cell of every component's frame table over the whole panel, each
// component is an exact cell polynomial of the phase and the panel's moments
// need no Taylor remainder. Completes, declines (the caller tries the Taylor
// completion) or fails on an exhausted counter.

#include <cstdint>

#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

namespace velloran::synth {

enum class ReaderCompletionKind : std::uint8_t { Completed, Declined, Failed };

struct ReaderCompletion {
  ReaderCompletionKind kind = ReaderCompletionKind::Declined;
  MomentVector moments{};  // Completed only
  // Failed: always WorkBudgetExceeded.
  PhaseMixtureFailure failure = PhaseMixtureFailure::WorkBudgetExceeded;
};

struct ReaderCompletionInput {
  const MixtureClassification* classification = nullptr;
  MomentVector basis_integrals{};
  std::array<double, 8> tolerances{};
  double evaluation_error = 0.0;
  Enclosure amplitude{};
};

// The partition's plan must be set; more than four components stops the
// program.
ReaderCompletion complete_reader_polynomial(const PartitionContext& partition, const SubIntervalContext& context,
                                            const ReaderCompletionInput& input, PhaseMixtureWork& work);

// Every value finite with a radius at most its tolerance; stops at the first
// value that fails.
bool within_moment_tolerances(const MomentVector& values, const std::array<double, 8>& tolerances);

}  // namespace velloran::synth
