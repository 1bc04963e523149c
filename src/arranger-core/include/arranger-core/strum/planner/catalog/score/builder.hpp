#pragma once

// The catalog guitar score of one song source (or of a control lane's
// projected song) and the stages that build it: input bounds, song, style
// and option checks, the guitar family of the style, the tempo window, the
// score frame with its rests.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/alt_time_mode.hpp"
#include "arranger-core/strum/planner/admission/strum_admission.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

// Guitar schemas.
inline constexpr std::uint32_t kGuitarSchemaPlain = 1;
inline constexpr std::uint32_t kGuitarSchemaInstructions = 2;
inline constexpr std::uint32_t kGuitarSchemaChartPulse = 3;

// Input bounds of one guitar source.
inline constexpr std::size_t kMaxGuitarSongCollection = 65536;
inline constexpr std::size_t kMaxGuitarMeterPoints = 4096;
inline constexpr std::size_t kMaxGuitarIdentityBytes = 1024;

struct CatalogGuitarScore {
  StrumAdmission admission{};
  std::vector<sequencer::MeterPoint> meter_points{};
  std::vector<sequencer::PlaybackInstruction> controls{};  // the lane's; empty without one
  std::vector<VoicingContext> voicing_contexts{};
  std::vector<GuitarNote> notes{};
  std::vector<GuitarGesture> gestures{};
  std::vector<HarmonicSpan> harmonic_spans{};
  std::vector<RestControlRange> rest_control_ranges{};
  std::uint64_t song_length = 0;
  std::uint32_t guitar_schema = kGuitarSchemaPlain;
  std::uint32_t policy_revision = kCatalogPlanningPolicy;
  float song_tempo = 0.0f;
  // Set where the score plays below the tempo it was planned and admitted
  // at (slow practice under a style's range): its witness is measured at
  // that tempo, not at `song_tempo`.
  std::optional<float> planning_tempo{};
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;
  std::uint16_t ticks_per_quarter = 960;

  friend bool operator==(const CatalogGuitarScore&, const CatalogGuitarScore&) = default;
};

// Collections and identity texts of the song within the guitar's bounds.
base::Result<void, GuitarError> check_guitar_input_bounds(const sequencer::Song& song);

// A plain score on the song's clock with nothing in it yet, judged by
// `policy` at `ceiling_tempo`; its admission waits for the finished score.
CatalogGuitarScore empty_guitar_score(const sequencer::Song& song, std::uint32_t policy,
                                      float ceiling_tempo, std::uint8_t loop_flag);

// The genre the guitar reads from a style: a built-in style, or "other"
// with the phrase recipe as its inner genre number (17 when it has none).
struct GuitarGenre {
  std::optional<BuiltinStyle> builtin{};
  std::uint8_t inner_genre = 17;

  // 0..=53 for a built-in style, 54 for any other genre.
  std::uint8_t number() const {
    return builtin.has_value() ? static_cast<std::uint8_t>(*builtin) : std::uint8_t{54};
  }
  bool is(BuiltinStyle style) const { return builtin == style; }

  friend bool operator==(const GuitarGenre&, const GuitarGenre&) = default;
};

GuitarGenre guitar_genre_of(const StyleManifest& manifest);

// The guitar family code 0..=26 of the style's genre; a style without any
// guitar role fails with the Style error.
base::Result<std::uint8_t, GuitarError> guitar_family_of(const StyleManifest& manifest);

// Whether the player offers a guitar part for the style.
base::Result<bool, GuitarError> guitar_capability_of(const StyleManifest& manifest);

// ALT TIME factor of a pulse code: 0 -> 1.0, 1 -> 0.5, 2 -> 2.0; no pulse
// code (3) counts as 1.0.
float alt_time_factor(std::uint8_t pulse_code);

// min(320 / factor, maximumBpm); a NaN maximum counts as absent.
float catalog_tempo_ceiling(const StyleManifest& manifest, std::uint8_t pulse_code);

// The song's meter clock, built from its meter and meter points; a meter
// error shows as the song model's ("invalid song model: ...").
base::Result<sequencer::MeterClock, GuitarError> guitar_song_meter_clock(const sequencer::Song& song);

// The groove feel the guitar plays: the options' kind and ratio, or for kind
// 3 the style's own (straight when the style has none). Kinds the feel does
// not define leave positions unchanged.
rhythm::GrooveFeel guitar_groove_feel(const GuitarPlannerOptions& options,
                                      const StyleManifest& manifest);

// What the first stages of a catalog build settle: the one voicing context
// and the planning ceiling tempo.
struct CatalogScoreSetup {
  VoicingContext context{};
  float tempo_ceiling = 0.0f;

  friend bool operator==(const CatalogScoreSetup&, const CatalogScoreSetup&) = default;
};

// Input bounds, song, style and options, the guitar family, the voicing
// context and the tempo window, in that order; the first failure is
// returned.
base::Result<CatalogScoreSetup, GuitarError> prepare_catalog_score_setup(
    const sequencer::Song& song, const StyleManifest& manifest, const GuitarPlannerOptions& options,
    AltTimeMode alt_time, std::uint32_t chart_pulse_revision, std::uint8_t clock_kind);

// The score frame over the voiced spans: the admission head (catalog policy,
// ceiling, loop flag), the song's header fields, the lane's controls, the
// one voicing context, and the rests of N.C. chords and of Comping Silence
// instructions. Notes, gestures and omissions stay empty.
base::Result<CatalogGuitarScore, GuitarError> open_catalog_guitar_score(
    const sequencer::Song& song, const CatalogScoreSetup& setup, const GuitarControlLane* lane,
    std::vector<HarmonicSpan> harmonic_spans);

// One anchor tick per chord that is not N.C., in chord order: the first of
// the chord's strokes, or its start when it has none. `chord_strokes` holds
// one stroke list per such chord.
std::vector<std::uint64_t> catalog_anchor_ticks(
    const sequencer::Song& song, std::span<const std::vector<AuthoredRole>> chord_strokes);

// The catalog form of the shared chord-shape search: 24 shapes per span, and
// once more with 64 when no route through the 24 fits the hand.
base::Result<std::vector<HarmonicSpan>, GuitarError> search_guitar_material(
    const sequencer::Song& song, const GuitarPlannerOptions& options,
    std::span<const std::uint64_t> anchors, float tempo_ceiling);

// After planning over a lane: spans and omissions take back the identity of
// the song chord they were cut from, notes the identity of their span.
void restore_lane_identities(CatalogGuitarScore& score, const GuitarControlLane& lane);

// The catalog guitar score of a song, or of a control lane's projected song
// (then `song` is `lane->projected_song`): setup and tempo window, strokes,
// shapes, the rests, the physical strokes with their notes and touch, and
// the witness, computed and verified before the score is returned.
base::Result<CatalogGuitarScore, GuitarError> build_catalog_guitar_score(
    const sequencer::Song& song, const StyleManifest& manifest, const GuitarPlannerOptions& options,
    AltTimeMode alt_time, const GuitarControlLane* lane, std::uint32_t chart_pulse_revision,
    std::uint8_t clock_kind);

}  // namespace velloran::arranger
