/*
 * Chooses what the catalog guitar builder receives: the song as it stands when its comping
 * instructions are silent or absent, otherwise the control lane's projected song together with the
 * lane itself.
 */
#include "arranger-core/accompaniment/band/catalog_guitar_score.hpp"

#include <algorithm>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

base::Result<CatalogGuitarScore, GuitarError> compose_catalog_guitar_score(
    const sequencer::Song& song, const StyleManifest& style, const GuitarPlannerOptions& options,
    std::uint32_t chart_pulse_revision, std::uint8_t clock_kind) {
  // Silence asks for no strike, so it needs no re-cut harmony: the score
  // rests over it from the song's own instructions.
  const bool played = std::ranges::any_of(
      song.playback_instructions, [](const sequencer::PlaybackInstruction& instruction) {
        return instruction.part == sequencer::kPartComping && instruction.kind != kControlSilence;
      });
  if (!played) {
    return build_catalog_guitar_score(song, style, options, AltTimeMode::Normal, nullptr,
                                      chart_pulse_revision, clock_kind);
  }
  // The projected song and the lane pointer must come from the same lane, and the lane has to stay
  // alive until the build call returns. A failure to build it ends the composition here.
  const GuitarControlLane lane = VL_TRY(build_guitar_control_lane(song));
  return build_catalog_guitar_score(lane.projected_song, style, options, AltTimeMode::Normal, &lane,
                                    chart_pulse_revision, clock_kind);
}

}  // namespace velloran::arranger
