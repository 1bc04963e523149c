/*
 * Checks build_rhythm_controls, which lays bass and drum playback instructions over captured
 * notes, and the two tick lookups search_tick_spans and next_boundary_or. Each build test takes a
 * four-bar song and its ordinary parts from the fixture, alters what it needs, then reads either
 * the error text or the resulting controls. In a result, a control flagged as required came from
 * an instruction, and its origin is an index into the captured part passed in. A bar is 3840
 * ticks, so the fixture's song ends at tick 15360. Expected origins and the edited array positions
 * depend on the order in which the fixture lists its notes.
 */
#include "arranger-core/accompaniment/rhythm_controls/rhythm_controls.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/rhythm_controls/rhythm_fixture.hpp"

namespace velloran::arranger {
namespace {

using sequencer::kPartBass;
using sequencer::kPartComping;
using sequencer::kPartDrums;
using testing::instruction;
using testing::kBar;

// Keeps the order the controls already have and returns copies, so the result stays usable on its
// own. The bass tests need it because struck notes share one list with the ordinary notes.
std::vector<RhythmControl<BassEvent>> required_of(const RhythmControls& controls) {
  std::vector<RhythmControl<BassEvent>> required;
  std::ranges::copy_if(controls.bass, std::back_inserter(required),
                       [](const auto& c) { return c.required; });
  return required;
}

TEST(BuildRhythmControls, WithoutInstructionsKeepsTheCapturedParts) {
  // Not even the captured-event check runs: a silent snare passes.
  auto drums = testing::ordinary_drums();
  // The same edit is refused as an invalid captured drum event in the table below, where a drum
  // instruction is present.
  drums[2].velocity = 0;
  // The instruction list is deliberately not empty: its one entry addresses comping, which leaves
  // both bass and drums without an instruction.
  const auto song = testing::rhythm_song({instruction(0, kBar, 4, kPartComping)});
  const auto controls =
      build_rhythm_controls(song, testing::ordinary_bass(), drums, testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  // Must stop the test on a mismatch, since the loop below indexes the result by positions of the
  // input.
  ASSERT_EQ(controls->drums.size(), drums.size());
  for (std::size_t i = 0; i < drums.size(); ++i) {
    // Compares the whole control: the untouched event, its own index as origin, and not required.
    EXPECT_EQ(controls->drums[i], (RhythmControl<DrumEvent>{drums[i], i, false}));
  }
  EXPECT_EQ(controls->bass.size(), testing::ordinary_bass().size());
  EXPECT_FALSE(controls->bass_solution.has_value());
  EXPECT_FALSE(controls->drum_plan.has_value());
}

TEST(BuildRhythmControls, RefusesControlsItCannotPerform) {
  struct Case {
    std::string name;
    std::vector<sequencer::PlaybackInstruction> instructions;
    // Receives mutable references to the settings and both parts, so a case can spoil one input
    // and leave the others as the fixture made them.
    std::function<void(RhythmSettings&, std::vector<BassEvent>&, std::vector<DrumEvent>&)> change;
    std::string error;
    // Defaults to an empty function, so a case that needs no song edit can leave the field out.
    // The loop tests it before calling, because calling an empty std::function throws.
    std::function<void(sequencer::Song&)> song_change = {};
  };
  const auto none = [](RhythmSettings&, std::vector<BassEvent>&, std::vector<DrumEvent>&) {};
  // Shared by four cases: ceilings of 320.5, 119 against a song at 120 BPM, and NaN, plus 33 ms of
  // preparation. NaN needs its own case because it compares false with every bound, so a check
  // written only as "too low or too high" would let it pass.
  const std::string limits =
      "rhythm control source: control admission needs the actual tempo ceiling and at most32ms "
      "preparation";
  // Instructions are start, end, kind, part, with the end exclusive: a continuation from 961 after
  // a strike ending at 960 is disconnected, while one from 960 is joined. Bass accepts kind 0 only
  // after a strike, and drums refuse kinds 0, 1 and 5. Several cases spoil one part while
  // instructing the other, which pins that both captured parts are validated once either has an
  // instruction.
  const std::vector<Case> cases = {
      {"a hold continuation a tick after its strike",
       {instruction(0, 960, 1, kPartBass), instruction(961, 1920, 0, kPartBass)}, none,
       "Bass control at tick 961: hold continuation is disconnected from its preceding strike"},
      {"a hold continuation without a strike", {instruction(960, 1920, 0, kPartBass)}, none,
       "Bass control at tick 960: hold continuation has no performed preceding strike"},
      {"a strike over a chord with only a fifth",
       {instruction(2 * kBar, 2 * kBar + 960, 4, kPartBass)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, std::vector<DrumEvent>&) {
         // Bar 3 has just this one bass note, so changing its role leaves the chord with no root
         // to copy.
         bass[3].role = BassRole::Fifth;
       },
       "Bass control at tick 7680: the active harmony has no captured root/slash-bass attack"},
      {"a strike outside every chord", {instruction(kBar + 100, kBar + 200, 4, kPartBass)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, std::vector<DrumEvent>&) {
         // Both bass notes of bar 2 are renamed, so no captured note carries that bar's chord at
         // tick 3940.
         bass[1].chord = "elsewhere";
         bass[2].chord = "elsewhere";
       },
       "Bass control at tick 3940: the active harmony has no captured root/slash-bass attack"},
      {"a drum hold", {instruction(0, 960, 1, kPartDrums)}, none,
       "Drums control at tick 0: a drum hold needs an explicit sustained/roll articulation; it "
       "cannot invent repeated strokes"},
      {"a drum strike in a bar without an entry", {instruction(kBar, kBar + 960, 4, kPartDrums)},
       [](RhythmSettings&, std::vector<BassEvent>&, std::vector<DrumEvent>& drums) {
         // Marks the three hits of bar 2 as fill. The kick and hi-hat are still on the downbeat,
         // but fill hits do not count as an entry to strike.
         for (auto& d : drums) d.fill = d.start >= kBar && d.start < 2 * kBar;
       },
       "Drums control at tick 3840: the active source bar has no captured coherent drum entry"},
      {"a tempo ceiling above 320", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings& s, auto&, auto&) { s.tempo_ceiling = 320.5f; }, limits},
      {"a tempo ceiling below the song tempo", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings& s, auto&, auto&) { s.tempo_ceiling = 119.0f; }, limits},
      {"33 ms of preparation", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings& s, auto&, auto&) { s.preparation_ms = 33; }, limits},
      {"an invalid captured drum event", {instruction(0, 960, 4, kPartDrums)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) { drums[2].velocity = 0; },
       "rhythm control source: invalid captured drum event"},
      {"an invalid captured bass event", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) { bass[4].duration = kBar + 1; },
       "rhythm control source: invalid captured bass event"},
      {"a polyphonic ordinary bass", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) { bass[1].duration = 2000; },
       "rhythm control source: captured ordinary bass is not monophonic"},
      // The song is checked first, so its error hides the bad ceiling.
      {"an invalid song", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings& s, auto&, auto&) { s.tempo_ceiling = 400.0f; },
       "rhythm control source: invalid song model: tempo 10 must be finite and in 20..=320 BPM",
       [](sequencer::Song& song) { song.tempo_bpm = 10.0f; }},
      {"a tempo ceiling that is not a number", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings& s, auto&, auto&) { s.tempo_ceiling = std::nanf(""); }, limits},
      {"hand limits out of range", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings& s, auto&, auto&) { s.bass_hand->hand_width = 5; },
       "invalid fretboard policy: hand width 1..=4, attack 1..=1000 ms, repeat 1..=2 attack "
       "periods, crossing 0..=250 ms, shift 1..=1000 ms/fret, leap 1..=24 semitones required"},
      {"a strike between two chords", {instruction(kBar + 3000, kBar + 3100, 4, kPartBass)}, none,
       "Bass control at tick 6840: an instruction strike needs concrete captured harmony",
       [](sequencer::Song& song) { song.chords[1].length_ticks = 2000; }},
      {"a captured bass note of velocity 128", {instruction(0, 960, 4, kPartDrums)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) { bass[0].velocity = 128; },
       "rhythm control source: invalid captured bass event"},
      {"a captured bass note of pitch 128", {instruction(0, 960, 4, kPartDrums)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) { bass[2].pitch = 128; },
       "rhythm control source: invalid captured bass event"},
      {"an empty captured bass note", {instruction(0, 960, 4, kPartDrums)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) { bass[3].duration = 0; },
       "rhythm control source: invalid captured bass event"},
      {"an empty captured drum hit", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) { drums[4].duration = 0; },
       "rhythm control source: invalid captured drum event"},
      {"a captured drum hit of velocity 128", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) { drums[5].velocity = 128; },
       "rhythm control source: invalid captured drum event"},
      {"a captured drum hit ringing past the song", {instruction(0, 960, 4, kPartBass)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) {
         // The last snare starts at 11520 + 960 = 12480, so a full bar of ringing ends at 16320,
         // past the song's end at 15360.
         drums[11].duration = kBar;
       },
       "rhythm control source: invalid captured drum event"},
      {"a drum hold continuation", {instruction(960, 1920, 0, kPartDrums)}, none,
       "Drums control at tick 960: a drum hold needs an explicit sustained/roll articulation; it "
       "cannot invent repeated strokes"},
      {"a drum strike of kind 5 after a silence",
       {instruction(0, 960, 2, kPartDrums), instruction(1920, 2880, 5, kPartDrums)}, none,
       "Drums control at tick 1920: a drum hold needs an explicit sustained/roll articulation; it "
       "cannot invent repeated strokes"},
      {"more captured bass notes than controls can hold", {instruction(0, 960, 4, kPartDrums)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) {
         // The copy is needed: vector::assign must not be given a reference to an element of the
         // same vector.
         const BassEvent root = bass[0];
         bass.assign(kMaxRhythmControls + 1, root);
       },
       "rhythm control exceeds its bounded event/work admission"},
      {"struck copies beyond the control bound", {instruction(kBar, kBar + 960, 4, kPartDrums)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) {
         // Unlike the bass case, the captured hits fill the bound exactly and do not exceed it by
         // themselves. The added snares all sit at tick 4800, so bar 2 keeps its downbeat entry to
         // strike.
         const DrumEvent snare = drums[5];
         drums.resize(kMaxRhythmControls, snare);
       },
       "rhythm control exceeds its bounded event/work admission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is rebuilt for each case, so one case's edits cannot reach the next.
    RhythmSettings settings = testing::band_settings();
    auto bass = testing::ordinary_bass();
    auto drums = testing::ordinary_drums();
    c.change(settings, bass, drums);
    sequencer::Song song = testing::rhythm_song(c.instructions);
    // Runs after the song is built, so it can break a model that started valid. Cutting the second
    // chord to 2000 ticks, for example, ends it at 5840 and leaves the strike at 6840 without
    // harmony.
    if (c.song_change) c.song_change(song);
    const auto controls = build_rhythm_controls(song, bass, drums, settings);
    // A case that unexpectedly succeeds ends the whole test here, because error() may not be read
    // on a result that holds a value. Later cases then do not run.
    ASSERT_FALSE(controls.has_value());
    EXPECT_EQ(controls.error().display(), c.error);
  }
}

