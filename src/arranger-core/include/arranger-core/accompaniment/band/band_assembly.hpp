#pragma once

// The band assembly: the last stage of a generation. It takes the bass and
// drum plan and adds what depends on the performance and on the caller's
// full options: the played bass and drum controls, the guitar (its lock
// rule, capture and finish) and the keyboard. Every failure is the one line
// of text the user reads; the caller's plans stay untouched.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/catalog_reachability/bass_admission.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The one bass hand the played bass controls are performed with, agreed
// over the per-section plans in play order. A synthesised section has no
// hands and leaves it alone; none when every section is synthesised.
base::Result<std::optional<BassHandPolicy>, std::string> agree_bass_hand_profile(
    std::span<const Accompaniment> section_plans);

// What the performer of the played controls is handed: the default drummer
// when the drums need one, the performed song's tempo, the agreed bass hand.
base::Result<RhythmSettings, std::string> band_rhythm_settings(const sequencer::Song& performed,
                                                               const Accompaniment& plan);

// Performs the performed song's bass and drum controls on the plan. A song
// without a Bass or Drums instruction leaves the plan as it is.
base::Result<Accompaniment, std::string> apply_played_rhythm_controls(
    const sequencer::Song& performed, const Accompaniment& plan);

// The lock rule's decision: go on to the guitar stage, or the plan is
// finished without a guitar (sampled seeds already carried over).
struct GuitarStage {
  friend bool operator==(const GuitarStage&, const GuitarStage&) = default;
};
using GuitarLockDecision = std::variant<GuitarStage, Accompaniment>;

// True when the settings of some performed occurrence (its section's
// entry, else the default) carry guitar settings.
bool band_guitar_enabled(const sequencer::Performance& performed,
                         const SectionSettings& default_settings,
                         const std::map<std::string, SectionSettings>& settings_by_section);

base::Result<GuitarLockDecision, std::string> check_guitar_lock(
    const sequencer::Performance& performed, const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan);

// The keyboard part of every section that enables one.
base::Result<Accompaniment, std::string> finish_band_keyboard(
    const sequencer::Song& song, const sequencer::Performance& performed,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan);

// `plan` holds the bass and drums, without guitar or keyboard.
base::Result<Accompaniment, std::string> compose_band(
    const sequencer::Song& song, const sequencer::PerformanceSequence& performance,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan);

}  // namespace velloran::arranger
