/*
 * Checks the steps a song and a style go through before accompaniment is generated: the style is
 * captured with its family, tempo and meter are checked against the manifest, and the chords are
 * gated by whether they carry usable harmony. The gate tests take their styles from the capture
 * step, because the outcome depends on whether a style has a catalogue identity. The larger checks
 * are tables of cases in which an empty error text means success. Refusals are compared by their
 * full text, so rewording a message breaks these tests.
 */
#include "arranger-core/accompaniment/style_capture.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

// Looks a manifest up by id. A miss records a test failure but still returns the first manifest,
// since ADD_FAILURE does not stop the test and the function must return a reference; the list must
// therefore not be empty.
const StyleManifest& compatibility_manifest(std::string_view id) {
  for (const auto& manifest : compatibility_style_manifests()) {
    if (manifest.style_id.text == id) return manifest;
  }
  ADD_FAILURE() << "no compatibility manifest " << id;
  return compatibility_style_manifests().front();
}

TEST(CaptureGenerationStyle, CopiesTheStyleAndFindsItsLegacyFamily) {
  // Indexing by the enum value works as long as the built-in manifests are listed in the order of
  // BuiltinStyle.
  const StyleManifest& swing = builtin_style_manifests()[static_cast<std::size_t>(BuiltinStyle::Swing)];
  const CapturedStyle captured = capture_generation_style(swing.style_id.text, swing);
  EXPECT_EQ(captured.style_id, swing.style_id.text);
  ASSERT_TRUE(captured.manifest.has_value());
  EXPECT_EQ(*captured.manifest, swing);
  EXPECT_EQ(captured.engine, swing.engine);
  EXPECT_EQ(captured.timbre, swing.timbre);
  EXPECT_EQ(captured.family, static_cast<std::uint8_t>(legacy_style_family_of(BuiltinStyle::Swing)));

  // Without a catalogue identity the id names the family...
  const StyleManifest& jazz = compatibility_manifest("jazz");
  // Guards the premise of the next check: the id decides the family when there is no catalogue
  // identity.
  ASSERT_FALSE(jazz.catalog_recipe.has_value());
  EXPECT_EQ(capture_generation_style("jazz", jazz).family,
            static_cast<std::uint8_t>(LegacyStyleFamily::Jazz));
  // ...and an id that names none falls back to rock.
  const StyleManifest& britpop = compatibility_manifest("britpop");
  ASSERT_FALSE(britpop.catalog_recipe.has_value());
  EXPECT_EQ(capture_generation_style("britpop", britpop).family,
            static_cast<std::uint8_t>(LegacyStyleFamily::Rock));
}

StyleManifest ranged_manifest() {
  StyleManifest manifest;
  manifest.style_id = {"test-style"};
  manifest.tempo = {60.0f, 100.0f, 200.0f};
  manifest.supported_time_signatures = {{4, 4}, {6, 8}};
  return manifest;
}

TEST(CheckStyleSupport, ChecksTempoFirstThenMeter) {
  struct Case {
    float tempo;
    sequencer::TimeSignature meter;
    std::string text;  // empty: supported
  };
  // 59.96 lies below the limit yet prints as 60.0, so the check must use the unrounded tempo and
  // leave rounding to the message. NaN has to be refused too, and 8/6 shows that numerator and
  // denominator are not interchangeable. The last row breaks both rules and gets the tempo text,
  // which pins the order.
  const std::vector<Case> cases = {
      {60.0f, {4, 4}, ""},
      {200.0f, {6, 8}, ""},
      {300.0f, {4, 4}, "style `test-style` supports 60.0..=200.0 BPM, not 300.0 BPM"},
      {59.96f, {4, 4}, "style `test-style` supports 60.0..=200.0 BPM, not 60.0 BPM"},
      {std::numeric_limits<float>::quiet_NaN(), {4, 4},
       "style `test-style` supports 60.0..=200.0 BPM, not NaN BPM"},
      {120.0f, {3, 4}, "style `test-style` does not support 3/4"},
      {120.0f, {8, 6}, "style `test-style` does not support 8/6"},
      {10.0f, {3, 4}, "style `test-style` supports 60.0..=200.0 BPM, not 10.0 BPM"},
  };
  for (const auto& c : cases) {
    sequencer::Song song;
    song.tempo_bpm = c.tempo;
    song.time_signature = c.meter;
    const auto result = check_style_support(song, ranged_manifest());
    if (c.text.empty()) {
      EXPECT_TRUE(result.has_value()) << c.tempo;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), c.text);
    }
  }
}

