/*
 * Turns a song, a style manifest and planner options into a finished guitar score, or an error.
 * build_catalog_guitar_score runs the stages in order: prepare_catalog_score_setup checks the
 * input and fixes the context and tempo ceiling, strokes are planned and used to anchor the search
 * for harmonic spans, then strokes are admitted, notes written and the admission computed and
 * verified. Strokes and spans are held in parallel, one entry per sounding chord, and that pairing
 * must survive each stage. The genre, family and tempo helpers supply the style-dependent values
 * those stages read.
 */
#include "arranger-core/strum/planner/catalog/score/builder.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/catalog/score/notes.hpp"
#include "arranger-core/strum/planner/catalog/score/strokes.hpp"
#include "arranger-core/strum/planner/planning/shared_material.hpp"
#include "base/saturating.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {
namespace {

// Ceiling in song tempo before the ALT factor is divided out: 640 for pulse code 1, 160 for code 2
// and 320 for other codes.
constexpr float kMaxCatalogTempo = 320.0f;

using base::saturating_add;

// Guitar family code of every built-in style, in style code order.
constexpr std::array<std::uint8_t, kBuiltinStyleCount> kBuiltinFamily = {
    0,  0,  9,  0,  0,          // pop, pop-rock, synth-pop, indie-pop, pop-ballad
    1,  1,  1,  14, 15, 1,      // rock, alternative, indie, hard-rock, punk, garage-rock
    16, 16, 17, 17, 18,         // metal, thrash-metal, groove-metal, alternative-metal, progressive-metal
    2,  1,                      // blues, blues-rock
    8,  3,  8,                  // soul, funk, motown
    4,  19, 4,  4,  4,  4,      // jazz, bebop, cool-jazz, jazz-fusion, smooth-jazz, latin-jazz
    8,  20, 8,  8,  8,          // boom-bap, trap, modern-hip-hop, contemporary-rnb, neo-soul
    10, 11, 9,  12, 13, 9,      // house, techno, trance, drum-and-bass, downtempo, synthwave
    5,  5,  21, 5,  1,          // folk, country, bluegrass, americana, folk-rock
    6,  6,  7,  22, 23, 0,      // reggae, ska, bossa-nova, samba, salsa, latin-pop
    24, 25, 8,  8,  26,         // classical, orchestral, cinematic, ambient, world
};

// Inner genre (the phrase recipe) of an "other" genre; 17 has no guitar role.
constexpr std::array<std::uint8_t, 17> kInnerFamily = {
    1, 1, 15, 1, 1,  // rock, indie, punk, britpop, alternative
    0, 0, 0,         // pop, pop-ballad, disco-pop
    2, 2, 1,         // blues, slow-blues, blues-rock
    4, 4, 4,         // jazz, jazz-two-feel, jazz-ballad
    3, 16, 5,        // funk, metal, country
};

base::Unexpected<GuitarError> bounded(const char* text) {
  return base::unexpected(GuitarError::bounded_preparation(text));
}

}  // namespace

// Copies the song's clock, meter and length into a new score. The admission is only a placeholder,
// which build_catalog_guitar_score replaces once the notes exist.
CatalogGuitarScore empty_guitar_score(const sequencer::Song& song, std::uint32_t policy,
                                      float ceiling_tempo, std::uint8_t loop_flag) {
  CatalogGuitarScore score;
  score.admission = placeholder_strum_admission(policy, ceiling_tempo, loop_flag);
  score.meter_points = song.meter_points;
  score.song_length = song.length_ticks;
  score.guitar_schema = kGuitarSchemaPlain;
  score.policy_revision = policy;
  score.song_tempo = song.tempo_bpm;
  score.numerator = song.time_signature.numerator;
  score.denominator = song.time_signature.denominator;
  score.ticks_per_quarter = song.ticks_per_quarter;
  return score;
}

