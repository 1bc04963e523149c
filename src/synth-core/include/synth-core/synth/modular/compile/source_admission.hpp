#pragma once

// Preparing the assets of a plan. Under a budget every fresh asset is built
// inside its own exact share split off the compiler's lease, so that each
// returns precisely what it took when its last reference goes, and the
// lease must be used up to the last byte and allocation.

#include <optional>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/asset_plan.hpp"

namespace velloran::synth {

// The lease must equal the plan's totals (a broken invariant otherwise). A
// failure leaves the budget as it was once the partial result is dropped.
base::Result<PreparedSources, SynthError> admit_explicit_sources(BudgetedAssetPlan plan, dsp::Reservation lease);

// Every bank of the unbudgeted claims, and a mixture for each bank that a
// moment-law oscillator reads.
base::Result<PreparedSources, SynthError> prepare_unbudgeted_sources(const AssetClaims& claims, const Patch& patch);

// A budgeted plan needs its lease and an unbudgeted one takes none (both
// broken invariants otherwise).
base::Result<PreparedSources, SynthError> prepare_explicit_sources(AssetPlan plan,
                                                                   std::optional<dsp::Reservation> lease);

}  // namespace velloran::synth
