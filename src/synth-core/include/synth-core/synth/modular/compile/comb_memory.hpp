#pragma once

// The memory that comb resonators may claim: each keeps one delay history
// per voice, sized for its lowest frequency at the highest internal rate,
// and the sum over the patch is capped before anything is reserved.

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "synth-core/synth/comb/comb_history_plan.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

inline constexpr std::uint64_t kCombVoiceCapacity = 64;
inline constexpr std::uint64_t kCombAggregateLimitBytes = 134217728;

SynthError comb_history_size_overflow();
SynthError comb_history_aggregate_overflow();

// Refuses the first comb node whose minimum frequency is out of range, whose
// history cannot be sized, or that takes the running total above 128 MiB.
base::Result<void, SynthError> validate_comb_memory(const Patch& patch);

// The node's history at its internal rate; none for other kinds. The node
// was validated and the rate bounded before, so a refusal stops the program.
std::optional<CombHistoryLayout> plan_node_comb_history(const NodeKind& kind, float internal_rate);

}  // namespace velloran::synth