TEST(BuildRhythmControls, StrikesCopyThePreferredAttackOfTheChord) {
  // Bar 2 holds a root at its downbeat and an octave after it; with the
  // octave moved first, the root is still the one struck.
  auto bass = testing::ordinary_bass();
  // Swaps only the start ticks: the octave (pitch 45) moves to 3840 and the root (pitch 33) to
  // 5760. Picking the first note of the chord would now give 45.
  std::swap(bass[1].start, bass[2].start);
  // Puts the part back in ascending start order after the swap.
  std::ranges::sort(bass, {}, &BassEvent::start);
  const auto song = testing::rhythm_song({instruction(kBar + 2880, kBar + 3840, 4, kPartBass)});
  const auto controls =
      build_rhythm_controls(song, bass, testing::ordinary_drums(), testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  const auto required = required_of(*controls);
  ASSERT_EQ(required.size(), 1u);
  EXPECT_EQ(required[0].event.pitch, 33);
  EXPECT_EQ(required[0].event.start, kBar + 2880);
  EXPECT_EQ(required[0].event.duration, 960u);
  EXPECT_TRUE(required[0].event.required);
  // The ordinary notes inside the instruction's span give way.
  EXPECT_TRUE(std::ranges::none_of(controls->bass, [](const auto& c) {
    return !c.required && c.event.start >= kBar + 2880 && c.event.start < 2 * kBar;
  }));
}

TEST(BuildRhythmControls, AHeldStrikeSustainsThroughItsContinuation) {
  // The continuation starts exactly where the strike ends, and the kind 2 instruction from 3000
  // closes the hold.
  const auto song = testing::rhythm_song(
      {instruction(0, 960, 1, kPartBass), instruction(960, 3000, 0, kPartBass),
       instruction(3000, 3840, 2, kPartBass)});
  const auto controls = build_rhythm_controls(song, testing::ordinary_bass(),
                                              testing::ordinary_drums(), testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  const auto required = required_of(*controls);
  // Three instructions give one note: the continuation lengthens the strike and adds no attack,
  // and kind 2 adds no note.
  ASSERT_EQ(required.size(), 1u);
  EXPECT_EQ(required[0].event.start, 0u);
  // Runs to the end of the continuation, not to the strike's own end at 960 or the captured root's
  // length.
  EXPECT_EQ(required[0].event.duration, 3000u);
  EXPECT_EQ(required[0].event.role, BassRole::Sustain);
  EXPECT_EQ(required[0].event.articulation, BassArticulation::Sustain);
  EXPECT_EQ(required[0].origin, 0u);
}

TEST(BuildRhythmControls, ADrumStrikePlaysTheBarsWholeEntry) {
  // Bar 3 opens with a kick and a hi-hat together: both are struck.
  const auto song =
      testing::rhythm_song({instruction(2 * kBar + 1920, 2 * kBar + 2400, 4, kPartDrums)});
  const auto controls = build_rhythm_controls(song, testing::ordinary_bass(),
                                              testing::ordinary_drums(), testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  std::vector<RhythmControl<DrumEvent>> required;
  std::ranges::copy_if(controls->drums, std::back_inserter(required),
                       [](const auto& c) { return c.required; });
  // The bar's snare, captured on beat 2, is not part of the entry and is not copied.
  ASSERT_EQ(required.size(), 2u);
  EXPECT_EQ(required[0].event.voice, drum_voice::kKick);
  EXPECT_EQ(required[1].event.voice, drum_voice::kClosedHiHat);
  EXPECT_EQ(required[0].event.start, 2 * kBar + 1920);
  // The hit does not stretch to fill the instruction, which spans 480 ticks.
  EXPECT_EQ(required[0].event.duration, 120u);
  // Each bar adds kick, hi-hat and snare in that order, so bar 3 starts at index 2 * 3 = 6.
  EXPECT_EQ(required[0].origin, 6u);
  EXPECT_EQ(required[1].origin, 7u);
  // Present once a drum instruction exists, in contrast to the first test, where it stays empty.
  ASSERT_TRUE(controls->drum_plan.has_value());
  EXPECT_TRUE(controls->omitted_drums.empty());
}

TEST(RhythmControlHelpers, FindSpansAndBoundaries) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> spans = {{10, 20}, {20, 30}, {40, 50}};
  // Spans are half-open: tick 20 ends the first span and starts the second, so the second is
  // found.
  EXPECT_EQ(search_tick_spans(spans, 20), (std::pair<std::uint64_t, std::uint64_t>{20, 30}));
  EXPECT_EQ(search_tick_spans(spans, 19), (std::pair<std::uint64_t, std::uint64_t>{10, 20}));
  // Ticks in a gap, before the first span or at the last span's end find nothing.
  EXPECT_FALSE(search_tick_spans(spans, 35).has_value());
  EXPECT_FALSE(search_tick_spans(spans, 9).has_value());
  EXPECT_FALSE(search_tick_spans(spans, 50).has_value());

  const std::vector<std::uint64_t> ticks = {10, 20, 30};
  // The boundary must lie strictly after the tick, so asking at 10 skips 10 and gives 20.
  EXPECT_EQ(next_boundary_or(ticks, 10, 100), 20u);
  EXPECT_EQ(next_boundary_or(ticks, 5, 100), 10u);
  // The last argument is also a cap: the next boundary is 20, but the limit of 18 comes first.
  EXPECT_EQ(next_boundary_or(ticks, 15, 18), 18u);
  // With no later boundary, the limit itself is returned.
  EXPECT_EQ(next_boundary_or(ticks, 30, 100), 100u);
}

}  // namespace
}  // namespace velloran::arranger
