/*
 * Turns chord slots into keyboard notes, rests and pedal spans. Each voiced slot is walked one bar
 * piece at a time: a rhythmic grid supplies candidate ticks, a pattern rule accepts or drops each
 * one, and the accepted attacks are then sounded with timing, length and velocity shaping.
 * Sounding waits until all attacks of a slot are known, because a note's length depends on where
 * the next attack falls. Variation is hashed from position, seed and slot index, so a repeated
 * request draws the same values.
 */
#include "arranger-core/comp/keys/phrasing.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/saturating.hpp"
#include "rhythm-core/feel/groove.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSlotKeyStep = 0x9E3779B97F4A7C15ULL;

// Each step can be undone, so distinct inputs stay distinct until the return drops the upper 32
// bits. Changing a shift or factor changes what existing seeds produce.
std::uint32_t mix(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z);
}

// Called with a bar number to settle pattern choices and with an attack's tick to settle timing
// and loudness. slot_key gives two slots that share a bar different inputs.
std::uint32_t draw(std::uint64_t position, std::uint64_t seed, std::uint64_t slot_key) {
  return mix((std::rotl(position, 25) ^ seed) + slot_key);
}

// Non-negative double to ticks: NaN and negatives give 0, values past the
// range the largest tick.
std::uint64_t to_ticks(double value) {
  // The negated comparison also catches NaN, which fails every ordered comparison.
  if (!(value > 0.0)) return 0;
  // The literal is 2^64, one past the largest tick. Casting a double that large to uint64 is
  // undefined, so this test must precede the cast.
  if (value >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(value);
}

using base::saturating_sub;

enum class AttackKind : std::uint8_t { Chord, Top, Note };

struct Attack {
  std::uint64_t position = 0;
  AttackKind kind = AttackKind::Chord;
  std::uint8_t note_index = 0;  // Note only
  bool accented = false;
};

// `first` marks an opening chord, which the caller treats as accented even when its tick lies off
// the accent grid.
struct Decision {
  AttackKind kind = AttackKind::Chord;
  std::uint8_t note_index = 0;
  bool first = false;
};

// i, n and half count grid candidates within one bar piece, not ticks, and r is a single draw
// shared by the whole piece. The caller sets the shared fields once and refreshes i, accented and
// fill_pickup for each candidate.
struct CandidateContext {
  std::uint8_t pattern = 1;
  std::uint8_t density = 1;
  bool loud = false;
  std::size_t i = 0;
  std::size_t n = 0;
  std::size_t half = 0;
  std::uint32_t r = 0;
  bool accented = false;
  bool fill_pickup = false;
};

// The low bit of r picks one of two eight-step figures: even gives 0 2 1 2 0 1 2 1, odd gives 0 1
// 2 1 0 2 1 2. Longer pieces repeat the figure.
std::uint8_t arpeggio_index(std::size_t i, std::uint32_t r) {
  const std::uint8_t a = static_cast<std::uint8_t>(2 - (r & 1));
  const std::uint8_t b = static_cast<std::uint8_t>(1 + (r & 1));
  const std::array<std::uint8_t, 8> order{0, a, b, a, 0, b, a, b};
  return order[i % 8];
}

constexpr Decision chord_first() { return {AttackKind::Chord, 0, true}; }
constexpr Decision chord() { return {AttackKind::Chord, 0, false}; }
constexpr Decision top() { return {AttackKind::Top, 0, false}; }

// The order of the tests decides which rule wins. With n = 8 and density 1, an even r restrikes
// the chord at 4, while an odd r in a soft song plays the top notes at 3 instead. Density 2 adds
// top notes at 2 and 6.
std::optional<Decision> decide_pattern_one(const CandidateContext& c) {
  if (c.i == 0) return chord_first();
  if (c.density == 0) return std::nullopt;
  const bool odd = (c.r & 1) != 0;
  if (c.i == c.half && c.n >= 3 && (!odd || c.loud)) return chord();
  if (c.i + 1 == c.half && odd && !c.loud) return top();
  if (c.density == 2 && (c.i % 4 == 2 || c.fill_pickup)) return top();
  if (c.density == 1 && c.fill_pickup) return top();
  return std::nullopt;
}

// Mostly single notes. Density 0 thins them to the first candidate and the accented ones, while
// density 2 replaces the midpoint with a full chord and indexes 3, 7 and so on with the top notes.
std::optional<Decision> decide_pattern_two(const CandidateContext& c) {
  if (c.loud && c.i == 0) return chord_first();
  if (!(c.i == 0 || c.density != 0 || c.accented)) return std::nullopt;
  if (c.density == 2) {
    if (c.i == c.half) return chord();
    if (c.i % 4 == 3) return top();
  }
  return Decision{AttackKind::Note, arpeggio_index(c.i, c.r), false};
}

std::optional<Decision> pattern_three_beat_rule(const CandidateContext& c) {
  if (c.i % 4 == 3 || c.fill_pickup) return top();
  if (c.density == 2 && (c.i == c.half || c.i % 4 == 1)) return top();
  return std::nullopt;
}

// In a soft song with nonzero density, a draw divisible by 3 moves the opening: with four or more
// candidates index 0 stays silent, since the beat rule rejects it, and the top notes enter at
// index 1. Shorter pieces keep their opening chord.
std::optional<Decision> decide_pattern_three(const CandidateContext& c) {
  if (!c.loud && c.r % 3 == 0 && c.density != 0) {
    if (c.n < 4 && c.i == 0) return chord_first();
    if (c.n >= 4 && c.i == 1) return top();
    return pattern_three_beat_rule(c);
  }
  if (c.i == 0) return chord_first();
  if (c.density == 0) return c.fill_pickup ? std::optional<Decision>(top()) : std::nullopt;
  return pattern_three_beat_rule(c);
}

std::optional<Decision> decide_pattern_four(const CandidateContext& c) {
  if (c.i == 0) return chord_first();
  if (c.i == c.half && c.n >= 4 && (c.loud || c.density == 2)) return top();
  return std::nullopt;
}

std::optional<Decision> decide(const CandidateContext& c) {
  switch (c.pattern) {
    case 2:
      return decide_pattern_two(c);
    case 3:
      return decide_pattern_three(c);
    case 4:
      return decide_pattern_four(c);
    // Pattern 1 and any unknown pattern number both end up here.
    default:
      return decide_pattern_one(c);
  }
}

struct Candidate {
  std::uint64_t tick = 0;
  bool accented = false;
};

// Accumulates group lengths to find each start. Groups {3, 2} with a unit of 240 start at 0 and
// 720; the closing total, 1200, is not a start.
bool is_group_start(std::span<const std::uint8_t> groups, std::uint64_t unit,
                    std::uint64_t offset) {
  std::uint64_t start = 0;
  for (const std::uint8_t group : groups) {
    if (offset == start) return true;
    start += group * unit;
  }
  return false;
}

// The grid candidates of one bar piece, in order.
std::vector<Candidate> piece_candidates(const sequencer::ClockPiece& piece,
                                        const KeyboardRequest& request) {
  const std::uint64_t u = piece.unit_ticks;
  // A time_scale above 1 shortens q and so packs the grid more densely: 480 ticks at scale 2 give
  // q = 240 and, in simple meter, a step of 120.
  const auto q = static_cast<std::uint64_t>(static_cast<double>(u) / static_cast<double>(request.time_scale));
  // Eighth-note meters such as 6/8, 9/8 and 12/8 step by whole q and accent every third one.
  // Explicit groups switch this off and supply the accents themselves.
  const bool compound = piece.meter.numerator % 3 == 0 && piece.meter.denominator == 8 &&
                        piece.meter.numerator >= 6 && piece.groups.empty();
  // The floor of 1 keeps the modulo below defined and the loop advancing when q is tiny.
  const std::uint64_t step = std::max<std::uint64_t>(1, compound ? q : q / 2);
  const std::uint64_t accent_unit = compound ? 3 * q : q;
  const auto accented = [&](std::uint64_t offset) {
    if (!piece.groups.empty()) return is_group_start(piece.groups, u, offset);
    return accent_unit != 0 && offset % accent_unit == 0;
  };
  const rhythm::GrooveFeel feel{request.groove_kind, request.swing_ratio};

  const std::uint64_t o = piece.offset_ticks;
  const std::uint64_t span = piece.end_tick - piece.start_tick;
  // The piece's own start is a candidate even when it lies off the grid, so a chord entering
  // mid-beat can sound at once.
  std::vector<Candidate> candidates{{piece.start_tick, accented(o)}};
  // Starts at the first grid line strictly after o, so the piece start is not added twice: with a
  // step of 240, o = 100 gives 240 and o = 240 gives 480.
  for (std::uint64_t g = o - o % step + step; g < o + span; g += step) {
    std::uint64_t grooved = g;
    if (!compound) {
      auto moved = rhythm::groove_offset_at(feel, g, q);
      if (moved.has_value()) grooved = moved.value();
    }
    // A late swing must not carry an attack over the chord's end.
    if (grooved >= o + span) continue;
    // The accent is judged on the straight grid position g, because a swung offset would no longer
    // match the accent unit.
    candidates.push_back({piece.start_tick + (grooved - o), accented(g)});
  }
  return candidates;
}

struct SourceConstants {
  double ticks_per_ms = 0.0;
  std::uint64_t min_spacing = 0;
  std::uint64_t roll_limit = 0;
  std::uint64_t pedal_offset = 0;
  int velocity_base = 0;
  bool loud = false;
  int fill_percent = 0;
  std::uint64_t short_cap = 1;  // the length cap of pattern 3
  bool pedal = false;
};

// Converts millisecond settings to ticks once per request. At 480 ticks per quarter and 125 bpm a
// millisecond is exactly one tick, so min_spacing is 50, roll_limit 21 and short_cap 192.
SourceConstants source_constants(const sequencer::Song& song, const KeyboardRequest& request) {
  SourceConstants k;
  const std::uint64_t tpq = song.ticks_per_quarter;
  k.ticks_per_ms = static_cast<double>(tpq) * static_cast<double>(song.tempo_bpm) / 60000.0;
  const double spread = std::fabs(static_cast<double>(request.spread));
  k.min_spacing = to_ticks(std::ceil(50.0 * k.ticks_per_ms));
  k.roll_limit = to_ticks(std::round(21.0 * k.ticks_per_ms));
  k.pedal_offset = to_ticks(std::round(18.0 * k.ticks_per_ms * spread));
  int base = 35;
  if (!song.sections.empty()) {
    // Only the first section's energy is read, so one loudness level holds for the whole phrase.
    const std::uint8_t kind = song.sections.front().energy;
    if (kind == 3 || kind == 4 || kind == 5) {
      base = 41;
      k.loud = true;
    } else if (kind == 1 || kind == 7 || kind == 9) {
      base = 28;
    }
  }
  k.velocity_base = base + static_cast<int>(std::roundf(52.0f * request.intensity));
  k.fill_percent = static_cast<int>(std::floor(100.0f * request.fill));
  k.short_cap = std::max<std::uint64_t>(1, 2 * tpq / 5);
  k.pedal = request.pattern != 3 && request.articulation != 2;
  return k;
}

struct SpreadShape {
  double delay_factor = 0.0;
  float velocity_factor = 0.0f;
};

// Stressed is the lowest sounded note of a chord and the lower of the top two.
SpreadShape spread_shape(float spread, bool is_top, bool is_stressed, bool accented) {
  // A negative spread sounds the top note first and the lowest last; a positive one runs from the
  // bottom up. The test order matters for a lone sounded note, which is both top and stressed.
  // Delay factors are milliseconds before scaling by the spread size.
  if (spread < 0.0f) {
    if (is_top) return {0.0, 5.0f};
    if (is_stressed) return {10.5, -4.0f};
    return {5.5, -8.0f};
  }
  if (is_stressed) return {0.0, accented ? 8.0f : 3.0f};
  if (is_top) return {3.8, 4.0f};
  return {2.4, accented ? 2.0f : -5.0f};
}

int articulation_offset(std::uint8_t articulation, bool is_lowest, bool is_top, std::uint8_t note,
                        bool accented) {
  switch (articulation) {
    case 0:
      return is_lowest && note < 61 ? -22 : -17;
    case 2:
      return accented ? 13 : -7;
    case 3:
      return is_top ? 8 : -6;
    default:
      return 0;
  }
}

// Renders one attack, with `next` as the tick of the following attack or the slot's end. A single
// draw feeds the offset, the delay scale and the velocity. The voicing must not be empty, which
// the caller ensures by turning empty slots into rests.
void sound_attack(const Attack& attack, std::uint64_t next, std::span<const std::uint8_t> voicing,
                  const KeyboardRequest& request, const SourceConstants& k, std::uint64_t seed,
                  std::uint64_t slot_key, std::vector<KeyboardNote>& out) {
  const std::uint32_t d = draw(attack.position, seed, slot_key);
  const bool tight = request.tight_timing != 0;

  std::uint64_t offset = 0;
  if (!attack.accented && !tight) {
    const double humanized = static_cast<double>(d % 11) * k.ticks_per_ms * static_cast<double>(request.humanize);
    // Humanizing only ever delays, and by at most a sixth of the way to the next attack, so
    // attacks keep their order.
    offset = std::min(saturating_sub(next, attack.position) / 6, to_ticks(humanized));
  }
  const std::uint64_t onset = attack.position + offset;

  std::uint64_t percent = 0;
  switch (request.pattern) {
    case 2:
      percent = 81;
      break;
    case 3:
      percent = 49;
      break;
    case 4:
      percent = 98;
      break;
    default:
      percent = attack.accented ? 79 : 58;
      break;
  }
  if (request.articulation == 2) {
    percent = 37;
  } else if (request.articulation == 0 && request.pattern != 3) {
    // Lengthens the note without reaching the full gap: 81 becomes 95, and 98 is first held to 85
    // and then becomes 99.
    percent = std::min<std::uint64_t>(percent, 85) + 14;
  }
  // Measured from the delayed onset, so a late attack becomes shorter instead of running into the
  // next one.
  const std::uint64_t gap = saturating_sub(next, onset);
  const std::uint64_t cap = request.pattern == 3 ? k.short_cap : gap;
  // With a gap of 480, pattern 3 at 49 percent gives 235, cut to 192 by short_cap at 480 ticks per
  // quarter. The minimum of 1 keeps the note from being empty.
  const std::uint64_t length = std::max<std::uint64_t>(1, std::min(cap, percent * gap / 100));

  // Limiting each step to a sixth of the length keeps every start before the shared end for up to
  // six notes.
  const std::uint64_t roll_step = std::min(k.roll_limit, length / 6);
  // The cast to int comes before subtracting 8, since an unsigned remainder would wrap. At
  // humanize 1 the factor runs from 0.712 to 1.288, and it scales only the spread delays.
  const double m =
      1.0 + static_cast<double>(static_cast<int>(d % 17) - 8) * 0.036 * static_cast<double>(request.humanize);
  const int attack_velocity =
      k.velocity_base + (attack.accented ? static_cast<int>(d % 9) + 9 : static_cast<int>(d % 9) - 4);

  std::vector<std::uint8_t> sounded;
  switch (attack.kind) {
    case AttackKind::Chord:
      sounded.assign(voicing.begin(), voicing.end());
      break;
    case AttackKind::Top:
      sounded.assign(voicing.begin() + static_cast<std::ptrdiff_t>(voicing.size() >= 2 ? voicing.size() - 2 : 0),
                     voicing.end());
      break;
    case AttackKind::Note:
      // The modulo folds arpeggio index 2 back to 0 for a two-note voicing.
      sounded.push_back(voicing[attack.note_index % voicing.size()]);
      break;
  }

  const float spread_size = std::fabs(request.spread);
  const bool shaped = request.spread != 0.0f && attack.kind != AttackKind::Note;
  for (std::size_t j = 0; j < sounded.size(); ++j) {
    const std::uint8_t note = sounded[j];
    const bool is_top = j + 1 == sounded.size();
    const bool is_lowest = j == 0;
    int velocity = attack_velocity +
                   articulation_offset(request.articulation, is_lowest, is_top, note, attack.accented);
    std::uint64_t delay = 0;
    if (shaped) {
      const SpreadShape shape = spread_shape(request.spread, is_top, is_lowest, attack.accented);
      velocity += static_cast<int>(std::roundf(shape.velocity_factor * spread_size));
      if (request.articulation != 3 && !tight) {
        delay = std::min(length / 6, to_ticks(std::round(shape.delay_factor * static_cast<double>(spread_size) *
                                                         m * k.ticks_per_ms)));
      }
    }
    // A rolled articulation replaces the spread delay, and does so even under tight timing; the
    // spread still shapes velocity.
    if (request.articulation == 3 && attack.kind != AttackKind::Note) delay = j * roll_step;
    // A lone note counts as top here, so it gains 3 even if it is low enough for the left hand.
    if (is_top) {
      velocity += 3;
    } else if (is_lowest && note < 61) {
      velocity -= 10;
    } else {
      velocity -= 3;
    }
    // Delays move only the start, so strummed or rolled notes are released together. The clamp
    // also keeps the velocity inside the range of the 8-bit field.
    out.push_back(KeyboardNote{
        .start = onset + delay,
        .end = onset + length,
        .note = note,
        .velocity = static_cast<std::uint8_t>(std::clamp(velocity, 18, 119)),
        .hand = is_lowest && note < 61 ? kLeftHand : kRightHand,
    });
  }
}

}  // namespace

