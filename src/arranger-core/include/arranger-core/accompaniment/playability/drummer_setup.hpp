#pragma once

// One drummer and kit: the physical limits that the drum-kit planner and its
// verifier hold a drum part to. All durations are in milliseconds.

#include <array>
#include <cstdint>

namespace velloran::arranger {

// Hand kit positions, indices of `travel_ms`.
inline constexpr std::size_t kDrumKitPositions = 7;

struct DrummerSetup {
  std::uint64_t work_budget = 0;  // work units the solver and verifier may spend
  std::uint16_t hand_recovery_ms = 0;
  std::uint16_t foot_recovery_ms = 0;
  // Hand travel between kit positions i and j.
  std::array<std::array<std::uint16_t, kDrumKitPositions>, kDrumKitPositions> travel_ms{};
  std::uint16_t foot_travel_ms = 0;  // between the two pedals
  std::uint16_t hi_hat_lead_ms = 0;  // pedal state reached before a hi-hat stroke
  std::uint16_t hi_hat_hold_ms = 0;  // and held after it
  std::uint16_t choke_ms = 0;
  std::uint8_t guard_velocity = 0;  // strokes at or below it may be optional
  bool double_pedal = false;        // the hi-hat foot may also play the kick
  bool fixed_hi_hat = false;        // no pedal control: closed strokes only

  friend bool operator==(const DrummerSetup&, const DrummerSetup&) = default;
};

}  // namespace velloran::arranger
