/*
 * Turns timed chord symbols into a walking bass line, mostly one note per grid beat. The chords
 * are parsed, sorted and merged into spans, and each span's times are mapped to beats through a
 * tempo curve. Within a span the first note is the bass note, the last one leads into the next
 * span when the two touch, and the notes between are chord tones picked by cost. One Walk object
 * carries the previous pitch, direction and counter from note to note, so spans must be handled in
 * time order. The same input and seed give the same line.
 */
#include "arranger-core/bassline/jazz_walking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/phrase/bass_step.hpp"
#include "rhythm-core/clock/tempo_curve.hpp"

namespace velloran::arranger {
namespace {

// Serves both as seconds, when spans are compared, and as beats, when grid points are compared.
constexpr double kSpanTolerance = 1e-5;
// Far below 2^53, so adding a step of one or two beats to a double position still advances it.
constexpr double kMaxBeatPosition = 1e12;
constexpr std::size_t kMaxSpanBeats = 65536;

struct WalkingSpan {
  std::string symbol;
  float start = 0.0f;
  float end = 0.0f;
  std::uint8_t root = 0;
  std::uint8_t bass = 0;            // the slash bass, else the root
  std::vector<std::uint8_t> tones;  // intervals above the root
  std::optional<std::string> section_id;
  std::uint8_t energy_class = 10;
};

// Any symbol that fails to parse or any bad time fails the whole line; nothing is skipped. The
// result is in start order with no overlap beyond the tolerance.
base::Result<std::vector<WalkingSpan>, BassError> prepare_spans(
    std::span<const BassLineGroup> groups) {
  std::vector<WalkingSpan> spans;
  for (const BassLineGroup& group : groups) {
    for (const TimedChord& timed : group.chords) {
      auto chord = harmony::parse_chord_symbol(timed.symbol);
      if (!chord) return base::unexpected(bass_error_from_harmony(chord.error()));
      WalkingSpan span;
      span.symbol = timed.symbol;
      span.start = timed.start;
      span.end = timed.end;
      span.root = chord->root;
      span.bass = chord->bass != harmony::kNoPitchClass ? chord->bass : chord->root;
      span.tones = chord->intervals;
      span.section_id = group.section_id;
      span.energy_class = group.energy_class;
      spans.push_back(std::move(span));
    }
  }
  // Groups may arrive out of order, and the overlap and merge checks below compare neighbours
  // only, so they rely on this sort.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const WalkingSpan& a, const WalkingSpan& b) { return a.start < b.start; });

  std::vector<WalkingSpan> merged;
  for (WalkingSpan& span : spans) {
    // The end test is negated so that a zero-length span is refused along with a reversed one.
    if (!std::isfinite(span.start) || span.start < 0.0f || !std::isfinite(span.end) ||
        !(span.end > span.start)) {
      return base::unexpected(BassError::invalid_timing());
    }
    if (!merged.empty()) {
      WalkingSpan& previous = merged.back();
      if (static_cast<double>(span.start) < static_cast<double>(previous.end) - kSpanTolerance) {
        return base::unexpected(BassError::invalid_timing());
      }
      // A chord repeated back to back becomes one span: C7 at 0 to 2 s and again at 2 to 4 s walks
      // as 0 to 4 s and does not restate its root halfway. A change of section or energy class
      // keeps them apart, because each note copies those from its span.
      const bool continues =
          span.symbol == previous.symbol && span.section_id == previous.section_id &&
          span.energy_class == previous.energy_class &&
          std::fabs(static_cast<double>(span.start) - previous.end) <= kSpanTolerance;
      if (continues) {
        previous.end = span.end;
        continue;
      }
    }
    merged.push_back(std::move(span));
  }
  return merged;
}

// A planning tempo takes precedence over the measured beat times. An empty result is reported by
// the caller as invalid timing.
std::optional<rhythm::TempoCurve> walking_curve(const BassProfile& profile) {
  if (profile.planning_tempo)
    return rhythm::new_tempo_curve(true, {}, *profile.planning_tempo, 0.0);
  return rhythm::new_tempo_curve(false, profile.beat_times, 0.0, 0.0);
}

// State of the line so far. The choosing methods are const; compose_jazz_walking updates previous,
// direction and counter after picking each pitch, so each choice sees the note before it.
struct Walk {
  const BassProfile& profile;
  int low = 0;
  int high = 0;
  int previous = 0;
  int direction = 1;
  // Notes placed so far plus a seed offset; it selects which chord tone walking_step favours.
  std::uint64_t counter = 0;
  std::uint64_t seed = 0;

