#pragma once

// The physical witness at the head of every guitar score: that every note
// holds its minimum gate, every sweep keeps the captured speed, the picking
// hand recovers between gestures and the fretting hand changes in time.

#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/strum/planner/planning/catalog_strum.hpp"

namespace velloran::arranger {

struct HandPreparation {
  std::uint64_t from_span = 0;
  std::uint64_t to_span = 0;
  std::uint64_t release_tick = 0;  // latest fretted release of the from-span, else its first onset
  std::uint64_t next_onset = 0;    // plus the song length for the wrap pair
  std::uint64_t required_ticks = 0;
  std::uint8_t fret_shift = 0;
  std::uint8_t finger_changes = 0;

  friend bool operator==(const HandPreparation&, const HandPreparation&) = default;
};

// Planning policies.
inline constexpr std::uint32_t kLegacyPlanningPolicy = 1;
inline constexpr std::uint32_t kCatalogPlanningPolicy = 2;

struct StrumAdmission {
  std::optional<std::uint64_t> tightest_pick_slack{};
  std::vector<HandPreparation> hand_preparations{};
  std::vector<OptionalOmission> optional_omissions{};
  std::uint64_t note_count = 0;
  std::uint64_t gesture_count = 0;
  std::uint32_t planning_policy = kLegacyPlanningPolicy;
  float ceiling_tempo = 0.0f;
  std::uint8_t loop_flag = 0;

  friend bool operator==(const StrumAdmission&, const StrumAdmission&) = default;
};

// The admission a score carries until its own witness is computed: nothing
// admitted yet, only the policy, ceiling and loop flag it will be judged by.
inline StrumAdmission placeholder_strum_admission(std::uint32_t policy, float ceiling_tempo,
                                                  std::uint8_t loop_flag) {
  StrumAdmission admission;
  admission.planning_policy = policy;
  admission.ceiling_tempo = ceiling_tempo;
  admission.loop_flag = loop_flag;
  return admission;
}

}  // namespace velloran::arranger
