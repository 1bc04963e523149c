#pragma once

// The guitar control lane: the song's harmony re-cut along its Comping
// controls, so that every attack a control demands starts a chord of its
// own and every stretch a control silences has none. Also the N.C. test and
// the strokes of a chord under a lane.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Most chords a lane may project.
inline constexpr std::size_t kMaxProjectedChords = 4096;

// Control kinds of Comping instructions.
inline constexpr std::uint8_t kControlHoldContinuation = 0;
inline constexpr std::uint8_t kControlHold = 1;
inline constexpr std::uint8_t kControlSuppressAttacks = 2;
inline constexpr std::uint8_t kControlSilence = 3;
inline constexpr std::uint8_t kControlShot = 4;
inline constexpr std::uint8_t kControlStrike = 5;

// Hold, Shot and Strike strike the chord; the other kinds carry on or
// silence what already sounds.
inline bool is_attack_control(std::uint8_t kind) {
  return kind == kControlHold || kind == kControlShot || kind == kControlStrike;
}

struct GuitarControlLane {
  sequencer::Song projected_song{};  // the song with its chords replaced by the projected ones
  std::vector<sequencer::PlaybackInstruction> controls{};  // normalised Comping instructions
  std::map<std::string, std::string> identity_map{};  // projected chord id -> song chord id

  friend bool operator==(const GuitarControlLane&, const GuitarControlLane&) = default;
};

base::Result<GuitarControlLane, GuitarError> build_guitar_control_lane(const sequencer::Song& song);

// An explicit N.C. entry: the symbol, trimmed, reads "N.C." in any ASCII case
// and the chord carries the no-chord quality.
bool is_no_chord(const sequencer::SongChord& chord);

// The instructions that target Comping, in their order.
std::vector<sequencer::PlaybackInstruction> comping_controls(
    std::span<const sequencer::PlaybackInstruction> instructions);

// The chord's strokes under the lane: strokes inside a control dropped, a
// full-chord entry at every Hold and Shot that starts in the chord, sorted by
// tick with one stroke per tick.
std::vector<AuthoredRole> lane_roles_of_chord(
    const sequencer::SongChord& chord, std::span<const AuthoredRole> strokes,
    std::span<const sequencer::PlaybackInstruction> controls);

// The song chord a projected chord was cut from. A lane built here maps
// every projected id; a miss stops the program.
const std::string& lane_source_chord_id(const std::map<std::string, std::string>& identity_map,
                                        std::string_view projected_id);

}  // namespace velloran::arranger
