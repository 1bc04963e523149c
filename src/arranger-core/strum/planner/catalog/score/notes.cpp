/*
 * Gives each struck string of the admitted strokes an onset, a release and a velocity, and appends
 * the resulting notes and gestures to the score. apply_notes_and_touch works in two passes: the
 * first goes backwards to find releases, since a string must stop before it is struck again, and
 * the second goes forwards to write the output. Gate length comes from stroke_gate_percentage and
 * genre_gate_cap, then controls, touch mode and ringing modify it. Strokes must arrive in time
 * order, with span indexes that fit the score.
 */
#include "arranger-core/strum/planner/catalog/score/notes.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "arranger-core/strum/planner/catalog/score/touch.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

// Gap left on a string between its release and its next onset.
constexpr double kReleaseLeadMs = 10.0;

using base::saturating_add;
using base::saturating_sub;
using base::saturating_mul;

// percent x ticks / 100 without overflow.
std::uint64_t percent_of(std::uint64_t percent, std::uint64_t ticks) {
  // The product is formed in 128 bits and the division rounds down: 85 percent of 37 ticks is 31.
  // The result fits in 64 bits as long as percent is at most 100.
  const unsigned __int128 product = static_cast<unsigned __int128>(percent) * ticks;
  return static_cast<std::uint64_t>(product / 100);
}

// Delays a string by its distance from the first struck one, whichever way the stroke runs. With
// step 4 and onset 960, a stroke starting on string 5 reaches string 3 at 968. The stroke must
// have at least one struck string.
std::uint64_t string_onset(std::uint64_t onset, const PhysicalStroke& stroke, std::uint8_t string,
                           std::uint64_t step) {
  const std::uint8_t first = stroke.struck_strings.front().string_index;
  const auto distance = static_cast<std::uint64_t>(std::abs(int{string} - int{first}));
  return saturating_add(onset, saturating_mul(distance, step));
}

const HarmonicSpan& span_of(const CatalogGuitarScore& score, const PhysicalStroke& stroke) {
  if (stroke.span_index >= score.harmonic_spans.size()) {
    base::panic("a physical stroke names a harmonic span of its score");
  }
  return score.harmonic_spans[stroke.span_index];
}

const VoicingContext& context_of(const CatalogGuitarScore& score, const HarmonicSpan& span) {
  if (span.voicing_context_index >= score.voicing_contexts.size()) {
    base::panic("a harmonic span names a voicing context of its score");
  }
  return score.voicing_contexts[span.voicing_context_index];
}

}  // namespace

// Share of the time to the next stroke that a note sounds. Over 480 ticks, code 3 gives 264, code
// 14 gives 192 and an unlisted code 408.
std::uint8_t stroke_gate_percentage(std::uint8_t pattern_code) {
  switch (pattern_code) {
    case 3:
    case 4:
    case 6:
    case 10:
    case 11:
    case 19: return 55;
    case 8:
    case 13:
    case 25: return 95;
    case 14:
    case 15:
    case 16:
    case 17: return 40;
    default: return 85;
  }
}

// Upper limit on the gate as a percentage of a quarter note, for playing modes 6 and 7 with a
// built-in style. At 480 ticks per quarter, Funk allows 115 ticks on an anchored stroke and 67 on
// others. No value means no cap, not a zero gate.
std::optional<std::uint8_t> genre_gate_cap(const VoicingContext& context, const AuthoredRole& role) {
  const std::uint8_t mode = context.options.playing_mode;
  if (mode != 6 && mode != 7) return std::nullopt;
  const GuitarGenre genre = guitar_genre_of(context.style_manifest);
  if (!genre.builtin.has_value()) return std::nullopt;
  const bool up = role.up_flag != 0;
  const bool anchored = role.anchored != 0;
  switch (*genre.builtin) {
    case BuiltinStyle::ModernPop: return up ? std::optional<std::uint8_t>(40) : std::nullopt;
    case BuiltinStyle::Funk: return anchored ? 24 : 14;
    case BuiltinStyle::Motown: return 31;
    case BuiltinStyle::Swing:
    case BuiltinStyle::Bebop: return anchored ? 46 : 32;
    case BuiltinStyle::House: return 34;
    case BuiltinStyle::Country:
    case BuiltinStyle::Americana: return up ? std::optional<std::uint8_t>(38) : std::nullopt;
    case BuiltinStyle::LatinJazz:
    case BuiltinStyle::Samba:
    case BuiltinStyle::Salsa: return 38;
    case BuiltinStyle::Reggae: return 14;
    case BuiltinStyle::Ska: return 21;
    default: return std::nullopt;
  }
}