// Sizes equal to a limit pass. The collection counts are tested first, so the loops below never
// walk more than kMaxGuitarSongCollection chords or sections.
base::Result<void, GuitarError> check_guitar_input_bounds(const sequencer::Song& song) {
  if (song.chords.size() > kMaxGuitarSongCollection ||
      song.sections.size() > kMaxGuitarSongCollection ||
      song.playback_instructions.size() > kMaxGuitarSongCollection ||
      song.meter_points.size() > kMaxGuitarMeterPoints) {
    return bounded("song input collection capacity");
  }
  for (const sequencer::SongChord& chord : song.chords) {
    if (chord.id.size() > kMaxGuitarIdentityBytes || chord.symbol.size() > kMaxGuitarIdentityBytes) {
      return bounded("source identity/chord text");
    }
  }
  for (const sequencer::SongSection& section : song.sections) {
    if (section.id.size() > kMaxGuitarIdentityBytes) return bounded("source identity/chord text");
  }
  return {};
}

// Fills the two halves independently; a manifest may carry both recipes. inner_genre keeps its
// default when there is no phrase recipe, and callers look at builtin first.
GuitarGenre guitar_genre_of(const StyleManifest& manifest) {
  GuitarGenre genre;
  genre.builtin = manifest.catalog_recipe;
  if (manifest.phrase_recipe.has_value()) {
    genre.inner_genre = static_cast<std::uint8_t>(*manifest.phrase_recipe);
  }
  return genre;
}

// The catalog recipe decides when present, and the phrase recipe is only a fallback. For example,
// inner genre 2 gives family 15, while 17 or more is a style error.
base::Result<std::uint8_t, GuitarError> guitar_family_of(const StyleManifest& manifest) {
  const GuitarGenre genre = guitar_genre_of(manifest);
  if (genre.builtin.has_value()) {
    return kBuiltinFamily[static_cast<std::size_t>(*genre.builtin)];
  }
  if (genre.inner_genre < kInnerFamily.size()) return kInnerFamily[genre.inner_genre];
  return base::unexpected(
      GuitarError::style(manifest.style_id.text, "no declared catalog or phrase guitar role"));
}

// Answers true through either of two routes, a style named outright or a family listed further
// down. The family is looked up first, so a style without a guitar role gives an error rather than
// false.
base::Result<bool, GuitarError> guitar_capability_of(const StyleManifest& manifest) {
  const std::uint8_t family = VL_TRY(guitar_family_of(manifest));
  const GuitarGenre genre = guitar_genre_of(manifest);
  if (genre.builtin.has_value()) {
    // These styles share a family with others that must answer false: neo-soul and soul are both
    // family 8, so the family code alone could not separate them.
    switch (*genre.builtin) {
      case BuiltinStyle::IndiePop:
      case BuiltinStyle::Ballad:
      case BuiltinStyle::ContemporaryRnB:
      case BuiltinStyle::NeoSoul:
      case BuiltinStyle::Folk:
      case BuiltinStyle::LatinPop:
      case BuiltinStyle::Orchestral:
      case BuiltinStyle::Cinematic:
      case BuiltinStyle::Ambient: return true;
      default: break;
    }
  } else if (genre.inner_genre == static_cast<std::uint8_t>(PhraseRecipe::PopBallad)) {
    return true;
  }
  // Reached by bossa-nova (7), synth-pop, trance and synthwave (9), downtempo (13), trap (20),
  // bluegrass (21) and classical (24). kInnerFamily holds none of these codes, so a phrase recipe
  // other than PopBallad ends in false.
  switch (family) {
    case 7:
    case 9:
    case 13:
    case 20:
    case 21:
    case 24: return true;
    default: return false;
  }
}

// Code 1 halves and code 2 doubles; any other code leaves the time unchanged.
float alt_time_factor(std::uint8_t pulse_code) {
  switch (pulse_code) {
    case 1: return 0.5f;
    case 2: return 2.0f;
    default: return 1.0f;
  }
}

