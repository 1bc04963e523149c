#pragma once

// Rhythm controls: the song's bass and drum playback instructions turned
// into control lists over the captured ordinary parts, the events that
// survive plus required strikes at the instructions' ticks, and admitted on
// the bass fretboard and the drum kit without dropping a required control.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/band/rhythm_capture.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_plan.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxRhythmControls = 65536;
inline constexpr std::uint16_t kMaxControlPreparationMs = 32;

// One control: the event it plays, the captured event it came from, and
// whether an instruction asked for it.
template <class Event>
struct RhythmControl {
  Event event;
  std::uint64_t origin = 0;
  bool required = false;

  friend bool operator==(const RhythmControl&, const RhythmControl&) = default;
};

struct RhythmControls {
  std::vector<RhythmControl<BassEvent>> bass;
  std::vector<RhythmControl<DrumEvent>> drums;
  // Present once a part is admitted. Their event indices count the controls
  // as they went into admission, before the left-out ones were removed.
  std::optional<FretboardSolution> bass_solution;
  std::optional<DrumKitPlan> drum_plan;
  // Origins of the ordinary events the admission left out, ascending.
  std::vector<std::uint64_t> omitted_bass;
  std::vector<std::uint64_t> omitted_drums;

  friend bool operator==(const RhythmControls&, const RhythmControls&) = default;
};

// The parts as performed, and how to perform them again.
struct PerformedRhythm {
  std::vector<BassEvent> bass_events;
  std::vector<DrumEvent> drum_events;
  std::optional<RhythmCapture> capture;  // none when no control applied

  friend bool operator==(const PerformedRhythm&, const PerformedRhythm&) = default;
};

base::Result<void, RhythmControlError> admit_control_limits(const RhythmSettings& settings,
                                                            const sequencer::Song& song);

// `spans` sorted by start and disjoint: the one holding `tick`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> search_tick_spans(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> spans, std::uint64_t tick);

// The first of the sorted `ticks` after `tick` when it lies before `cap`,
// else `cap`.
std::uint64_t next_boundary_or(std::span<const std::uint64_t> ticks, std::uint64_t tick,
                               std::uint64_t cap);

// Keeps `plan` for the drum controls only when the drum-kit verifier passes
// it for exactly these controls and it leaves out no required control; the
// controls it leaves out are then removed and their origins recorded.
// `controls` is unchanged on failure.
base::Result<void, RhythmControlError> accept_drum_kit_plan(const sequencer::Song& song,
                                                            const DrummerSetup& setup,
                                                            float tempo_ceiling, DrumKitPlan plan,
                                                            RhythmControls& controls);

base::Result<RhythmControls, RhythmControlError> build_rhythm_controls(
    const sequencer::Song& song, std::span<const BassEvent> bass, std::span<const DrumEvent> drums,
    const RhythmSettings& settings);

// Performs the song's controls over the plan's ordinary parts. The plan must
// be valid and hold neither a rhythm nor a guitar capture, and its clock must
// be the song's.
base::Result<PerformedRhythm, RhythmControlError> prepare_rhythm_controls(
    const sequencer::Song& song, const Accompaniment& plan, const RhythmSettings& settings);

// Performs a capture again; it must leave out exactly the events it left out
// when it was made.
base::Result<PerformedRhythm, RhythmControlError> prepare_section_source(
    const RhythmCapture& capture);

}  // namespace velloran::arranger