  bool playable(int pitch) const { return fingering_for_pitch(pitch, profile).has_value(); }

  // The playable pitch of the class nearest to the previous one, the lower
  // on a tie.
  std::optional<int> target_root(std::uint8_t pitch_class) const {
    std::optional<int> best;
    for (int pitch = low; pitch <= high; ++pitch) {
      if (pitch % 12 != pitch_class || !playable(pitch)) continue;
      if (!best || std::abs(pitch - previous) < std::abs(*best - previous)) best = pitch;
    }
    return best;
  }

  // Picks a note one or two semitones from the root and at most seven from the previous note. With
  // previous 41 and root 36, all playable and in range, the order is 38, 37, 35, 34, and the seed
  // takes 38 when even or 37 when odd.
  int approach_into(int root) const {
    std::vector<int> candidates;
    for (int offset : {-1, 1, -2, 2}) {
      const int pitch = root + offset;
      if (pitch < low || pitch > high || std::abs(pitch - previous) > 7 || !playable(pitch))
        continue;
      candidates.push_back(pitch);
    }
    // With no neighbour in reach the previous note is repeated, so an approach cannot fail here.
    if (candidates.empty()) return previous;
    // At equal distance the side the walk comes from goes first.
    auto from_behind = [&](int pitch) { return direction > 0 ? pitch < root : pitch > root; };
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
      const int da = std::abs(a - previous);
      const int db = std::abs(b - previous);
      if (da != db) return da < db;
      return from_behind(a) && !from_behind(b);
    });
    const std::size_t choices = std::min<std::size_t>(candidates.size(), 2);
    return candidates[static_cast<std::size_t>(seed % choices)];
  }

  // Scores the playable chord tones within seven semitones of the previous note and returns the
  // cheapest, or nothing when there is none. Equal costs keep the lower pitch, since the scan
  // ascends and only a smaller cost replaces the best.
  std::optional<int> walking_step(const WalkingSpan& span) const {
    if (span.tones.empty()) return std::nullopt;
    const std::uint64_t n = counter;
    // The n / 4 term shifts the rotation by one every four notes. With four tones, counters 0 to 3
    // give indexes 0, 1, 2, 3 and counter 4 gives 1, so the pattern does not simply restart.
    const std::uint8_t chosen_interval = span.tones[(n + n / 4) % span.tones.size()];
    const int chosen = (span.root + chosen_interval) % 12;
    std::optional<int> best;
    int best_cost = 0;
    for (int pitch = low; pitch <= high; ++pitch) {
      // Adding 12 before the second remainder keeps the interval in 0 to 11 for pitches below the
      // root number.
      const int interval = ((pitch - span.root) % 12 + 12) % 12;
      const bool tone = std::any_of(span.tones.begin(), span.tones.end(),
                                    [&](std::uint8_t t) { return t % 12 == interval; });
      if (!tone || std::abs(pitch - previous) > 7 || !playable(pitch)) continue;
      const bool against = (pitch - previous) * direction <= 0;
      // From 40 going up over C7 with G favoured, 43 costs 6 - 8 = -2, 46 costs 8 + 12 - 8 = 12,
      // and repeating 40 costs 8 + 16 + 5 - 8 = 21. The constant -8 shifts all costs alike and
      // does not affect the choice.
      const int cost = 8 * (pitch % 12 != chosen ? 1 : 0) + 16 * (pitch == previous ? 1 : 0) +
                       2 * std::abs(pitch - previous) + 5 * (against ? 1 : 0) - 8;
      if (!best || cost < best_cost) {
        best = pitch;
        best_cost = cost;
      }
    }
    return best;
  }
};