// Takes the lower of the catalog limit and the style's own maximum. With a style maximum of 200,
// pulse code 2 gives 320 / 2 = 160, and code 1 gives 200 because its limit is 640.
float catalog_tempo_ceiling(const StyleManifest& manifest, std::uint8_t pulse_code) {
  const float ceiling = kMaxCatalogTempo / alt_time_factor(pulse_code);
  const float maximum = manifest.tempo.maximum_bpm;
  // A NaN maximum means the style sets no upper limit of its own.
  if (std::isnan(maximum)) return ceiling;
  return std::min(ceiling, maximum);
}

// A clock failure is wrapped first as a song model error and then as a GuitarError, so callers
// handle a single error type.
base::Result<sequencer::MeterClock, GuitarError> guitar_song_meter_clock(
    const sequencer::Song& song) {
  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!clock.has_value()) {
    return base::unexpected(
        GuitarError::song(sequencer::SongError::model(clock.error().display()).display()));
  }
  return std::move(clock).value();
}

// Three cases by groove_kind: the style's feel, no feel for kinds beyond kGuitarGrooveFromStyle,
// or an explicit feel with the caller's swing ratio.
rhythm::GrooveFeel guitar_groove_feel(const GuitarPlannerOptions& options,
                                      const StyleManifest& manifest) {
  if (options.groove_kind == kGuitarGrooveFromStyle) {
    rhythm::GrooveFeel feel = manifest.engine.groove_feel;
    // Asking for the style's groove never yields None; a style without a feel counts as Straight.
    if (feel.code == rhythm::GrooveFeelCode::None) feel.code = rhythm::GrooveFeelCode::Straight;
    return feel;
  }
  if (options.groove_kind > kGuitarGrooveFromStyle) return rhythm::GrooveFeel::none();
  // The two tests above leave only kinds below kGuitarGrooveFromStyle for this cast.
  return rhythm::GrooveFeel{static_cast<rhythm::GrooveFeelCode>(options.groove_kind),
                            options.swing_ratio};
}

