/*
 * Retunes approach notes in a walking jazz bass line so that each lands a semitone from the root
 * it leads into, if the bass can play that pitch. Notes are edited in place, pair by pair, and
 * their timing is left alone.
 */
#include "arranger-core/accompaniment/generate/engine/walking_approach.hpp"

#include <algorithm>
#include <cstdlib>

#include "arranger-core/accompaniment/phrase/bass_step.hpp"

namespace velloran::arranger {
namespace {

struct Candidate {
  int pitch = 0;
  fret::FretCandidate position;
};

}  // namespace

void target_walking_approaches(std::vector<BassLineNote>& notes, const BassProfile& profile) {
  if (notes.empty() || profile.feel != BassFeel::WalkingJazz) return;
  for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
    BassLineNote& note = notes[i];
    const BassLineNote& root = notes[i + 1];
    if (note.role != BassRole::Approach || root.role != BassRole::Root ||
        root.pitch_class == kNoBassPitchClass) {
      continue;
    }
    const float duration = note.end - note.start;
    // The root may follow a small gap: an approach from 1.0 to 1.5 reaches 1.5 + 0.25 + 0.01 =
    // 1.76.
    const float reach = note.end + std::max(duration, 0.01f) * 0.5f + 0.01f;
    // Written as a negation so that a NaN time also skips the pair.
    if (!(root.start <= reach)) continue;

    const int reference =
        i > 0 && notes[i - 1].pitch_class != kNoBassPitchClass ? notes[i - 1].pitch : root.pitch;
    std::vector<Candidate> candidates;
    for (int step : {-1, 1}) {
      const int target = root.pitch + step;
      // Adding 12 before the last remainder keeps the class in 0..11; class 0 with step -1 gives
      // 11.
      const auto pitch_class =
          static_cast<std::uint8_t>(((root.pitch_class + step) % 12 + 12) % 12);
      auto position = nearest_bass_position(profile, pitch_class, target);
      // The nearest position may lie in another octave, so the exact pitch is required.
      if (position && position->pitch.midi == target) candidates.push_back({target, *position});
    }
    if (candidates.empty()) continue;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                       const int da = std::abs(a.pitch - reference);
                       const int db = std::abs(b.pitch - reference);
                       // On equal distance the lower pitch wins: root 40 as its own reference
                       // gives 39, while reference 43 gives 41.
                       return da != db ? da < db : a.pitch < b.pitch;
                     });
    const Candidate& chosen = candidates.front();
    note.pitch = static_cast<std::int16_t>(chosen.pitch);
    note.pitch_class = chosen.position.pitch.pitch_class;
    note.fingering_hint = {chosen.position.string_number, chosen.position.fret,
                           chosen.position.fret};
  }
}

}  // namespace velloran::arranger
