#pragma once

// Groove clocking for the family styles: a drum feel becomes drum hits in
// seconds, chord span by chord span. Hits are timed on the song's meter grid
// over a tempo curve, by the fixed jazz combo figure for the jazz swing
// feel, or on equal slots of the span when there is no tempo at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/groove/generation/drum_patterns.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/groove.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/time_signature.hpp"

namespace velloran::arranger {

// A section of the drum path with its chord spans, in seconds.
using TimedChordSection = TimedSection<std::vector<TimedChord>>;

// The energy class of chord spans that belong to no section.
inline constexpr std::uint8_t kUnsectionedEnergyClass = 10;

// Pulses one chord span may walk before it is refused.
inline constexpr double kGrooveWorkBudget = 1'000'000.0;

// The groove descriptor prepared by the drum part composer; read here, never
// changed.
struct DrumGrooveProfile {
  std::vector<std::uint8_t> voices;  // voices the kit offers; other hits are dropped
  std::vector<float> beat_times;  // seconds of each beat of a tempo map; empty for a constant tempo
  std::optional<float> tempo;     // constant tempo, BPM
  rhythm::GrooveFeel groove_feel = rhythm::GrooveFeel::none();
  std::uint64_t max_slots = 0;  // slots per span of the slot clock (0 counts as 1)
  float time_offset = 0.0f;     // seconds of beat 0 at a constant tempo
  float swing = 0.0f;  // delay of odd pulses as a fraction of a pulse, without a groove feel
  sequencer::TimeSignature meter;
  std::uint8_t grid = 1;        // time-keeping pulses per beat (0 counts as 1, at most 16)
  float velocity_scale = 1.0f;  // 0..=1.25
  float ghost_level = 0.5f;     // 0..=1
  bool crash_on_entry = false;  // a crash opens each section's first span
  std::uint8_t feel = 0;        // DrumFeel code

  friend bool operator==(const DrumGrooveProfile&, const DrumGrooveProfile&) = default;
};

struct TimedDrumHit {
  std::string symbol;                  // the chord span's symbol
  std::vector<std::uint8_t> lanes;     // the pattern's lane
  std::optional<std::string> section;  // absent for spans outside every section
  float start = 0.0f;                  // seconds
  float end = 0.0f;                    // seconds, after start
  float velocity = 0.0f;               // 0..=1
  std::uint8_t accent = 0;
  std::uint8_t articulation = 0;
  std::uint8_t voice = 0;
  std::uint8_t energy = 0;  // the section's energy class, 10 outside every section

  friend bool operator==(const TimedDrumHit&, const TimedDrumHit&) = default;
};

enum class DrumGrooveErrorKind : std::uint8_t {
  Groove,         // the groove feel or its mapping
  SpanBounds,     // a chord span with non-finite bounds
  Meter,          // a meter the grid cannot lay out
  TempoCurve,     // a tempo or beat-time table that makes no curve
  TempoMapping,   // a time or beat the curve cannot map
  BeatRange,      // a span that covers no beats
  WorkBudget,     // too many pulses for one span
  VelocityScale,  // jazz combo velocity factor out of range
  GhostLevel,     // jazz combo ghost factor out of range
  HitTiming,      // a jazz combo hit that does not end after it starts
};

struct DrumGrooveError {
  DrumGrooveErrorKind kind = DrumGrooveErrorKind::Groove;
  std::string message;

  std::string display() const { return message; }

  friend bool operator==(const DrumGrooveError&, const DrumGrooveError&) = default;
};

struct DrumSegmentClocking {
  std::vector<TimedDrumHit> hits;  // by start, then voice
  float end_bound = 0.0f;          // the span's upper bound in seconds
};

struct DrumGrooveClocking {
  std::vector<std::uint8_t> voices;  // the profile's voices
  std::vector<TimedDrumHit> hits;    // by start, then voice
  std::vector<std::string> warnings;
  float end_bound = 0.0f;  // the latest span bound (0 without spans)
  std::uint8_t feel = 0;
};

// Every span of every section in order, then the spans of no section; the
// first failing span ends the run.
base::Result<DrumGrooveClocking, DrumGrooveError> clock_drum_groove(
    std::span<const TimedChordSection> sections, std::span<const TimedChord> unsectioned,
    const DrumGrooveProfile& profile);

// The hits of one chord span. The section range feeds the build feel's
// progress; `first_in_section` lets the entry crash sound.
base::Result<DrumSegmentClocking, DrumGrooveError> clock_drum_segment(
    const TimedChord& span, const DrumGrooveProfile& profile,
    const std::optional<std::string>& section_label, bool first_in_section, std::uint8_t energy,
    float section_start, float section_end);

// A beat position through the profile's groove feel; unchanged without one.
// The triplet-based ride feel is first straightened, then grooved.
base::Result<double, rhythm::GrooveError> warp_groove_beat(const DrumGrooveProfile& profile,
                                                           double beats);

TimedDrumHit make_drum_hit(const DrumHitSpec& spec, float start, float end,
                           const DrumGrooveProfile& profile, std::string_view symbol,
                           const std::optional<std::string>& section, std::uint8_t energy);

struct GrooveBarRange {
  std::int64_t first = 0;
  std::int64_t last = 0;  // below `first` when the range holds no bar

  friend bool operator==(const GrooveBarRange&, const GrooveBarRange&) = default;
};

// The bars that the beat range [begin, end) touches, refused when walking
// them would take more than the work budget at `work_per_bar` pulses each.
base::Result<GrooveBarRange, DrumGrooveError> groove_bar_range(double begin_beat, double end_beat,
                                                               double bar_beats,
                                                               double work_per_bar);

}  // namespace velloran::arranger
