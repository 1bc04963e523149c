/*
 * Records the style used for a generation and decides whether a song suits it. Tempo and meter are
 * checked against the manifest, while the harmony gate works out which chords can be used and
 * whether a section may stay silent. The gate reads the captured style because catalogue styles
 * treat no-chord labels differently.
 */
#include "arranger-core/accompaniment/style_capture.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "base/text.hpp"

namespace velloran::arranger {

namespace {

bool has_catalog_identity(const CapturedStyle& style) {
  return style.manifest && style.manifest->catalog_recipe.has_value();
}

// Accepts " n.c. " as well as "N.C.", provided the chord kind is Unknown. The size test must come
// before std::equal, which would otherwise read past the shorter text.
bool is_no_chord_label(const sequencer::SongChord& chord) {
  const std::string_view text = base::trim_unicode_whitespace(chord.symbol);
  constexpr std::string_view kNoChord = "N.C.";
  return chord.kind == sequencer::ChordKind::Unknown && text.size() == kNoChord.size() &&
         std::equal(text.begin(), text.end(), kNoChord.begin(), [](char a, char b) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

}  // namespace

CapturedStyle capture_generation_style(std::string_view style_id, const StyleManifest& manifest) {
  CapturedStyle captured;
  captured.style_id = std::string(style_id);
  captured.manifest = clone_style_manifest(manifest);
  captured.engine = manifest.engine;
  captured.timbre = manifest.timbre;
  LegacyStyleFamily family = manifest.catalog_recipe
                                 ? legacy_style_family_of(*manifest.catalog_recipe)
                                 : legacy_style_family_from_str(style_id);
  // Without a catalogue recipe, an id that matches no family falls back to Rock. A catalogue style
  // keeps NoFamily if that is what its recipe gives.
  if (!manifest.catalog_recipe && family == LegacyStyleFamily::NoFamily) {
    family = LegacyStyleFamily::Rock;
  }
  captured.family = static_cast<std::uint8_t>(family);
  return captured;
}

base::Result<void, std::string> check_style_support(const sequencer::Song& song,
                                                    const StyleManifest& manifest) {
  const float tempo = song.tempo_bpm;
  const StyleTempo& range = manifest.tempo;
  // Both limits are inclusive: for 80 to 140, a tempo of 140 passes and 140.5 fails. NaN and
  // infinity are rejected by the isfinite test.
  if (!(std::isfinite(tempo) && tempo >= range.minimum_bpm && tempo <= range.maximum_bpm)) {
    return base::unexpected(fmt::format(
        "style `{}` supports {}..={} BPM, not {} BPM", manifest.style_id.text,
        base::format_fixed(range.minimum_bpm, 1), base::format_fixed(range.maximum_bpm, 1),
        base::format_fixed(tempo, 1)));
  }
  const auto& supported = manifest.supported_time_signatures;
  if (std::find(supported.begin(), supported.end(), song.time_signature) == supported.end()) {
    return base::unexpected(fmt::format("style `{}` does not support {}/{}", manifest.style_id.text,
                                        song.time_signature.numerator,
                                        song.time_signature.denominator));
  }
  return {};
}

base::Result<HarmonyGate, GenerationError> require_supported_harmony(const sequencer::Song& song,
                                                                     const CapturedStyle& style,
                                                                     bool allow_silence) {
  HarmonyGate gate;
  for (std::size_t i = 0; i < song.chords.size(); ++i) {
    if (omit_unparsed_chord(gate.warnings, song.chords[i])) gate.supported.push_back(i);
  }
  // This is also true for a song with no chords, so an empty section counts as having no harmony.
  const bool no_quality = std::all_of(song.chords.begin(), song.chords.end(), [](const auto& c) {
    return c.kind == sequencer::ChordKind::Unknown;
  });
  if (allow_silence && no_quality) gate.supported.clear();
  const bool catalog = has_catalog_identity(style);
  // The empty test is needed because all_of is true on an empty list, which would pass as an
  // explicit no-chord chart.
  const bool all_no_chord = !song.chords.empty() && catalog &&
                            std::all_of(song.chords.begin(), song.chords.end(), is_no_chord_label);
  // Fails only if silence is not allowed, the chart is not entirely no-chord under a catalogue
  // style, and no chord is supported.
  if (!(allow_silence || all_no_chord || !gate.supported.empty())) {
    return base::unexpected(GenerationError::song_model(
        "at least one supported chord is required to generate accompaniment"));
  }
  // An all no-chord chart passes the test above without allow_silence, but is marked silent only
  // with it.
  gate.silent = allow_silence && gate.supported.empty();
  // No warning is given when a catalogue chart is written entirely as no-chord, since the silence
  // is then asked for.
  if (gate.silent && !all_no_chord) {
    gate.warnings.push_back(
        catalog ? "This section has no supported harmony; bass stays silent while the written "
                  "drum part continues."
                : "This section has no supported harmony; its legacy band part stays silent.");
  }
  return gate;
}

}  // namespace velloran::arranger