sequencer::SongChord chord(std::string id, std::string symbol, sequencer::ChordKind kind) {
  sequencer::SongChord c;
  c.id = std::move(id);
  c.symbol = std::move(symbol);
  c.kind = kind;
  return c;
}

TEST(RequireSupportedHarmony, GatesChartsByTheirHarmony) {
  using sequencer::ChordKind;
  const CapturedStyle catalog = capture_generation_style(
      "swing", builtin_style_manifests()[static_cast<std::size_t>(BuiltinStyle::Swing)]);
  const CapturedStyle legacy = capture_generation_style("jazz", compatibility_manifest("jazz"));
  // The Unknown kind is what makes a chord unsupported; the label then decides whether it counts
  // as a written N.C. or as an unreadable chord.
  const auto nc = [](std::string id, std::string symbol = "N.C.") {
    return chord(std::move(id), std::move(symbol), ChordKind::Unknown);
  };
  const std::string omitted = " was retained in the song but omitted from generation";
  const std::string legacy_silent =
      "This section has no supported harmony; its legacy band part stays silent.";
  const std::string catalog_silent =
      "This section has no supported harmony; bass stays silent while the written drum part "
      "continues.";
  const std::string required = "at least one supported chord is required to generate accompaniment";

  struct Case {
    const char* name;
    std::vector<sequencer::SongChord> chords;
    const CapturedStyle* style;
    bool allow_silence;
    HarmonyGate gate;
    std::string error;
  };
  // The gate holds the indices of the supported chords, the warnings and the silence flag: in the
  // plain chart c2 is dropped, leaving indices 0 and 2 and one warning. N.C. labels alone pass
  // with a catalogue style even when silence is not allowed, while a legacy style refuses them.
  // With silence allowed, an unreadable label such as riff adds a warning for the section, and so
  // does an empty chart. The lower-case n.c. with blanks still counts as N.C., and its warning
  // quotes it as written.
  const std::vector<Case> cases = {
      {"plain chart",
       {chord("c1", "C", ChordKind::Major), nc("c2"), chord("c3", "G7", ChordKind::Dominant7)},
       &legacy, false, {{0, 2}, {"chord c2 (N.C.)" + omitted}, false}, ""},
      {"only N.C. with a catalogue style", {nc("c1"), nc("c2", " n.c. ")}, &catalog, false,
       {{}, {"chord c1 (N.C.)" + omitted, "chord c2 ( n.c. )" + omitted}, false}, ""},
      {"only N.C. with a legacy style", {nc("c1")}, &legacy, false, {}, required},
      {"only N.C., silence allowed, catalogue", {nc("c1")}, &catalog, true,
       {{}, {"chord c1 (N.C.)" + omitted}, true}, ""},
      {"unknown labels, silence allowed, legacy", {nc("c1", "riff")}, &legacy, true,
       {{}, {"chord c1 (riff)" + omitted, legacy_silent}, true}, ""},
      {"unknown labels, silence allowed, catalogue", {nc("c1", "riff"), nc("c2")}, &catalog, true,
       {{}, {"chord c1 (riff)" + omitted, "chord c2 (N.C.)" + omitted, catalog_silent}, true},
       ""},
      {"unknown labels, no silence", {nc("c1", "riff")}, &catalog, false, {}, required},
      {"no chords at all, silence allowed", {}, &catalog, true, {{}, {catalog_silent}, true}, ""},
      {"no chords at all", {}, &catalog, false, {}, required},
      {"a supported chord is never silent", {chord("c1", "Am", ChordKind::Minor)}, &legacy, true,
       {{0}, {}, false}, ""},
  };
  for (const auto& c : cases) {
    sequencer::Song song;
    song.chords = c.chords;
    const auto result = require_supported_harmony(song, *c.style, c.allow_silence);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
      EXPECT_EQ(result.value(), c.gate) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), GenerationError::song_model(c.error)) << c.name;
    }
  }
}

TEST(GenerationErrorStyle, ShowsTheRegistryTextUnprefixed) {
  // Other kinds of error put a prefix such as "invalid generation options" before their text; a
  // registry error must not get one.
  const auto error = GenerationError::style(StyleRegistryError::unknown_style_id({"nope"}));
  EXPECT_EQ(error.display(), "unknown style id `nope`");
}

}  // namespace
}  // namespace velloran::arranger
