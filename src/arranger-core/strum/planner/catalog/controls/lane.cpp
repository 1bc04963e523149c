/*
 * Lays a song's comping controls over its written chords and builds a second chord list in which
 * strikes, holds and silences show as separate pieces. The song is checked first, then cut at each
 * chord and control edge, and the intervals are walked in time order while a few indices remember
 * what sounds, what was struck and what was projected last. Each piece gets its own id, and an
 * identity map leads from that id back to the written chord. A separate step merges authored
 * strokes with the controls into the roles played for one chord.
 */
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "base/text.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

// Folds only A to Z, byte by byte, so "n.c." equals "N.C." while bytes outside ASCII must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The chord that sounds at `tick`; the chords are ordered and disjoint.
std::optional<std::size_t> chord_at(const std::vector<sequencer::SongChord>& chords,
                                    std::uint64_t tick) {
  // Finds the first chord starting after the tick and steps back one. With chords at 0–480 and
  // 960–1440, tick 600 leads to the first chord, whose end rules it out, so a gap gives no chord.
  auto after = std::upper_bound(
      chords.begin(), chords.end(), tick,
      [](std::uint64_t t, const sequencer::SongChord& chord) { return t < chord.start_tick; });
  if (after == chords.begin()) return std::nullopt;
  const auto index = static_cast<std::size_t>(after - chords.begin()) - 1;
  if (tick < sequencer::chord_end_tick(chords[index])) return index;
  return std::nullopt;
}

// The harmony being projected, one elementary interval at a time.
class Projection {
 public:
  Projection(const sequencer::Song& song, GuitarControlLane& lane) : song_(song), lane_(lane) {}

  // Grows the last projected piece when it is this chord's and ends at `from`.
  base::Result<void, GuitarError> extend(std::size_t chord, std::uint64_t from, std::uint64_t to) {
    std::vector<sequencer::SongChord>& projected = lane_.projected_song.chords;
    if (!projected.empty()) {
      sequencer::SongChord& last = projected.back();
      // Touching pieces join only when both come from the same written chord; the ids differ by
      // design, so the comparison goes through the identity map.
      if (sequencer::chord_end_tick(last) == from && lane_source_chord_id(lane_.identity_map, last.id) == song_.chords[chord].id) {
        last.length_ticks = to - last.start_tick;
        return {};
      }
    }
    return emit(chord, from, to);
  }

  // Starts a new piece even if the same chord is already sounding, which is how a strike stays
  // visible as a fresh attack.
  base::Result<void, GuitarError> emit(std::size_t chord, std::uint64_t from, std::uint64_t to) {
    std::vector<sequencer::SongChord>& projected = lane_.projected_song.chords;
    if (projected.size() >= kMaxProjectedChords) {
      return base::unexpected(
          GuitarError::bounded_preparation("controlled harmonic projection capacity"));
    }
    sequencer::SongChord piece = song_.chords[chord];
    // The list only grows while projecting, so its size gives a unique id: the first piece is
    // guitar-control-0.
    piece.id = fmt::format("guitar-control-{}", projected.size());
    piece.start_tick = from;
    piece.length_ticks = to - from;
    lane_.identity_map.emplace(piece.id, song_.chords[chord].id);
    projected.push_back(std::move(piece));
    return {};
  }

 private:
  const sequencer::Song& song_;
  GuitarControlLane& lane_;
};

base::Unexpected<GuitarError> control_error(const char* text) {
  return base::unexpected(GuitarError::control(text));
}

}  // namespace

bool is_no_chord(const sequencer::SongChord& chord) {
  return equals_ignoring_ascii_case(base::trim_unicode_whitespace(chord.symbol), "N.C.") &&
         chord.kind == sequencer::ChordKind::Unknown;
}

std::vector<sequencer::PlaybackInstruction> comping_controls(
    std::span<const sequencer::PlaybackInstruction> instructions) {
  std::vector<sequencer::PlaybackInstruction> controls;
  for (const sequencer::PlaybackInstruction& instruction : instructions) {
    if (instruction.part == sequencer::kPartComping) controls.push_back(instruction);
  }
  return controls;
}

