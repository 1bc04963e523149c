/*
 * Turns authored roles into strokes that a picking hand and a fretting hand can carry out in time.
 * Spans are walked in order, and for each role the code picks strings, derives the latest
 * permitted end, and tests the stroke against the previous one and against the last onset on each
 * string. The first role of a span is its entry: it may push out earlier optional strokes, and its
 * failure ends the whole admission with an error, while later roles are merely recorded as
 * omitted. Looped scores get a final pass that checks the end against the shifted first stroke.
 */
#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/planning/material.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

// Extra time added to the minimum gate before the same string may be struck again.
constexpr double kLeadMs = 10.0;
// Upper bounds for the late shift of unanchored strokes in modes 6 and 7; upstrokes may lag
// further than downstrokes.
constexpr double kUpDelayMs = 7.0;
constexpr double kDownDelayMs = 4.0;

constexpr const char* kYieldsToEntry =
    "non-harmonic role yields to the next complete harmonic entry and physical recovery";
constexpr const char* kRoleOmitted =
    "authored role omitted by actual pick recovery, string gate or chord-change preparation";
constexpr const char* kEntryCannotFit =
    "complete harmonic entry cannot fit the declared sweep, minimum hold, same-string recovery or "
    "real hand-change boundary";
constexpr const char* kNoAttack =
    "no concrete harmonic attack remains after instruction and hand admission";
constexpr const char* kCyclicEntries = "captured cyclic harmonic entries exceed physical recovery";
constexpr const char* kFinalYields = "optional final role yields to real cyclic pick recovery";

using base::saturating_add;
using base::saturating_sub;
using base::saturating_mul;

// Serves both string gaps and pitch intervals, so the result is strings in one place and semitones
// in another.
std::uint64_t distance(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint64_t>(std::abs(int{a} - int{b}));
}

// Lists unmuted strings by rising index, with fret 0 for those not fretted. The role selection
// below relies on this order when it takes the front, the back or a neighbour.
std::vector<StruckString> sounding_strings(const HarmonicSpan& span) {
  std::vector<StruckString> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    const fret::StringState& state = span.frets[s];
    if (state.is_muted()) continue;
    strings.push_back(StruckString{.string_index = s,
                                   .fret = state.is_fretted() ? state.fret : std::uint8_t{0}});
  }
  return strings;
}

// Styles whose power-chord attack keeps only a root-fifth or root-fourth pair.
bool plays_power_pairs(const VoicingContext& context) {
  const GuitarGenre genre = guitar_genre_of(context.style_manifest);
  if (!genre.builtin.has_value()) return false;
  switch (*genre.builtin) {
    case BuiltinStyle::HardRock:
    case BuiltinStyle::Punk:
    case BuiltinStyle::HeavyMetal:
    case BuiltinStyle::ThrashMetal:
    case BuiltinStyle::GrooveMetal:
    case BuiltinStyle::AlternativeMetal:
    case BuiltinStyle::ProgressiveMetal: return true;
    default: return false;
  }
}

// The first neighbouring pair of the struck order a fourth or a fifth apart.
std::vector<StruckString> power_pair(const HarmonicSpan& span, std::vector<StruckString> order) {
  // Writing k + 1 < size instead of subtracting keeps an empty list from wrapping around.
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    const StruckString a = order[k];
    const StruckString b = order[k + 1];
    // Entries adjacent in the list may have a muted string between them; such a pair is passed
    // over.
    if (distance(a.string_index, b.string_index) != 1) continue;
    const std::optional<std::uint8_t> pa = span.pitches[a.string_index];
    const std::optional<std::uint8_t> pb = span.pitches[b.string_index];
    if (!pa.has_value() || !pb.has_value()) continue;
    // Five or seven semitones in either direction: pitches 40 and 47 match at 7, 45 and 50 at 5.
    const std::uint64_t interval = distance(*pa, *pb);
    if (interval == 5 || interval == 7) return {a, b};
  }
  // Without a matching pair the full struck order is kept, so the attack is not lost.
  return order;
}

const VoicingContext& context_of(const CatalogGuitarScore& score, const HarmonicSpan& span) {
  if (span.voicing_context_index >= score.voicing_contexts.size()) {
    base::panic("a harmonic span names a voicing context of its score");
  }
  return score.voicing_contexts[span.voicing_context_index];
}

