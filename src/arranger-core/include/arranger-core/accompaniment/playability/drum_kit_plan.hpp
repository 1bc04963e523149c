#pragma once

// A drum part as a limb plan for one drummer: every required stroke gets a
// limb, then the optional strokes that still fit, strongest first. The
// verifier rebuilds every duty and claim from the events and the setup and
// trusts nothing of the plan but its choices.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"

namespace velloran::arranger {

// One played stroke: its hi-hat duty, its event and its limb.
using LimbAssignment = LimbCandidate;

struct DrumKitPlan {
  std::vector<LimbAssignment> assignments;  // by event start, then event index
  std::vector<std::size_t> omitted;         // optional strokes left out, ascending
  std::size_t required_count = 0;
  std::uint64_t work_used = 0;
  bool simplified = false;  // something was omitted

  friend bool operator==(const DrumKitPlan&, const DrumKitPlan&) = default;
};

base::Result<DrumKitPlan, DrumKitError> plan_drum_kit(const DrummerSetup& setup,
                                                      const sequencer::Song& song,
                                                      std::span<const DrumEvent> events,
                                                      float tempo_ceiling);

base::Result<void, DrumKitError> verify_drum_kit_plan(const DrummerSetup& setup,
                                                      const sequencer::Song& song,
                                                      std::span<const DrumEvent> events,
                                                      const DrumKitPlan& plan, float tempo_ceiling);

}  // namespace velloran::arranger