base::Result<GuitarControlLane, GuitarError> build_guitar_control_lane(const sequencer::Song& song) {
  VL_TRY(check_guitar_input_bounds(song));
  if (auto valid = sequencer::validate_song(song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  // A chord may start exactly where the previous one ends, but no earlier. The binary search in
  // chord_at depends on this order.
  for (std::size_t i = 0; i + 1 < song.chords.size(); ++i) {
    if (song.chords[i + 1].start_tick < sequencer::chord_end_tick(song.chords[i])) {
      return base::unexpected(
          GuitarError::song("controlled guitar requires ordered, nonoverlapping authored harmony"));
    }
  }
  auto instructions =
      sequencer::validate_playback_instructions(song.playback_instructions, song.length_ticks);
  if (!instructions.has_value()) {
    return base::unexpected(GuitarError::song(instructions.error().display()));
  }

  GuitarControlLane lane;
  lane.controls = comping_controls(instructions.value());
  lane.projected_song = song;
  lane.projected_song.chords.clear();

  // The set sorts the edges and drops duplicates, so neighbouring entries form nonempty intervals
  // in which neither chord nor control changes.
  std::set<std::uint64_t> boundaries;
  for (const sequencer::SongChord& chord : song.chords) {
    boundaries.insert(chord.start_tick);
    boundaries.insert(sequencer::chord_end_tick(chord));
  }
  for (const sequencer::PlaybackInstruction& control : lane.controls) {
    boundaries.insert(control.start_tick);
    boundaries.insert(control.end_tick);
  }

  // Example: chord A spans 0–960, B spans 960–1920, and a strike control spans 480–1440. The walk
  // projects A at 0–480, strikes A again at 480, grows that piece to 1440 although B is written
  // from 960, then projects B at 1440–1920.
  Projection projection(song, lane);
  std::optional<std::size_t> current;  // the sounding source chord
  std::optional<std::size_t> struck;   // the chord the last strike struck
  std::optional<std::size_t> emitted;  // the chord projected last
  std::optional<std::size_t> previous_control;
  for (auto it = boundaries.begin(); it != boundaries.end() && std::next(it) != boundaries.end();
       ++it) {
    const std::uint64_t from = *it;
    const std::uint64_t to = *std::next(it);
    std::optional<std::size_t> control = find_span_at_tick(lane.controls, from);
    // Kinds the lane does not know neither strike nor silence: the written
    // harmony goes on under them.
    if (control.has_value() && lane.controls[*control].kind > kControlStrike) control.reset();

    if (control.has_value() && control != previous_control) {
      const sequencer::PlaybackInstruction& entered = lane.controls[*control];
      // Clearing all three indices leaves a later attack suppression with nothing to carry on and
      // a later continuation with no strike to rest on.
      if (entered.kind == kControlSilence) {
        current.reset();
        struck.reset();
        emitted.reset();
      } else if (entered.kind == kControlSuppressAttacks) {
        // Carries on the chord projected last, whatever is written at this tick, so a chord change
        // under the control makes no new attack.
        current = emitted;
        if (current.has_value()) VL_TRY(projection.extend(*current, from, to));
      } else if (is_attack_control(entered.kind)) {
        const std::optional<std::size_t> chord = chord_at(song.chords, from);
        if (!chord.has_value()) return control_error("a guitar strike needs concrete harmony at its exact start");
        if (is_no_chord(song.chords[*chord])) {
          return control_error(
              "a guitar strike over N.C. must be authored as Silence, not an invented chord");
        }
        current = struck = emitted = chord;
        VL_TRY(projection.emit(*chord, from, to));
      } else {
        // The previous control must end exactly here and be a hold or another continuation, so a
        // chain of continuations always leads back to a strike.
        const bool continues =
            previous_control.has_value() && lane.controls[*previous_control].end_tick == from &&
            (lane.controls[*previous_control].kind == kControlHoldContinuation ||
             lane.controls[*previous_control].kind == kControlHold) &&
            struck.has_value();
        if (!continues) {
          return control_error(
              "a hold continuation requires its contiguous captured guitar strike; a clipped "
              "source cannot manufacture one");
        }
        if (current.has_value()) {
          emitted = current;
          VL_TRY(projection.extend(*current, from, to));
        }
      }
    } else if (control.has_value()) {
      if (lane.controls[*control].kind != kControlSilence && current.has_value()) {
        emitted = current;
        VL_TRY(projection.extend(*current, from, to));
      }
    } else {
      // Leaving a control ends its hold, and the written chord takes over. If that is the chord
      // already sounding, extend lengthens the piece without a new attack.
      if (previous_control.has_value()) {
        current.reset();
        struck.reset();
      }
      if (const std::optional<std::size_t> chord = chord_at(song.chords, from)) {
        current = emitted = chord;
        VL_TRY(projection.extend(*chord, from, to));
      }
    }
    previous_control = control;
  }

  if (auto valid = sequencer::validate_song(lane.projected_song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  return lane;
}

// Strokes inside a control of any kind are dropped; each hold or shot that begins within the chord
// puts one full-chord role at its start instead.
std::vector<AuthoredRole> lane_roles_of_chord(
    const sequencer::SongChord& chord, std::span<const AuthoredRole> strokes,
    std::span<const sequencer::PlaybackInstruction> controls) {
  auto inside_control = [&](std::uint64_t tick) {
    return std::any_of(controls.begin(), controls.end(),
                       [&](const sequencer::PlaybackInstruction& c) {
                         return c.start_tick <= tick && tick < c.end_tick;
                       });
  };
  std::vector<AuthoredRole> roles;
  for (const AuthoredRole& stroke : strokes) {
    if (!inside_control(stroke.tick)) roles.push_back(stroke);
  }
  const std::uint64_t end = sequencer::chord_end_tick(chord);
  for (const sequencer::PlaybackInstruction& control : controls) {
    if ((control.kind == kControlHold || control.kind == kControlShot) &&
        chord.start_tick <= control.start_tick && control.start_tick < end) {
      roles.push_back(AuthoredRole{
          .tick = control.start_tick,
          .role_type = kRoleFullChord,
          .position = 0,
          .up_flag = 0,
          .anchored = 1,
          .entry = 1,
          .kind = 0,
          .extra = 0,
      });
    }
  }
  // Entry roles sort ahead of others on the same tick and unique keeps the first of each run, so
  // of two roles at tick 480, the one with entry set survives.
  std::stable_sort(roles.begin(), roles.end(), [](const AuthoredRole& a, const AuthoredRole& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return (a.entry != 0) && (b.entry == 0);
  });
  auto last = std::unique(roles.begin(), roles.end(), [](const AuthoredRole& a, const AuthoredRole& b) {
    return a.tick == b.tick;
  });
  roles.erase(last, roles.end());
  return roles;
}

const std::string& lane_source_chord_id(const std::map<std::string, std::string>& identity_map,
                                        std::string_view projected_id) {
  // A missing id panics, so callers must pass an id that came from the same projection as the map.
  auto found = identity_map.find(std::string(projected_id));
  if (found == identity_map.end()) base::panic("no entry found for key");
  return found->second;
}

}  // namespace velloran::arranger
