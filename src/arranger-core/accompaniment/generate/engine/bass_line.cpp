/*
 * Turns timed chords into bass notes measured in seconds. bass_line_groups collects the chords by
 * section, and compose_pattern_line passes each chord to compose_line_section, which lays out
 * slots, times them with the groove and realises each one as a note. A chord is composed without
 * sight of the next, so sorting and the targeting of walking approaches wait until all the notes
 * exist. The first chord that fails ends the whole line with its error.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/generate/engine/walking_approach.hpp"
#include "arranger-core/accompaniment/phrase/bass_step.hpp"
#include "rhythm-core/clock/tempo_curve.hpp"
#include "rhythm-core/feel/groove.hpp"
#include "rhythm-core/feel/groove_feel.hpp"

namespace velloran::arranger {
namespace {

using Notes = std::vector<BassLineNote>;

// One slot before it is realised: the step it plays and its times.
struct Slot {
  BassPatternStep step;
  float start = 0.0f;
  float end = 0.0f;
};

bool finite(float value) { return std::isfinite(value); }

bool groove_valid(const rhythm::GrooveFeel& groove) {
  // The ratio matters for swing alone, so other feels pass whatever it holds.
  return groove.code != rhythm::GrooveFeelCode::Swing ||
         (finite(groove.ratio) && groove.ratio >= 1.0f && groove.ratio <= 3.0f);
}

// Sources are tried in order: the planned tempo, then beat times, which need at least two entries
// to give an interval, then a tempo implied by the slots. A slot of 0.25 s at subdivision 2 gives
// 60 / (0.25 * 2) = 120 BPM.
std::optional<rhythm::TempoCurve> line_tempo_curve(const BassProfile& profile, float slot_length) {
  if (profile.planning_tempo) {
    return rhythm::new_tempo_curve(true, {}, *profile.planning_tempo, 0.0);
  }
  if (profile.beat_times.size() >= 2) {
    return rhythm::new_tempo_curve(false, profile.beat_times, 0.0, 0.0);
  }
  const double bpm = 60.0 / (static_cast<double>(slot_length) * profile.subdivision);
  return rhythm::new_tempo_curve(true, {}, bpm, 0.0);
}

std::size_t slot_count(const BassProfile& profile, float lo, float hi, float span,
                       std::size_t pattern_length) {
  std::size_t n = 0;
  if (profile.planning_tempo) {
    // Slots per second times the span gives the count: 120 BPM at subdivision 2 is 4 per second,
    // so a 2 s chord gets 8 slots.
    const double per_second =
        profile.subdivision * std::max(static_cast<double>(*profile.planning_tempo), 1.0) / 60.0;
    const double x = per_second * std::max(static_cast<double>(span), 0.01);
    const double magnitude =
        std::max(static_cast<double>(std::fabs(hi) + std::fabs(lo)), static_cast<double>(span));
    // Float times carry a rounding error that grows with their distance from zero. Without this
    // tolerance a span worth 8.000001 slots would be rounded up to 9.
    const double tolerance = std::min(0.01, std::ldexp(1.0, -21) * magnitude * per_second);
    const double nearest = std::round(x);
    const double count = std::fabs(x - nearest) <= tolerance ? nearest : std::ceil(x);
    // The cap is applied before the cast because converting a double beyond the integer's range is
    // undefined.
    n = count >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
            ? std::numeric_limits<std::uint32_t>::max()
            : static_cast<std::size_t>(std::max(count, 0.0));
  } else {
    // Without a planned tempo a chord gets at least one full pattern, or one slot per beat time
    // inside it if there are more of those.
    n = pattern_length;
    if (profile.beat_times.size() >= 2) {
      const auto beats = static_cast<std::size_t>(
          std::count_if(profile.beat_times.begin(), profile.beat_times.end(),
                        [&](float t) { return lo - 1e-6f <= t && t < hi - 1e-6f; }));
      n = std::max(n, beats);
    }
  }
  // The caller divides the chord length by this count, so it must not be zero. A subdivision of 0
  // also ends up at 1 here. The note cap has to be at least 1 too, which build_bass_profile
  // ensures.
  n = std::max<std::size_t>(n, 1);
  return std::min<std::size_t>(n, profile.note_cap);
}

// The country feel's pulses: root on each bar's downbeat, fifths on the
// other pulses; two beats a pulse in bars of four beats or more.
base::Result<std::vector<Slot>, BassError> country_pulses(const BassProfile& profile,
                                                          const rhythm::TempoCurve& curve, float lo,
                                                          float hi) {
  const sequencer::TimeSignature meter = profile.time_signature;
  if (!sequencer::time_signature_valid(meter)) return base::unexpected(BassError::invalid_timing());
  const int b = meter.numerator;
  const int q = meter.denominator;
  // 6/8 is counted as 2 beats of 1.5 quarters each, while 3/4 and 6/4 stay simple.
  const bool compound = b % 3 == 0 && b > 5 && q > 7;
  const double beat_quarters = compound ? 12.0 / q : 4.0 / q;
  const int bar_beats = compound ? b / 3 : b;
  const int pulse_beats = bar_beats >= 4 ? 2 : 1;
  // Rounding up keeps the odd beat: 5/4 has pulses on beats 0, 2 and 4, and the last is only one
  // beat long. 3/4 has three pulses of one beat.
  const int pulses_per_bar = bar_beats >= 4 ? (bar_beats + 1) / 2 : bar_beats;
  const double bar_quarters = bar_beats * beat_quarters;

  auto low_beat = rhythm::seconds_to_beat(curve, lo);
  auto high_beat = rhythm::seconds_to_beat(curve, hi);
  if (!low_beat || !high_beat) return base::unexpected(BassError::invalid_timing());
  // Bars are counted from beat zero of the curve, not from the chord, so a chord that enters on
  // the third beat of a 4/4 bar starts with the pulse step and not the downbeat step.
  const double first_bar = std::floor(*low_beat / bar_quarters);
  // The small subtraction stops a chord that ends exactly on a barline from taking in the next
  // bar.
  const double last_bar = std::floor((*high_beat - 1e-9) / bar_quarters);
  // Bounds the loop below before any slot is stored.
  if ((last_bar - first_bar + 1.0) * bar_beats > 1'000'000.0) {
    return base::unexpected(BassError::invalid_timing());
  }

  std::vector<Slot> slots;
  for (double bar = first_bar; bar <= last_bar; bar += 1.0) {
    for (int pulse = 0; pulse < pulses_per_bar; ++pulse) {
      const int start_beat = pulse * pulse_beats;
      const BassPatternStep& step = pulse == 0 ? kCountryDownbeatStep : kCountryPulseStep;
      const double start_q = (bar * bar_beats + start_beat) * beat_quarters;
      // The tolerance admits a pulse that rounding put just before the chord and leaves one on its
      // end to the next chord. A short chord between two pulses gets no slot, which is not an
      // error.
      if (start_q < *low_beat - 1e-6 || start_q >= *high_beat - 1e-6) continue;
      const double length_beats =
          static_cast<double>(step.gate) * std::min(pulse_beats, bar_beats - start_beat);
      const double end_q = start_q + length_beats * beat_quarters;
      auto start = rhythm::beat_to_seconds(curve, start_q);
      auto end = rhythm::beat_to_seconds(curve, end_q);
      if (!start || !end) return base::unexpected(BassError::invalid_timing());
      const float s = std::clamp(*start, lo, hi);
      const float e = std::clamp(*end, lo, hi);
      if (e > s) slots.push_back({step, s, e});
    }
  }
  return slots;
}

// Swing is defined on beat positions, so the time is converted to beats, swung, and converted back
// through the same curve.
base::Result<float, BassError> groove_seconds(const BassProfile& profile,
                                              const rhythm::TempoCurve& curve, float seconds) {
  auto beat = rhythm::seconds_to_beat(curve, seconds);
  if (!beat) return base::unexpected(BassError::invalid_timing());
  auto swung = rhythm::swing_tick_position(profile.groove, profile.time_signature,
                                           rhythm::SwingDirection::ToSwung, *beat);
  if (!swung) return base::unexpected(BassError::invalid_timing());
  auto mapped = rhythm::beat_to_seconds(curve, *swung);
  if (!mapped) return base::unexpected(BassError::invalid_timing());
  return *mapped;
}

// Adjusts the slots in place in one of three ways: a plain offbeat delay without a groove, a
// minimum length alone at subdivision 1, or the groove's swing mapping otherwise.
base::Result<void, BassError> time_slots(const BassProfile& profile,
                                         const rhythm::TempoCurve& curve, float lo, float hi,
                                         float slot_length, std::vector<Slot>& slots) {
  if (profile.groove.code == rhythm::GrooveFeelCode::None) {
    const bool delayed = profile.offbeat_delay > 0.0f && profile.subdivision != 1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& slot = slots[i];
      if (delayed && i % 2 == 1) {
        // The delay is a fraction of a slot: 0.1 of a 0.25 s slot moves a start from 0.25 to
        // 0.275. The cap leaves at least a quarter slot before the chord ends.
        slot.start =
            std::min(slot.start + profile.offbeat_delay * slot_length, hi - slot_length / 4.0f);
        slot.end = std::min(hi, slot.start + slot_length * slot.step.gate);
      }
      slot.end = std::min(std::max(slot.end, slot.start + 0.01f), hi);
    }
    return {};
  }
  if (profile.subdivision == 1) {
    for (Slot& slot : slots) slot.end = std::max(slot.end, slot.start + 0.001f);
    return {};
  }
  for (Slot& slot : slots) {
    const float start = VL_TRY(groove_seconds(profile, curve, slot.start));
    const float end = VL_TRY(groove_seconds(profile, curve, slot.end));
    // Starts stay 1 ms short of the chord end so that the end set next can still lie after them.
    slot.start = std::clamp(start, lo, hi - 0.001f);
    slot.end = std::min(std::max(end, slot.start + 0.001f), hi);
  }
  return {};
}

}  // namespace

std::vector<BassLineGroup> bass_line_groups(const sequencer::Song& song, const MeasurePlan& plan) {
  std::vector<BassLineGroup> groups;
  for (const MeasurePlanSection& entry : plan.sections) {
    // The plan must match this song, since at() throws for a section index the song does not have.
    const sequencer::SongSection& section = song.sections.at(entry.section_index);
    BassLineGroup group;
    group.section_id = section.id;
    group.label = section.label;
    group.start = ticks_to_seconds(song, section.start_tick);
    group.end = ticks_to_seconds(song, section.end_tick);
    group.energy_class = section_energy_class(section.energy);
    group.chords = entry.chords;
    groups.push_back(std::move(group));
  }
  // Chords outside the sections form one group without an id. It goes last even if its chords come
  // earlier, because compose_pattern_line sorts the notes afterwards.
  if (!plan.unsectioned.empty()) {
    BassLineGroup group;
    group.chords = plan.unsectioned;
    if (!group.chords.empty()) {
      group.start = group.chords.front().start;
      group.end = group.chords.back().end;
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

base::Result<std::vector<BassLineNote>, BassError> compose_line_section(
    const TimedChord& span, const BassProfile& profile,
    const std::optional<std::string>& section_id, std::uint8_t energy_class) {
  if (!finite(span.start) || !finite(span.end) || !finite(profile.level) ||
      !groove_valid(profile.groove)) {
    return base::unexpected(BassError::invalid_timing());
  }
  auto chord = harmony::parse_chord_symbol(span.symbol);
  if (!chord) return base::unexpected(bass_error_from_harmony(chord.error()));

  const float lo = std::min(span.start, span.end);
  // A chord lasts at least 10 ms. A reversed span collapses to its earlier end: 2.0 to 1.5 becomes
  // 1.5 to 1.51.
  const float hi = std::max(lo + 0.01f, span.end);
  const float length = hi - lo;
  const std::span<const BassPatternStep> pattern = bass_pattern(profile.feel);
  const std::size_t n = slot_count(profile, lo, hi, length, pattern.size());
  const float slot_length = length / static_cast<float>(n);

  // A slash chord is anchored on its bass note, so C/G starts from G.
  const std::uint8_t bass_class = chord->bass != harmony::kNoPitchClass ? chord->bass : chord->root;
  auto root =
      nearest_bass_position(profile, bass_class, fret::open_string_pitch(profile.tuning).midi);
  if (!root) return base::unexpected(BassError::no_bass_position());

  auto curve = line_tempo_curve(profile, slot_length);
  if (!curve) return base::unexpected(BassError::invalid_timing());

  std::vector<Slot> slots;
  if (profile.feel == BassFeel::CountryTwoBeat) {
    slots = VL_TRY(country_pulses(profile, *curve, lo, hi));
  } else {
    // JazzWalking has no pattern and is refused here, before the modulo below could divide by
    // zero.
    if (pattern.empty()) return base::unexpected(BassError::invalid_timing());
    slots.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The pattern restarts with each chord and repeats if there are more slots than steps.
      const BassPatternStep& step = pattern[i % pattern.size()];
      const float start = lo + static_cast<float>(i) * slot_length;
      slots.push_back({step, start, std::min(hi, start + slot_length * step.gate)});
    }
  }
  VL_TRY(time_slots(profile, *curve, lo, hi, slot_length, slots));

  Notes notes;
  notes.reserve(slots.size());
  const BassStepContext context{section_id, energy_class};
  for (const Slot& slot : slots) {
    auto note = realise_bass_step(slot.step, *chord, *root, profile, span.symbol, slot.start,
                                  slot.end, context);
    if (!note) return base::unexpected(BassError::no_bass_position());
    if (!finite(note->start) || !finite(note->end) || !(note->start < note->end)) {
      return base::unexpected(BassError::invalid_timing());
    }
    notes.push_back(std::move(*note));
  }
  return notes;
}

base::Result<BassLine, BassError> compose_pattern_line(std::span<const BassLineGroup> groups,
                                                       const BassProfile& profile) {
  BassLine line;
  line.feel = profile.feel;
  for (const BassLineGroup& group : groups) {
    for (const TimedChord& span : group.chords) {
      Notes notes =
          VL_TRY(compose_line_section(span, profile, group.section_id, group.energy_class));
      line.notes.insert(line.notes.end(), std::make_move_iterator(notes.begin()),
                        std::make_move_iterator(notes.end()));
      // Repeats the span rule of compose_line_section, so the line's end also covers very short
      // chords and chords that gave no notes.
      const float hi = std::max(std::min(span.start, span.end) + 0.01f, span.end);
      if (finite(hi)) line.end_time = std::max(line.end_time, hi);
    }
  }
  sort_bass_line_notes(line.notes);
  target_walking_approaches(line.notes, profile);
  if (line.notes.empty()) line.warnings.push_back("bass line contains no events");
  return line;
}

}  // namespace velloran::arranger
