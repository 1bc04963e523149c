#pragma once

// A wavetable bank prepared for playing: its band-limited levels, the id it
// was prepared for and the budget share that pays for it.

#include <memory>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/wavetable/wavetable_levels.hpp"

namespace velloran::synth {

struct PreparedWavetable {
  WavetableId id = 0;
  std::vector<WavetableLevel> levels;  // richest first
  dsp::Reservation reservation;        // none without a budget
};

// The claim of one checked bank: (4N + 16) F L + 32 L bytes in L (F + 1) + 1
// allocations, L = log2(N) - 1; code 0 for a bank of no valid shape, 1 on
// overflow.
base::Result<dsp::StorageSize, std::uint8_t> size_wavetable_claim(const WavetableSpec& spec);

// Builds a checked bank's levels; the reservation (when it holds a budget)
// is its claim.
std::shared_ptr<const PreparedWavetable> prepare_wavetable_reserved(const WavetableSpec& spec,
                                                                    dsp::Reservation reservation);

}  // namespace velloran::synth