// Intervals 6 to 8 count as a fifth, so altered fifths are included. Everything else, sevenths and
// a root reached mid-span too, is labelled a passing tone.
BassRole role_by_interval(int pitch, std::uint8_t root) {
  const int interval = ((pitch - root) % 12 + 12) % 12;
  if (interval == 3 || interval == 4) return BassRole::Third;
  if (interval >= 6 && interval <= 8) return BassRole::Fifth;
  return BassRole::PassingTone;
}

}  // namespace

// Turns the line near the edges of its range and otherwise keeps its heading. With low at 28 it
// turns down from 50 and up from 33.
int next_walking_direction(int pitch, int low, int direction) {
  if (pitch >= low + 22) return -1;
  if (pitch <= low + 5) return 1;
  return direction;
}

// Walk::playable uses this as its test, so a pitch with no fingering is not offered as a choice.
// The lowest fret wins, then the lowest string number.
std::optional<BassFingeringHint> fingering_for_pitch(int pitch, const BassProfile& profile) {
  if (pitch < 0 || pitch > 127) return std::nullopt;
  std::optional<BassFingeringHint> best;
  for (const fret::FretCandidate& candidate : fret::distribute_fret_candidates(
           profile.tuning, static_cast<std::uint8_t>(pitch % 12), profile.fret_count)) {
    // Candidates are requested by pitch class, so other octaves of the note have to be dropped.
    if (candidate.pitch.midi != pitch) continue;
    if (candidate.fret == 0 && !profile.open_strings) continue;
    if (!best || candidate.fret < best->fret ||
        (candidate.fret == best->fret && candidate.string_number < best->string)) {
      best = BassFingeringHint{candidate.string_number, candidate.fret, candidate.fret};
    }
  }
  return best;
}

