/*
 * Holds the fixed tables of bass feels and their step patterns, and combines one feel with a song,
 * engine settings and options into the profile that drives line composition. A numeric code
 * selects a record, and the feel in that record then selects the pattern and the shaping. The
 * tables are constants with static storage, so the references and spans handed out stay valid for
 * the whole run.
 */
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"

#include <algorithm>
#include <array>

namespace velloran::arranger {
namespace {

using fret::TuningPreset;
using R = BassRole;
using A = BassArticulation;

// Rows are found by position, so their order must match the numeric codes used for the engine's
// bass feel. A misplaced row would silently select another feel.
constexpr std::array<BassFeelRecord, kBassFeelCount> kFeels = {{
    {BassFeel::Neutral, "neutral", "Neutral Bass", std::nullopt, 32, 0.85f, 0.0f,
     TuningPreset::StandardFourString, 1, 12},
    {BassFeel::RockEighthDrive, "rock_eighth_drive", "Rock Eighth Drive", 128.0f, 64, 0.95f, 0.0f,
     TuningPreset::StandardFourString, 2, 12},
    {BassFeel::FunkOctaveGhost, "funk_octave_ghost", "Funk Octave Ghost", 104.0f, 96, 1.0f, 0.04f,
     TuningPreset::StandardFourString, 4, 14},
    {BassFeel::WalkingJazz, "walking_jazz", "Walking Jazz", 132.0f, 48, 0.86f, 0.1f,
     TuningPreset::StandardFourString, 1, 12},
    {BassFeel::MetalLowPedal, "metal_low_pedal", "Metal Low Pedal", 150.0f, 96, 1.05f, 0.0f,
     TuningPreset::FiveString, 4, 12},
    {BassFeel::PopPocket, "pop_pocket", "Pop Pocket", 96.0f, 64, 0.88f, 0.02f,
     TuningPreset::StandardFourString, 2, 12},
    {BassFeel::CountryTwoBeat, "country_two_beat", "Country Root-Fifth", 112.0f, 96, 0.86f, 0.0f,
     TuningPreset::StandardFourString, 1, 12},
    {BassFeel::JazzWalking, "jazz_walking", "Harmonic Jazz Walking", 132.0f, 256, 0.88f, 0.0f,
     TuningPreset::StandardFourString, 1, 12},
}};

constexpr std::array<BassPatternStep, 1> kNeutral = {{{0.72f, 0.95f, R::Root, A::Sustain, true}}};

constexpr std::array<BassPatternStep, 4> kRock = {{
    {0.86f, 0.78f, R::Root, A::Pick, true},
    {0.74f, 0.72f, R::Root, A::Pick, false},
    {0.78f, 0.72f, R::Fifth, A::Pick, false},
    {0.76f, 0.72f, R::Root, A::Pick, false},
}};

// At four slots per beat the eight steps cover two beats, with a ghost note on every second slot.
constexpr std::array<BassPatternStep, 8> kFunk = {{
    {0.88f, 0.48f, R::Root, A::Slap, true},
    {0.38f, 0.35f, R::GhostNote, A::Ghost, false},
    {0.82f, 0.45f, R::Octave, A::Pop, true},
    {0.32f, 0.35f, R::GhostNote, A::Ghost, false},
    {0.76f, 0.48f, R::Fifth, A::Finger, false},
    {0.30f, 0.35f, R::GhostNote, A::Ghost, false},
    {0.78f, 0.45f, R::Octave, A::Pop, false},
    {0.28f, 0.35f, R::GhostNote, A::Ghost, false},
}};

// This feel runs at one slot per beat, and the pattern restarts with each chord, so a two-beat
// chord plays only the root and the third and never reaches the approach.
constexpr std::array<BassPatternStep, 4> kWalking = {{
    {0.76f, 0.88f, R::Root, A::Legato, true},
    {0.68f, 0.82f, R::Third, A::Legato, false},
    {0.70f, 0.82f, R::Fifth, A::Legato, false},
    {0.66f, 0.82f, R::Approach, A::Legato, false},
}};

constexpr std::array<BassPatternStep, 4> kMetal = {{
    {0.94f, 0.55f, R::Root, A::PalmMute, true},
    {0.78f, 0.45f, R::Root, A::PalmMute, false},
    {0.82f, 0.45f, R::Root, A::PalmMute, false},
    {0.86f, 0.55f, R::Octave, A::Pick, true},
}};

constexpr std::array<BassPatternStep, 4> kPop = {{
    {0.78f, 0.78f, R::Root, A::Finger, true},
    {0.62f, 0.62f, R::Fifth, A::Finger, false},
    {0.70f, 0.62f, R::Octave, A::Finger, false},
    {0.66f, 0.72f, R::Root, A::Finger, false},
}};

}  // namespace

const BassFeelRecord& bass_feel_record(std::uint8_t code) {
  // A code outside the table falls back to the Neutral record instead of failing.
  return code < kFeels.size() ? kFeels[code] : kFeels[0];
}

std::span<const BassPatternStep> bass_pattern(BassFeel feel) {
  switch (feel) {
    case BassFeel::Neutral:
      return kNeutral;
    case BassFeel::RockEighthDrive:
      return kRock;
    case BassFeel::FunkOctaveGhost:
      return kFunk;
    case BassFeel::WalkingJazz:
      return kWalking;
    case BassFeel::MetalLowPedal:
      return kMetal;
    case BassFeel::PopPocket:
      return kPop;
    // Neither feel has a pattern. The country feel derives its pulses from the meter, and callers
    // must check for an empty span before indexing into it.
    case BassFeel::CountryTwoBeat:
    case BassFeel::JazzWalking:
      break;
  }
  return {};
}

BassShaping bass_shaping(BassFeel feel) {
  switch (feel) {
    case BassFeel::RockEighthDrive:
      return {0.22f, 0.16f};
    case BassFeel::FunkOctaveGhost:
      return {0.32f, 0.24f};
    case BassFeel::WalkingJazz:
    case BassFeel::JazzWalking:
      return {0.16f, 0.08f};
    case BassFeel::MetalLowPedal:
      return {0.22f, 0.20f};
    case BassFeel::CountryTwoBeat:
      return {0.18f, 0.12f};
    case BassFeel::Neutral:
    case BassFeel::PopPocket:
      break;
  }
  // Neutral and PopPocket share this pair with values that have no case above.
  return {0.18f, 0.14f};
}

BassProfile build_bass_profile(const sequencer::Song& song, const StyleEngineSettings& engine,
                               std::optional<PhraseRecipe> phrase_recipe,
                               const GenerationOptions& options) {
  const BassFeelRecord& record = bass_feel_record(engine.bass_feel);
  BassProfile profile;
  profile.feel = record.feel;
  profile.tuning = fret::string_tuning_preset(record.tuning);
  profile.fret_count = record.frets;
  // Setting the planned tempo makes slot_count and line_tempo_curve use it ahead of beat times.
  profile.planning_tempo = song.tempo_bpm;
  profile.groove = engine.groove_feel;
  // The lower bound matters because slot_count ends by capping to this value, and the chord length
  // is then divided by the result.
  profile.note_cap = std::clamp<std::uint16_t>(record.note_cap, 1, 256);
  // Swing becomes a delay in fractions of a slot, and time_slots applies it only when no groove is
  // set.
  profile.offbeat_delay = std::clamp(engine.swing, 0.0f, 0.45f);
  profile.time_signature = song.time_signature;
  const std::uint8_t embellishment = options.bass_embellishment;
  if (record.feel == BassFeel::JazzWalking) {
    const bool two_feel_recipe =
        phrase_recipe == PhraseRecipe::JazzTwoFeel || phrase_recipe == PhraseRecipe::JazzBallad;
    // For this feel the value is 1 only with embellishment on and a recipe other than the two
    // named above, and 0 otherwise.
    profile.subdivision = embellishment != 0 && !two_feel_recipe ? 1 : 0;
  } else if (record.feel == BassFeel::WalkingJazz) {
    profile.subdivision = 1;
  } else {
    std::uint8_t subdivision = engine.bass_subdivision;
    // No embellishment halves the density: 4 becomes 2, and 1 becomes 0, which the clamp below
    // lifts back to 1.
    if (embellishment == 0) subdivision /= 2;
    profile.subdivision = std::clamp<std::uint8_t>(subdivision, 1, 16);
  }
  // A record level of 0.95 at intensity 1.5 gives 1.425 and is held at 1.25.
  profile.level = std::clamp(record.level * engine.bass_intensity, 0.0f, 1.25f);
  return profile;
}

}  // namespace velloran::arranger