// Running result of the walk. The onset table holds the latest onset per string over the strokes
// still kept, and strings is the sum of their struck strings; adding or dropping a stroke must
// update both.
struct AdmissionState {
  std::vector<PhysicalStroke> strokes;
  std::vector<OptionalOmission> omissions;
  OnsetTable onsets{};
  std::uint64_t strings = 0;
};

// Undoes the newest stroke by restoring the onset snapshot taken before it was admitted. The list
// must not be empty, and the pop comes last because the reference points into it. The omission is
// filed under the dropped stroke's own span, which can be earlier than the one being processed.
void drop_last(AdmissionState& state, const CatalogGuitarScore& score, const char* message) {
  const PhysicalStroke& last = state.strokes.back();
  state.onsets = last.onset_table;
  state.strings -= last.struck_strings.size();
  record_omission(state.omissions, score.harmonic_spans[last.span_index], last.role.tick, message);
  state.strokes.pop_back();
}

// The single string a mode-7 pick strikes: its place in the sounding list,
// moved off the string the span's previous stroke began on.
std::vector<StruckString> single_pick(const std::vector<StruckString>& sounding,
                                      const HarmonicSpan& span, const AuthoredRole& role,
                                      const PhysicalStroke* previous, std::uint64_t span_index) {
  // Callers must pass at least one sounding string, since n - 1 would wrap at zero.
  const std::size_t n = sounding.size();
  std::size_t choice = 0;
  if (role.role_type == kRolePositionalString) {
    // Scales position from a range of 5 onto the list, rounding to nearest: with four strings,
    // position 3 gives (9 + 2) / 5 = 2, where the truncating form in authored_role_strings gives
    // 1.
    choice = std::min<std::size_t>((std::size_t{role.position} * (n - 1) + 2) / 5, n - 1);
  } else {
    // Uses the bass string chosen by the role rules; if it is not found, choice stays at the
    // lowest sounding index.
    const std::vector<StruckString> bass = authored_role_strings(span, role);
    for (std::size_t k = 0; k < n && !bass.empty(); ++k) {
      if (sounding[k].string_index == bass.front().string_index) {
        choice = k;
        break;
      }
    }
  }
  // Avoids striking the same string twice in a row, but only within one span and when there is
  // another string to move to.
  if (previous != nullptr && previous->span_index == span_index && n > 1 &&
      !previous->struck_strings.empty() &&
      previous->struck_strings.front().string_index == sounding[choice].string_index) {
    // From the last entry the pick moves down the list, as do upstrokes not already at the bottom.
    // Other picks move up, except an anchored one at the bottom, which repeats its string. With n
    // above 1 neither step leaves the list.
    if (choice == n - 1 || (choice != 0 && role.up_flag != 0)) {
      --choice;
    } else if (!(choice == 0 && role.anchored != 0)) {
      ++choice;
    }
  }
  return {sounding[choice]};
}

}  // namespace

// Maps a role to strings in the order they are struck, so front is the string hit on the role's
// tick. An empty result is possible and is turned away by stroke_fits.
std::vector<StruckString> authored_role_strings(const HarmonicSpan& span, const AuthoredRole& role) {
  const std::vector<StruckString> sounding = sounding_strings(span);
  const std::size_t n = sounding.size();
  std::vector<StruckString> strings;
  if (n > 0) {
    switch (role.role_type) {
      case kRoleUpperStrings: {
        // Takes the top two strings, one when only two sound, and none when a single string
        // sounds.
        const std::size_t count = std::min<std::size_t>(n, 3) - 1;
        strings.assign(sounding.end() - static_cast<std::ptrdiff_t>(count), sounding.end());
        break;
      }
      case kRoleMiddlePair: {
        if (n < 2) {
          strings = sounding;
          break;
        }
        // Six sounding strings give entries 2 and 3; five give 1 and 2, leaning to the lower side.
        const std::size_t first = (n - 2) / 2;
        strings = {sounding[first], sounding[first + 1]};
        break;
      }
      case kRolePositionalString:
        strings = {sounding[std::min<std::size_t>(std::size_t{role.position} * (n - 1) / 5, n - 1)]};
        break;
      case kRoleBassString: {
        std::vector<std::uint8_t> others;
        for (std::size_t k = 1; k < n; ++k) others.push_back(sounding[k].string_index);
        const std::optional<std::uint8_t> bass =
            authored_bass_string(span, sounding.front().string_index, others);
        // Starts from the lowest sounding string and replaces it when an octave or a fifth above
        // it exists among the others.
        strings = {sounding.front()};
        for (const StruckString& s : sounding) {
          if (bass.has_value() && s.string_index == *bass) strings = {s};
        }
        break;
      }
      default: strings = sounding; break;
    }
  }
  // Upstrokes sweep the other way; the timing code measures from the front, so the reversal must
  // happen before any onset is computed.
  if (role.up_flag != 0) std::reverse(strings.begin(), strings.end());
  return strings;
}

