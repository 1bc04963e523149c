/*
 * Builds a guitar score that holds nothing but no-chord rests, for a song whose harmony is
 * explicit N.C. from start to end. Each chord becomes one rest range, and the finished score then
 * gets its admission computed and verified.
 */
#include "arranger-core/strum/planner/compose/harmonic_silence.hpp"

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {

base::Result<CatalogGuitarScore, GuitarError> check_harmonic_silence(const sequencer::Song& song,
                                                                     std::uint32_t policy_revision,
                                                                     std::uint8_t loop_flag) {
  VL_TRY(check_guitar_input_bounds(song));
  if (auto valid = sequencer::validate_song(song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }

  std::vector<RestControlRange> rests;
  std::uint64_t position = 0;
  for (const sequencer::SongChord& chord : song.chords) {
    // position is the end of the previous chord, so gaps and overlaps are refused along with
    // sounding chords: after 0..960 the next chord must start at 960.
    if (!is_no_chord(chord) || chord.start_tick != position) {
      return base::unexpected(
          GuitarError::performance("harmonic silence requires contiguous explicit N.C. coverage"));
    }
    const std::uint64_t end = sequencer::chord_end_tick(chord);
    rests.push_back(RestControlRange{.start_tick = chord.start_tick, .end_tick = end,
                                     .kind = kRestNoChord});
    position = end;
  }
  // A song without chords arrives here with position 0 and is refused unless its length is 0 too.
  if (position != song.length_ticks) {
    return base::unexpected(
        GuitarError::performance("harmonic silence must cover the complete source"));
  }

  CatalogGuitarScore score = empty_guitar_score(song, policy_revision, song.tempo_bpm, loop_flag);
  score.rest_control_ranges = std::move(rests);

  score.admission = VL_TRY(compute_strum_admission(score));
  VL_TRY(verify_strum_admission(score));
  return score;
}

}  // namespace velloran::arranger