// Expects slots in time order, because each slot's notes are sorted on their own and appended. The
// candidate budget spans the whole call, while attacks and spacing start afresh with each slot.
base::Result<KeyboardPhrase, std::string> phrase_keyboard_source(
    const sequencer::Song& song, std::span<const KeyboardChordSlot> slots,
    const KeyboardRequest& request) {
  auto built = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!built.has_value()) {
    return base::unexpected(sequencer::SongError::model(built.error().display()).display());
  }
  const sequencer::MeterClock& clock = built.value();
  const SourceConstants k = source_constants(song, request);
  const std::uint64_t tpq = song.ticks_per_quarter;

  KeyboardPhrase phrase;
  std::size_t examined = 0;
  for (std::size_t slot_index = 0; slot_index < slots.size(); ++slot_index) {
    const KeyboardChordSlot& slot = slots[slot_index];
    // Rests are recorded before the range check below, so that check covers only voiced slots.
    if (slot.voicing.empty()) {
      phrase.rests.push_back({slot.start, slot.end});
      continue;
    }
    if (!(slot.start <= slot.end && slot.end <= clock.length_ticks)) {
      return base::unexpected(sequencer::MeterMapError{sequencer::MeterMapError::InvalidRange{
                                                           .start = slot.start,
                                                           .end = slot.end,
                                                           .length_ticks = clock.length_ticks,
                                                       }}
                                  .display());
    }
    // The product may wrap, which is well defined for unsigned values. Rests count in slot_index
    // too, so adding one changes the draws of later slots.
    const std::uint64_t slot_key = slot_index * kSlotKeyStep;
    const bool last_slot = slot_index + 1 == slots.size();

    std::vector<Attack> attacks;
    sequencer::ClockWalk walk = sequencer::walk_clock(clock, slot.start, slot.end);
    while (const auto piece = sequencer::next_clock_segment(walk)) {
      const std::vector<Candidate> candidates = piece_candidates(*piece, request);
      // Drawn from the bar number, so every candidate of the piece sees the same variation.
      const std::uint32_t r = draw(piece->bar, request.seed, slot_key);
      const std::uint32_t roll = r % 100;
      CandidateContext context{.pattern = request.pattern,
                               .density = request.keyboard_mode,
                               .loud = k.loud,
                               .n = candidates.size(),
                               .half = candidates.size() / 2,
                               .r = r};
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (++examined > kMaxKeyboardCandidates) {
          return base::unexpected(std::string("Keyboard arrangement exceeds the event limit."));
        }
        const Candidate& candidate = candidates[i];
        // Spacing is measured from the last accepted attack, also across a barline. A skipped
        // candidate still occupies its index, so the pattern's shape does not shift.
        if (!attacks.empty() && candidate.tick - attacks.back().position < k.min_spacing) continue;
        context.i = i;
        context.accented = candidate.accented;
        // Only the last candidate of a piece with at least four can be a pickup into the next
        // slot. With fill_percent 25, rolls 0 to 24 allow it.
        context.fill_pickup = i + 1 == context.n && context.n >= 4 && !last_slot &&
                              static_cast<int>(roll) < k.fill_percent && request.spread > 0.0f;
        const auto decision = decide(context);
        if (!decision) continue;
        attacks.push_back(Attack{.position = candidate.tick,
                                 .kind = decision->kind,
                                 .note_index = decision->note_index,
                                 .accented = candidate.accented || decision->first});
      }
    }

    std::vector<KeyboardNote> slot_notes;
    for (std::size_t a = 0; a < attacks.size(); ++a) {
      const std::uint64_t next = a + 1 < attacks.size() ? attacks[a + 1].position : slot.end;
      sound_attack(attacks[a], next, slot.voicing, request, k, request.seed, slot_key, slot_notes);
    }
    // Spread can make the top note start first, so attack order is not enough. This is the
    // start-then-pitch order that check_keyboard_notes requires.
    std::ranges::sort(slot_notes, [](const KeyboardNote& x, const KeyboardNote& y) {
      return x.start != y.start ? x.start < y.start : x.note < y.note;
    });
    phrase.notes.insert(phrase.notes.end(), slot_notes.begin(), slot_notes.end());

    // Slots shorter than a quarter note get no pedal, which leaves room for both margins below.
    if (!attacks.empty() && k.pedal && slot.end - slot.start >= tpq) {
      const auto p = static_cast<std::int64_t>(k.pedal_offset);
      const auto down_shift = std::min(static_cast<std::int64_t>(tpq / 32), p);
      const auto up_shift = std::min(static_cast<std::int64_t>(tpq / 24), p);
      // Signed arithmetic allows a shift either way. At 480 ticks per quarter and a pedal_offset
      // of 18, positive spread gives start + 45 and end - 58, negative gives start + 15 and end -
      // 22. Each shift is at most half its margin, so the pedal stays inside the slot.
      const std::int64_t down = static_cast<std::int64_t>(slot.start + tpq / 16) +
                                (request.spread >= 0.0f ? down_shift : -down_shift);
      const std::int64_t up = static_cast<std::int64_t>(slot.end - tpq / 12) +
                              (request.spread < 0.0f ? up_shift : -up_shift);
      phrase.pedal.push_back({static_cast<std::uint64_t>(down), static_cast<std::uint64_t>(up)});
    }
    if (phrase.notes.size() > kMaxKeyboardEvents) {
      return base::unexpected(std::string("Too many keyboard notes."));
    }
  }
  return phrase;
}

}  // namespace velloran::arranger