// Gate failures are returned during the first pass, which writes only to local arrays, so the
// score gains no notes or gestures on error.
base::Result<void, GuitarError> apply_notes_and_touch(
    CatalogGuitarScore& score, std::span<const PhysicalStroke> strokes,
    const std::vector<std::vector<std::uint64_t>>* release_bounds) {
  if (score.voicing_contexts.empty()) base::panic("a catalog score has a voicing context");
  const VoicingContext& timing = score.voicing_contexts.front();
  // Uses the tempo ceiling rather than the song's tempo. A given number of ticks lasts longer at a
  // slower tempo, so times converted at the ceiling do not shrink below it.
  const float tempo = catalog_tempo_ceiling(timing.style_manifest, timing.pulse_code);
  const std::uint16_t tpq = score.ticks_per_quarter;
  auto ticks = [&](double ms) { return guitar_ms_to_ticks(ms, tempo, tpq); };
  const std::uint64_t step = ticks(timing.options.sweep_per_string);
  const std::uint64_t gate_floor = ticks(timing.options.minimum_gate);
  const std::uint64_t lead = ticks(kReleaseLeadMs);

  // Releases, from the last stroke back, so that each string knows when it
  // is struck again.
  std::vector<std::array<std::uint64_t, kGuitarStringCount>> releases(strokes.size());
  std::array<std::optional<std::uint64_t>, kGuitarStringCount> next_onset{};
  // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
  // stroke list skips the loop.
  for (std::size_t k = strokes.size(); k-- > 0;) {
    const PhysicalStroke& stroke = strokes[k];
    if (stroke.struck_strings.empty()) continue;
    const HarmonicSpan& span = span_of(score, stroke);
    const VoicingContext& context = context_of(score, span);
    const std::uint64_t onset = stroke.role.tick;

    // The following stroke counts even if it strikes no strings; the last stroke measures to the
    // end of its span.
    std::uint64_t reference = k + 1 < strokes.size() ? strokes[k + 1].role.tick : span.end_tick;
    if (release_bounds != nullptr && stroke.span_index < release_bounds->size()) {
      for (std::uint64_t bound : (*release_bounds)[stroke.span_index]) {
        // The first bound past the onset ends the search, so each list must be in tick order.
        if (bound > onset) {
          reference = std::min(reference, bound);
          break;
        }
      }
    }
    const std::uint8_t percent = stroke_gate_percentage(context.pattern_code);
    // A reference at or before the onset gives a zero gate, which gate_floor later raises.
    std::uint64_t gate = percent_of(percent, saturating_sub(reference, onset));
    if (const std::optional<std::uint8_t> cap = genre_gate_cap(context, stroke.role)) {
      gate = std::min(gate, percent_of(*cap, tpq));
    }

    const std::optional<std::uint64_t> hold_end = hold_end_at(score.controls, onset);
    const std::optional<std::size_t> control = find_span_at_tick(score.controls, onset);
    const bool shot = control.has_value() && score.controls[*control].kind == kControlShot;
    const bool staccato = context.options.touch_mode == 3 && !shot;
    const bool rings = lets_ring(context, stroke.role);

    for (const StruckString& struck : stroke.struck_strings) {
      const std::uint8_t s = struck.string_index;
      if (s >= kGuitarStringCount) base::panic("guitar strings are numbered 0..=5");
      const std::uint64_t x = string_onset(onset, stroke, s, step);
      // On the plain clock a shot has a fixed length based on the quarter note, regardless of the
      // distance to the next stroke or the genre cap.
      const std::uint64_t string_gate =
          shot && context.clock_kind == kPlainMetricClock ? percent_of(percent, tpq) : gate;
      std::uint64_t release = 0;
      // A hold replaces gate, staccato and ringing, but still ends by the stroke's limit.
      if (hold_end.has_value()) {
        release = std::min(stroke.limit, *hold_end);
      } else {
        // A ringing stroke lasts to its limit, but a shot cuts the ringing short.
        release = (shot || !rings)
                      ? std::min(stroke.limit, saturating_add(x, std::max(string_gate, gate_floor)))
                      : stroke.limit;
        if (staccato) {
          // Staccato caps the note at a sixteenth, or at gate_floor if that is longer: 120 ticks
          // at 480 per quarter.
          release = std::min(release, saturating_add(x, std::max<std::uint64_t>(tpq / 4, gate_floor)));
        }
      }
      if (next_onset[s].has_value()) release = std::min(release, saturating_sub(*next_onset[s], lead));
      // Re-striking can cut a note below the minimum, which is an error rather than a shorter
      // note. With x 960, floor 40, next onset 1000 and lead 13, the release is 987, short of the
      // required 1000.
      if (release < saturating_add(x, gate_floor)) {
        return base::unexpected(GuitarError::physical_witness(
            x, "per-string gate cannot retain the minimum after actual re-pluck/preparation"));
      }
      releases[k][s] = release;
      // Stores the string's own onset, sweep delay included, for the earlier stroke handled next.
      next_onset[s] = x;
    }
  }

  for (std::size_t k = 0; k < strokes.size(); ++k) {
    const PhysicalStroke& stroke = strokes[k];
    if (stroke.struck_strings.empty()) continue;
    const HarmonicSpan& span = span_of(score, stroke);
    const VoicingContext& context = context_of(score, span);
    const std::uint64_t onset = stroke.role.tick;
    const std::uint8_t direction = stroke.role.up_flag != 0 ? 1 : 0;

    // The index is the gesture's position in the score, read before it is appended. The lowest bit
    // of role.kind becomes the optional flag.
    GuitarGesture gesture{
        .note_ids = {},
        .index = score.gestures.size(),
        .span_index = stroke.span_index,
        .first_onset = onset,
        .last_onset = onset,
        .direction = direction,
        .optional_flag = static_cast<std::uint8_t>(stroke.role.kind & 1u),
    };
    for (std::size_t i = 0; i < stroke.struck_strings.size(); ++i) {
      const StruckString& struck = stroke.struck_strings[i];
      const std::optional<std::uint8_t> pitch = span.pitches[struck.string_index];
      if (!pitch.has_value()) base::panic("a struck string sounds in its span");
      // Same onset formula as the first pass, so the stored release matches this start.
      const std::uint64_t x = string_onset(onset, stroke, struck.string_index, step);
      // Taken from the current size, so ids equal positions in score.notes and continue after any
      // notes already there.
      const std::uint64_t id = score.notes.size();
      score.notes.push_back(GuitarNote{
          .chord_id = span.chord_id,
          .section_id = span.section_id,
          .note_id = id,
          .note_index = id,
          .onset_tick = x,
          .release_tick = releases[k][struck.string_index],
          .gesture_index = gesture.index,
          .span_index = stroke.span_index,
          .direction = direction,
          .string_index = struck.string_index,
          .fret = struck.fret,
          .pitch = *pitch,
          .velocity = catalog_touch_velocity(
              context, span, stroke.role,
              StruckStringTouch{.string_index = struck.string_index,
                                .position_in_stroke = static_cast<std::uint8_t>(i),
                                .pitch = *pitch,
                                .onset_tick = x}),
      });
      gesture.note_ids.push_back(id);
      gesture.last_onset = x;
    }
    score.gestures.push_back(std::move(gesture));
  }
  return {};
}

}  // namespace velloran::arranger