// Decides whether a stroke can follow what is already admitted. It changes nothing, so admission
// can call it again after dropping strokes and the loop check can try a shifted copy.
bool stroke_fits(const PhysicalStroke* previous, const OnsetTable& onsets,
                 const PhysicalStroke& candidate, const StrokeTiming& timing) {
  if (candidate.struck_strings.empty()) return false;
  const std::uint8_t first = candidate.struck_strings.front().string_index;
  const std::uint64_t tick = candidate.role.tick;
  if (previous != nullptr && !previous->struck_strings.empty()) {
    const std::uint8_t l = previous->struck_strings.front().string_index;
    const std::uint8_t m = previous->struck_strings.back().string_index;
    // The pick is ready after finishing the previous sweep, a fixed recovery and the travel to the
    // new first string. After a stroke from string 0 to 5 at tick 0, with step 10, base 30 and
    // travel 5, a return to string 0 is ready at 50 + 30 + 25 = 105.
    std::uint64_t ready = saturating_add(previous->role.tick, saturating_mul(timing.step, distance(m, l)));
    ready = saturating_add(ready, timing.pick_base);
    ready = saturating_add(ready, saturating_mul(timing.pick_travel, distance(first, m)));
    if (tick < ready) return false;
  }
  for (const StruckString& struck : candidate.struck_strings) {
    const std::uint8_t s = struck.string_index;
    if (s >= kGuitarStringCount) base::panic("guitar strings are numbered 0..=5");
    // Strings sound later by their distance from the first one, so a muted string in between still
    // costs its step.
    const std::uint64_t onset = saturating_add(tick, saturating_mul(timing.step, distance(s, first)));
    // Each string needs its minimum gate before the limit, so the last ones of a sweep are the
    // most restrictive.
    if (saturating_add(onset, timing.minimum_gate) > candidate.limit) return false;
    // Same-string recovery looks at the last onset on that string from any kept stroke, not just
    // the previous one.
    if (onsets[s].present != 0 &&
        onset < saturating_add(saturating_add(onsets[s].last_onset, timing.minimum_gate), timing.lead)) {
      return false;
    }
  }
  return true;
}

void record_omission(std::vector<OptionalOmission>& omissions, const HarmonicSpan& span,
                     std::uint64_t tick, std::string_view message) {
  omissions.push_back(OptionalOmission{
      .chord_id = span.chord_id, .message = std::string(message), .tick = tick});
}

