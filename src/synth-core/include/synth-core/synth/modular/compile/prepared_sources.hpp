#pragma once

// The prepared assets of one program. Each entry is shared by atomic
// reference count and owns the reservation it was built in, so the tables
// go back to the budget when their last holder drops them.

#include <memory>
#include <vector>

#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"

namespace velloran::synth {

struct WavetableBank;
struct PreparedSpectrum;
struct PreparedWavetableMixture;
using SharedMixture = std::shared_ptr<const PreparedWavetableMixture>;

// Each list in ascending id order; the mixtures run parallel to the
// wavetables (null where no moment-law oscillator reads the bank).
struct PreparedSources {
  std::vector<std::shared_ptr<const WavetableBank>> wavetables;
  std::vector<std::shared_ptr<const PreparedSpectrum>> spectra;
  std::vector<PreparedSampleBank> samples;
  std::vector<SharedMixture> mixtures;
  bool reusable = false;
};

}  // namespace velloran::synth
