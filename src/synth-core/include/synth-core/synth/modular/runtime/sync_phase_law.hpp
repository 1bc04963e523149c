#pragma once

// The sync phase law: one sample of a following oscillator split at the
// instant its leading oscillator wraps (or an external sync event
// arrives), with hard, reverse or soft sync; and the breakpoints that cut a
// segment into pieces on which a waveform is linear.

#include <array>
#include <cstdint>
#include <optional>

#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

struct SyncSegment {
  // Fractions of the sample, start < end for a non-empty piece.
  double start = 0.0;
  double end = 1.0;
  // Following phase fraction at `start`.
  double phase = 0.0;
  // Signed cycles per sample.
  double rate = 0.0;
};

enum class SyncMode : std::uint8_t { Free = 0, Hard = 1, Reverse = 2, Soft = 3 };

struct SyncLaw {
  double sync_phase = 0.0;
  double sync_strength = 1.0;
  SyncMode mode = SyncMode::Free;
};

struct SyncState {
  PrecisePhase leading;
  PrecisePhase following;
  float sample_rate = 48000.0f;
  std::int8_t direction = 1;
  // The following phase's fraction and the bits of the hi, lo and scale it
  // was read from: a step ends where the next one starts, so each fraction
  // is divided out once.
  double following_fraction = 0.0;
  std::array<std::uint64_t, 3> following_bits{~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
};

struct SyncEvent {
  // None: no event record this sample; 0 present but ignored; 1 an event.
  std::optional<std::uint8_t> kind;
  double time = 0.0;
  double leading_frequency = 440.0;
  double following_frequency = 440.0;
};

struct SyncStep {
  std::array<SyncSegment, 2> segments{};
  std::uint8_t count = 1;
  PhaseStep leading;
  // The trigger time used, none without a trigger.
  std::optional<double> trigger_time;
  std::int8_t direction_before = 1;
  std::int8_t direction_after = 1;
  // The following phase's fraction after the step.
  double following_fraction = 0.0;
};

SyncState new_sync_state(float sample_rate, double leading_phase, double following_phase);
SyncStep step_sync_phase_law(SyncState& state, const SyncLaw& law, const SyncEvent& event);
// precise_phase_fraction(state.following), kept in the state.
double following_phase_fraction(SyncState& state);

struct SyncBreakpoints {
  std::array<double, 7> times{};
  std::uint8_t count = 0;
};

// Sorted times: the segment's ends and every time strictly inside where the
// waveform's phase crosses 0, 1, p - 1, p or 1 + p (the saw only 0 and 1).
SyncBreakpoints list_sync_breakpoints(const SyncSegment& segment, Waveform waveform, double pulse_width,
                                      double phase_at_start);

}  // namespace velloran::synth