base::Result<BassLine, BassError> compose_jazz_walking(std::span<const BassLineGroup> groups,
                                                       const BassProfile& profile,
                                                       std::uint64_t seed) {
  // The ratio is checked only for swing; other feels may carry any value there.
  const bool groove_ok = profile.groove.code != rhythm::GrooveFeelCode::Swing ||
                         (std::isfinite(profile.groove.ratio) && profile.groove.ratio >= 1.0f &&
                          profile.groove.ratio <= 3.0f);
  if (!std::isfinite(profile.level) || profile.level < 0.0f || profile.level > 1.25f ||
      !groove_ok) {
    return base::unexpected(BassError::invalid_timing());
  }
  auto curve = walking_curve(profile);
  if (!curve) return base::unexpected(BassError::invalid_timing());
  const std::vector<WalkingSpan> spans = VL_TRY(prepare_spans(groups));

  Walk walk{profile};
  walk.low = fret::open_string_pitch(profile.tuning).midi;
  // The range spans at most 27 semitones above the lowest open string and stops at 60.
  walk.high = std::min(walk.low + 27, 60);
  walk.previous = walk.low + 8;
  // The seed sets three things: odd seeds start downwards, its remainder by four offsets the tone
  // rotation, and its full value picks between approach notes.
  walk.direction = seed % 2 == 1 ? -1 : 1;
  walk.counter = seed % 4;
  walk.seed = seed;
  const double step = profile.subdivision != 0 ? 1.0 : 2.0;

  BassLine line;
  line.feel = BassFeel::JazzWalking;
  std::optional<int> planned_root;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const WalkingSpan& span = spans[s];
    auto start_beat = rhythm::seconds_to_beat(*curve, span.start);
    auto end_beat = rhythm::seconds_to_beat(*curve, span.end);
    // The length is checked before the grid is built, which bounds the loop below.
    if (!start_beat || !end_beat || std::fabs(*start_beat) > kMaxBeatPosition ||
        std::fabs(*end_beat) > kMaxBeatPosition || !(*start_beat < *end_beat) ||
        (*end_beat - *start_beat) / step > static_cast<double>(kMaxSpanBeats)) {
      return base::unexpected(BassError::invalid_timing());
    }
    // The span's own start is the first note even off the grid. With a step of 1, a span from beat
    // 2.5 to 6 gives 2.5, 3, 4, 5; with a step of 2 it gives 2.5, 4.
    std::vector<double> beats = {*start_beat};
    for (double k = std::floor(*start_beat / step) * step; k < *end_beat - kSpanTolerance;
         k += step) {
      if (k > *start_beat + kSpanTolerance) beats.push_back(k);
    }
    if (beats.size() > kMaxSpanBeats) return base::unexpected(BassError::invalid_timing());

    auto target = walk.target_root(span.bass);
    if (!target) return base::unexpected(BassError::no_bass_position());
    // Only a span that touches the next one gets an approach note; before a gap the walk just
    // continues to the end.
    const bool has_next =
        s + 1 < spans.size() &&
        std::fabs(static_cast<double>(spans[s + 1].start) - span.end) <= kSpanTolerance;

    std::optional<int> next_planned;
    for (std::size_t k = 0; k < beats.size(); ++k) {
      const bool first = k == 0;
      // A span with a single beat states its bass note and has no approach.
      const bool approach = !first && k + 1 == beats.size() && has_next;
      int pitch = 0;
      if (first) {
        pitch = planned_root.value_or(*target);
      } else if (approach) {
        auto root = walk.target_root(spans[s + 1].bass);
        if (!root) return base::unexpected(BassError::no_bass_position());
        pitch = walk.approach_into(*root);
        // Remembered so that the next span opens on the very root this note led to.
        next_planned = *root;
      } else {
        auto chosen = walk.walking_step(span);
        if (!chosen) return base::unexpected(BassError::no_bass_position());
        pitch = *chosen;
      }
      walk.direction = next_walking_direction(pitch, walk.low, walk.direction);

      const double next_beat = k + 1 < beats.size() ? beats[k + 1] : *end_beat;
      auto start = rhythm::beat_to_seconds(*curve, beats[k]);
      // Each note fills 91 percent of the gap to the next, leaving a short break between them.
      auto end = rhythm::beat_to_seconds(*curve, beats[k] + 0.91 * (next_beat - beats[k]));
      if (!start || !end) return base::unexpected(BassError::invalid_timing());
      // Clamping to the span keeps rounding in the trip through beats from pushing a note outside
      // its chord.
      const float note_start = std::max(*start, span.start);
      const float note_end = std::min(*end, span.end);
      if (!(note_start < note_end)) return base::unexpected(BassError::invalid_timing());

      BassLineNote note;
      note.chord_symbol = span.symbol;
      note.section_id = span.section_id;
      note.pitch = static_cast<std::int16_t>(pitch);
      note.pitch_class = static_cast<std::uint8_t>(pitch % 12);
      note.start = note_start;
      note.end = note_end;
      // The first note is louder. At the top level of 1.25 it reaches 1.1375 and is clamped to 1.
      note.level = std::clamp((first ? 0.91f : 0.83f) * profile.level, 0.0f, 1.0f);
      note.strong = first;
      note.role = first ? BassRole::Root
                        : (approach ? BassRole::Approach : role_by_interval(pitch, span.root));
      note.articulation = BassArticulation::Finger;
      note.energy_class = span.energy_class;
      note.fingering_hint = fingering_for_pitch(pitch, profile).value_or(BassFingeringHint{});
      if (approach) note.motion_marks.push_back(bass_motion_mark::kPassing);
      line.notes.push_back(std::move(note));

      // Must follow the pitch choice and the direction update, as the next note is measured from
      // here.
      walk.previous = pitch;
      ++walk.counter;
    }
    // Replaced for each span, so a span without an approach clears the plan.
    planned_root = next_planned;
  }
  if (!spans.empty()) line.end_time = spans.back().end;
  return line;
}

}  // namespace velloran::arranger