// Runs the size limits before full validation, and both before anything is derived from the song
// or manifest. The first failure is returned and later checks do not run.
base::Result<CatalogScoreSetup, GuitarError> prepare_catalog_score_setup(
    const sequencer::Song& song, const StyleManifest& manifest, const GuitarPlannerOptions& options,
    AltTimeMode alt_time, std::uint32_t chart_pulse_revision, std::uint8_t clock_kind) {
  VL_TRY(check_guitar_input_bounds(song));
  if (auto valid = sequencer::validate_song(song); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  if (auto valid = validate_style_manifest(manifest); !valid.has_value()) {
    return base::unexpected(GuitarError::song(valid.error().display()));
  }
  GuitarPlannerOptions validated = VL_TRY(validate_guitar_options(options));
  const std::uint8_t family = VL_TRY(guitar_family_of(manifest));

  const auto pulse_code = static_cast<std::uint8_t>(alt_time);
  // The setup owns a clone of the manifest and the validated options. The guitar family is stored
  // as pattern_code, the number that later selects string orders and gate percentages.
  CatalogScoreSetup setup{
      .context =
          VoicingContext{
              .style_manifest = clone_style_manifest(manifest),
              .source_identity = std::nullopt,
              .options = std::move(validated),
              .chart_pulse_revision = chart_pulse_revision,
              .clock_kind = clock_kind,
              .pulse_code = pulse_code,
              .pattern_code = family,
          },
      .tempo_ceiling = catalog_tempo_ceiling(manifest, pulse_code),
  };
  // Both ends are allowed. Writing the test as a negated range also rejects a NaN tempo, since
  // every comparison with NaN is false.
  if (!(song.tempo_bpm >= manifest.tempo.minimum_bpm && song.tempo_bpm <= setup.tempo_ceiling)) {
    return base::unexpected(GuitarError::song(
        "native catalog planning tempo is outside the declared style/ALT ceiling; practice "
        "generation must use its explicit reference-clock policy"));
  }
  return setup;
}

// Builds the score up to, but not including, its notes: one voicing context, the spans, the lane's
// controls and the rest ranges. The context goes in at index 0, where apply_notes_and_touch reads
// its timing.
base::Result<CatalogGuitarScore, GuitarError> open_catalog_guitar_score(
    const sequencer::Song& song, const CatalogScoreSetup& setup, const GuitarControlLane* lane,
    std::vector<HarmonicSpan> harmonic_spans) {
  CatalogGuitarScore score = empty_guitar_score(song, kCatalogPlanningPolicy, setup.tempo_ceiling,
                                                setup.context.options.loop_flag);
  if (lane != nullptr) score.controls = lane->controls;
  score.voicing_contexts.push_back(setup.context);
  score.harmonic_spans = std::move(harmonic_spans);
  // A clock other than the plain metric one decides the schema even when a lane is present; the
  // lane matters only with the plain clock.
  if (setup.context.clock_kind != kPlainMetricClock) {
    score.guitar_schema = kGuitarSchemaChartPulse;
  } else if (lane != nullptr) {
    score.guitar_schema = kGuitarSchemaInstructions;
  }

  // Each no-chord entry becomes a rest range. The end saturates, so a huge length cannot wrap
  // round to a tick before the start.
  for (const sequencer::SongChord& chord : song.chords) {
    if (!is_no_chord(chord)) continue;
    score.rest_control_ranges.push_back(RestControlRange{
        .start_tick = chord.start_tick,
        .end_tick = saturating_add(chord.start_tick, chord.length_ticks),
        .kind = kRestNoChord,
    });
  }
  auto instructions =
      sequencer::validate_playback_instructions(song.playback_instructions, song.length_ticks);
  if (!instructions.has_value()) {
    return base::unexpected(GuitarError::song(instructions.error().display()));
  }
  for (const sequencer::PlaybackInstruction& instruction : instructions.value()) {
    // Only silences addressed to the comping part become rests. They are appended after all the
    // no-chord ranges, so the list as a whole is not sorted by tick.
    if (instruction.part == sequencer::kPartComping && instruction.kind == kControlSilence) {
      score.rest_control_ranges.push_back(RestControlRange{
          .start_tick = instruction.start_tick,
          .end_tick = instruction.end_tick,
          .kind = kRestSilence,
      });
    }
  }
  return score;
}

// Gives each sounding chord the tick of its first stroke, or its own start when it has none.
// No-chord entries take no list: with chords C, no-chord, G there must be exactly two stroke
// lists, and two anchors come back.
std::vector<std::uint64_t> catalog_anchor_ticks(
    const sequencer::Song& song, std::span<const std::vector<AuthoredRole>> chord_strokes) {
  std::vector<std::uint64_t> anchors;
  std::size_t next = 0;
  for (const sequencer::SongChord& chord : song.chords) {
    if (is_no_chord(chord)) continue;
    if (next >= chord_strokes.size()) base::panic("one stroke list per sounding chord");
    const std::vector<AuthoredRole>& strokes = chord_strokes[next++];
    anchors.push_back(strokes.empty() ? chord.start_tick : strokes.front().tick);
  }
  // Catches surplus lists; the check inside the loop catches missing ones.
  if (next != chord_strokes.size()) base::panic("one stroke list per sounding chord");
  return anchors;
}

// Tries the narrow result limit first and repeats with the wide one only after a PhysicalWitness
// error. Success and every other error are returned from the first search.
base::Result<std::vector<HarmonicSpan>, GuitarError> search_guitar_material(
    const sequencer::Song& song, const GuitarPlannerOptions& options,
    std::span<const std::uint64_t> anchors, float tempo_ceiling) {
  auto narrow = search_shared_guitar_material(song, options, fret::kSharedMaterialResults, anchors,
                                              tempo_ceiling);
  if (narrow.has_value() || !narrow.error().is<GuitarError::PhysicalWitness>()) return narrow;
  return search_shared_guitar_material(song, options, fret::kWideSharedMaterialResults, anchors,
                                       tempo_ceiling);
}

// Puts the song's source chord ids back in place of those used over the lane.
void restore_lane_identities(CatalogGuitarScore& score, const GuitarControlLane& lane) {
  for (HarmonicSpan& span : score.harmonic_spans) {
    span.chord_id = lane_source_chord_id(lane.identity_map, span.chord_id);
  }
  for (OptionalOmission& omission : score.admission.optional_omissions) {
    omission.chord_id = lane_source_chord_id(lane.identity_map, omission.chord_id);
  }
  for (GuitarNote& note : score.notes) {
    if (note.span_index >= score.harmonic_spans.size()) {
      base::panic("a guitar note names a harmonic span of its score");
    }
    // Notes copy the id from their span, so the span loop has to run before this one.
    note.chord_id = score.harmonic_spans[note.span_index].chord_id;
  }
}

// A null lane means planning from the song alone. With a lane, its controls reshape the strokes,
// its bounds shorten releases, and chord ids are mapped back at the end.
base::Result<CatalogGuitarScore, GuitarError> build_catalog_guitar_score(
    const sequencer::Song& song, const StyleManifest& manifest, const GuitarPlannerOptions& options,
    AltTimeMode alt_time, const GuitarControlLane* lane, std::uint32_t chart_pulse_revision,
    std::uint8_t clock_kind) {
  const CatalogScoreSetup setup = VL_TRY(prepare_catalog_score_setup(
      song, manifest, options, alt_time, chart_pulse_revision, clock_kind));

  const std::vector<std::vector<AuthoredRole>> planned =
      VL_TRY(plan_catalog_strokes(song, setup.context, lane));
  // The copy keeps planned intact, because the release bounds below need the strokes as they were
  // before the controls changed them.
  std::vector<std::vector<AuthoredRole>> roles = planned;
  if (lane != nullptr) {
    std::size_t next = 0;
    for (const sequencer::SongChord& chord : song.chords) {
      if (is_no_chord(chord)) continue;
      // next advances only on sounding chords, so planned[next] and roles[next] belong to this
      // chord even after a no-chord entry.
      roles[next] = lane_roles_of_chord(chord, planned[next], lane->controls);
      ++next;
    }
  }
  // Anchors come from the strokes left after the controls, so the search follows what will be
  // played rather than the first plan.
  const std::vector<std::uint64_t> anchors = catalog_anchor_ticks(song, roles);
  std::vector<HarmonicSpan> spans =
      VL_TRY(search_guitar_material(song, setup.context.options, anchors, setup.tempo_ceiling));

  CatalogGuitarScore score = VL_TRY(open_catalog_guitar_score(song, setup, lane, std::move(spans)));
  // Admission pairs roles and spans by position, so a count mismatch stops here before strokes
  // could be matched to the wrong chord.
  if (score.harmonic_spans.size() != roles.size()) {
    base::panic("one harmonic span per sounding chord");
  }
  CatalogStrokeAdmission admitted = VL_TRY(admit_catalog_strokes(score, roles));
  // Must be stored before restore_lane_identities, which also rewrites the chord ids of these
  // omissions.
  score.admission.optional_omissions = std::move(admitted.omissions);

  if (lane != nullptr) {
    // Over a lane a string also releases by the next stroke the figures
    // planned for its chord, even where a control took that stroke away.
    std::vector<std::vector<std::uint64_t>> release_bounds;
    for (const std::vector<AuthoredRole>& chord_strokes : planned) {
      std::vector<std::uint64_t>& bounds = release_bounds.emplace_back();
      for (const AuthoredRole& stroke : chord_strokes) bounds.push_back(stroke.tick);
    }
    VL_TRY(apply_notes_and_touch(score, admitted.strokes, &release_bounds));
    restore_lane_identities(score, *lane);
  } else {
    VL_TRY(apply_notes_and_touch(score, admitted.strokes, nullptr));
  }

  // Runs on the completed score, after the ids are restored, and replaces the placeholder
  // admission. The result is then verified against the same score before it is returned.
  score.admission = VL_TRY(compute_strum_admission(score));
  VL_TRY(verify_strum_admission(score));
  return score;
}

}  // namespace velloran::arranger
