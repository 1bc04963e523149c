#pragma once

// A part instrument whose output is a level while any note is held and
// silence otherwise (left positive, right negative), so that a rendered file
// shows on which frame each note started and ended; an instrument set of it.

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/hands.hpp"

namespace velloran::player_kit::testing {

struct GateVoice {
  player::InstrumentKind kind = player::InstrumentKind::Keys;
  std::uint32_t sample_rate = 48000;
  float level = 0.5f;
  int held = 0;
  bool poisoned = false;  // renders NaN
  player::KitMix mix{};
  bool retargeted = false;
};

inline void play_part_note(GateVoice& v, const player::ScoreNote&, bool on) { v.held += on ? 1 : -1; }
inline void set_part_sustain(GateVoice&, bool) {}
inline void stop_part_notes(GateVoice& v, bool) { v.held = 0; }
inline void render_part_instrument(GateVoice& v, std::span<float> left, std::span<float> right) {
  const float value = v.poisoned ? std::nanf("") : (v.held > 0 ? v.level : 0.0f);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    left[i] = value;
    right[i] = -value;
  }
}
inline void retarget_kit_channel_gains(GateVoice& v, const player::KitMix& mix) {
  v.mix = mix;
  v.retargeted = true;
}
static_assert(player::PartVoice<GateVoice>);

struct GateSet {
  GateVoice part;
};

}  // namespace velloran::player_kit::testing