// Expects one role list per span and at least one voicing context, and panics otherwise. Playing
// conflicts come back as errors instead.
base::Result<CatalogStrokeAdmission, GuitarError> admit_catalog_strokes(
    const CatalogGuitarScore& score, std::span<const std::vector<AuthoredRole>> roles) {
  if (score.voicing_contexts.empty()) base::panic("a catalog score has a voicing context");
  if (roles.size() != score.harmonic_spans.size()) {
    base::panic("one authored role list per harmonic span");
  }
  // Sweep, gate, recovery and loop settings come from the first context for the whole score, while
  // playing mode and hand-change cost are read from each span's own context.
  const VoicingContext& timing_context = score.voicing_contexts.front();
  const float tempo = catalog_tempo_ceiling(timing_context.style_manifest, timing_context.pulse_code);
  const std::uint16_t tpq = score.ticks_per_quarter;
  auto ticks = [&](double ms) { return guitar_ms_to_ticks(ms, tempo, tpq); };
  const GuitarPlannerOptions& limits = timing_context.options;
  const StrokeTiming timing{
      .step = ticks(limits.sweep_per_string),
      .minimum_gate = ticks(limits.minimum_gate),
      .lead = ticks(kLeadMs),
      .pick_base = ticks(limits.pick_recovery_base),
      .pick_travel = ticks(limits.pick_travel_per_string),
  };
  const bool looped = limits.loop_flag != 0;

  // Only no-chord and silence ranges bound a stroke. They are sorted by start because the later
  // binary search needs that order.
  std::vector<RestControlRange> ranges;
  for (const RestControlRange& range : score.rest_control_ranges) {
    if (range.kind == kRestNoChord || range.kind == kRestSilence) ranges.push_back(range);
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const RestControlRange& a, const RestControlRange& b) {
                     return a.start_tick < b.start_tick;
                   });

  AdmissionState state;
  const std::size_t span_count = score.harmonic_spans.size();
  for (std::size_t i = 0; i < span_count; ++i) {
    const HarmonicSpan& span = score.harmonic_spans[i];
    const VoicingContext& context = context_of(score, span);
    const std::vector<AuthoredRole>& span_roles = roles[i];

    std::uint64_t span_limit = span.end_tick;
    if (i + 1 < span_count || looped) {
      const bool wrap = i + 1 == span_count;
      const std::size_t next = wrap ? 0 : i + 1;
      const HarmonicSpan& next_span = score.harmonic_spans[next];
      // The hand must be ready by the next span's first role, or by its start if it has none.
      std::uint64_t reference =
          roles[next].empty() ? next_span.start_tick : roles[next].front().tick;
      // The last span of a loop prepares for the first span one song length later; a single looped
      // span prepares for itself.
      if (wrap) reference = saturating_add(reference, score.song_length);
      const HandPreparationCost cost =
          hand_preparation_cost(context.options, span.frets, next_span.frets);
      // If the next entry is at 1920 and the hand change costs 60 ticks, strokes here must end by
      // 1860. Saturation stops an early reference from wrapping into a huge limit.
      span_limit = std::min(span_limit, saturating_sub(reference, ticks(cost.milliseconds)));
    }

    const std::uint8_t mode = context.options.playing_mode;
    const std::vector<StruckString> sounding = sounding_strings(span);
    for (std::size_t k = 0; k < span_roles.size(); ++k) {
      AuthoredRole role = span_roles[k];
      // Marks the first role as the entry, whatever the authored value was. The dropping loops
      // below stop at entries because of this flag.
      role.entry = k == 0 ? 1 : 0;
      // Points into the stroke vector, so it must be fetched again after a drop and not used past
      // the push.
      const PhysicalStroke* previous = state.strokes.empty() ? nullptr : &state.strokes.back();

      std::vector<StruckString> strings;
      if (mode == 6 || mode == 7) {
        // Only later, unanchored roles are shifted, and only in a score without controls, so
        // entries keep their authored tick.
        if (k > 0 && role.anchored == 0 && score.controls.empty()) {
          const std::uint64_t bound =
              k + 1 < span_roles.size() ? std::min(span_limit, span_roles[k + 1].tick) : span_limit;
          const std::uint64_t free = saturating_sub(
              bound, saturating_add(role.tick, saturating_add(timing.minimum_gate, timing.lead)));
          const std::uint64_t cap = ticks(role.up_flag != 0 ? kUpDelayMs : kDownDelayMs);
          // Delays by a fifth of the spare time up to the cap: tick 480, bound 600 and 50 ticks
          // for gate plus lead leave 70 free, hence 14 ticks unless the cap is lower. No spare
          // time means no shift.
          role.tick = saturating_add(role.tick, std::min(free / 5, cap));
        }
        if (mode == 7 && !sounding.empty() &&
            (role.role_type == kRolePositionalString || role.role_type == kRoleBassString)) {
          strings = single_pick(sounding, span, role, previous, i);
        } else if (mode == 6 && role.role_type == kRoleFullChord && plays_power_pairs(context)) {
          strings = power_pair(span, authored_role_strings(span, role));
        } else {
          strings = authored_role_strings(span, role);
        }
      } else {
        strings = authored_role_strings(span, role);
      }

      std::uint64_t limit = span_limit;
      // Finds the first range starting strictly after the stroke, so one starting on its tick or
      // earlier does not shorten the limit here.
      auto after = std::upper_bound(ranges.begin(), ranges.end(), role.tick,
                                    [](std::uint64_t t, const RestControlRange& r) {
                                      return t < r.start_tick;
                                    });
      if (after != ranges.end()) limit = std::min(limit, after->start_tick);

      // Captures the onsets as they were before this stroke, which is what drop_last later
      // restores.
      PhysicalStroke candidate{
          .onset_table = state.onsets,
          .struck_strings = std::move(strings),
          .role = role,
          .span_index = i,
          .limit = limit,
      };
      bool fits = stroke_fits(previous, state.onsets, candidate, timing);
      if (k == 0) {
        // An entry drops optional strokes from the tail one by one until it fits or meets another
        // entry. Snapshot, previous stroke and test are renewed after each drop. The chosen
        // strings remain valid, because single_pick consults a previous stroke only within the
        // same span and an entry has none there.
        while (!fits && !state.strokes.empty() && state.strokes.back().role.entry == 0) {
          drop_last(state, score, kYieldsToEntry);
          previous = state.strokes.empty() ? nullptr : &state.strokes.back();
          candidate.onset_table = state.onsets;
          fits = stroke_fits(previous, state.onsets, candidate, timing);
        }
      }
      bool admitted = fits;
      if (admitted) {
        const std::uint64_t sweep = saturating_mul(
            timing.step, distance(candidate.struck_strings.back().string_index,
                                  candidate.struck_strings.front().string_index));
        // The control test covers the sweep from first to last string, so a stroke cannot start
        // before a control and run into it.
        admitted = control_window_test(score.controls, role.tick, saturating_add(role.tick, sweep));
      }
      if (!admitted) {
        // A missing entry would leave the chord without its attack, so it aborts the admission; a
        // later role is skipped and noted.
        if (k == 0) return base::unexpected(GuitarError::physical_witness(role.tick, kEntryCannotFit));
        record_omission(state.omissions, span, role.tick, kRoleOmitted);
        continue;
      }

      const std::uint8_t first = candidate.struck_strings.front().string_index;
      for (const StruckString& struck : candidate.struck_strings) {
        // Stores the same staggered onsets that stroke_fits computed, so later same-string checks
        // start from when the string was really hit.
        state.onsets[struck.string_index] = StringOnset{
            .present = 1,
            .last_onset = saturating_add(
                role.tick, saturating_mul(timing.step, distance(struck.string_index, first))),
        };
      }
      state.strings += candidate.struck_strings.size();
      // The total counts struck strings, not strokes, and reaching the maximum exactly is still
      // accepted.
      if (state.strings > kMaxAdmittedStrings) {
        return base::unexpected(GuitarError::bounded_preparation("guitar note count"));
      }
      state.strokes.push_back(std::move(candidate));
    }

    // Entries are never dropped, so a span with an admitted entry still owns the last stroke here.
    // A span with no roles reaches this point without one.
    const bool attacked = !state.strokes.empty() && state.strokes.back().span_index == i;
    if (!attacked) {
      // A span without an attack is accepted only if a single silence range covers it entirely; a
      // no-chord range does not suffice.
      const bool silenced = std::any_of(ranges.begin(), ranges.end(), [&](const RestControlRange& r) {
        return r.kind == kRestSilence && r.start_tick <= span.start_tick &&
               span.end_tick <= r.end_tick;
      });
      if (!silenced) {
        return base::unexpected(GuitarError::physical_witness(span.start_tick, kNoAttack));
      }
    }
  }

  if (looped) {
    // Replays the first stroke one song length later and drops optional strokes from the end until
    // it fits. With a single stroke left there is nothing more to give up, so the loop ends.
    while (state.strokes.size() >= 2) {
      PhysicalStroke moved = state.strokes.front();
      moved.role.tick = saturating_add(moved.role.tick, score.song_length);
      // The limit moves together with the tick; left in place it would lie before the shifted
      // stroke and reject it.
      moved.limit = saturating_add(moved.limit, score.song_length);
      if (stroke_fits(&state.strokes.back(), state.onsets, moved, timing)) break;
      // Dropping an entry would silence its chord, so a clash that reaches one is reported as an
      // error at tick 0.
      if (state.strokes.back().role.entry != 0) {
        return base::unexpected(GuitarError::physical_witness(0, kCyclicEntries));
      }
      drop_last(state, score, kFinalYields);
    }
  }
  return CatalogStrokeAdmission{.strokes = std::move(state.strokes),
                                .omissions = std::move(state.omissions)};
}

}  // namespace velloran::arranger
