/*
 * Checks how planned strokes become timed notes with a velocity. The tests build a small score
 * with score_of, describe strokes with stroke, run apply_notes_and_touch and read the notes back
 * from the score. That call appends to the score's notes and gestures, so a score has to be
 * cleared or rebuilt before it is used again. A gate is worked out for the stroke and then trimmed
 * string by string, by the limit, a re-pluck or a cap. Expected velocities are recomputed from the
 * same seeded draw, so they are compared exactly and not within a tolerance.
 */
#include "arranger-core/strum/planner/catalog/score/notes.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::comping;

// C major x32010 over standard tuning.
HarmonicSpan c_major(std::uint64_t start, std::uint64_t end) {
  HarmonicSpan span;
  span.chord_id = "c1";
  span.section_id = "verse";
  span.start_tick = start;
  span.end_tick = end;
  const std::array<int, 6> frets = {-1, 3, 2, 0, 1, 0};
  const std::array<int, 6> pitches = {-1, 48, 52, 55, 60, 64};
  for (std::size_t s = 0; s < 6; ++s) {
    // A muted string keeps its default state and pitch; without this skip, -1 would be cast to
    // 255.
    if (frets[s] < 0) continue;
    span.frets[s] = frets[s] == 0 ? fret::StringState::open()
                                  : fret::StringState::fretted(static_cast<std::uint8_t>(frets[s]));
    span.pitches[s] = static_cast<std::uint8_t>(pitches[s]);
  }
  return span;
}

// At a ceiling of 62.5 BPM and 960 ticks per quarter one millisecond is one
// tick: step 10, gate floor 50, release lead 10.
CatalogGuitarScore score_of(std::vector<HarmonicSpan> spans, BuiltinStyle style = BuiltinStyle::ModernPop,
                            std::uint8_t playing_mode = kNoPlayingMode) {
  VoicingContext context;
  context.style_manifest = test::builtin(style);
  context.style_manifest.tempo.maximum_bpm = 62.5f;
  context.options.sweep_per_string = 10;
  context.options.minimum_gate = 50;
  // Full intensity makes the velocity scale 0.45 + 0.55 = 1, so tests that leave it alone see
  // unscaled velocities.
  context.options.intensity = 1.0f;
  context.options.playing_mode = playing_mode;
  context.pulse_code = 0;
  // The style passed in must belong to a guitar family, since value() needs a result to return.
  context.pattern_code = guitar_family_of(context.style_manifest).value();
  CatalogGuitarScore score;
  score.voicing_contexts = {context};
  score.harmonic_spans = std::move(spans);
  score.ticks_per_quarter = 960;
  score.song_length = 3840;
  return score;
}

// Builds a stroke on the C shape. Strings are kept in the order given and the up flag does not
// reorder them, so an upstroke has to list its strings from high to low. String 0 is muted in
// c_major and is left out of the strokes in these tests. The limit is the latest tick at which a
// note of the stroke may end, by default the end of the song.
PhysicalStroke stroke(std::uint64_t tick, std::vector<std::uint8_t> strings, bool up = false,
                      std::uint64_t limit = 3840, std::uint64_t span = 0) {
  const std::array<std::uint8_t, 6> frets = {0, 3, 2, 0, 1, 0};
  PhysicalStroke p;
  for (std::uint8_t s : strings) p.struck_strings.push_back({s, frets[s]});
  p.role = AuthoredRole{.tick = tick, .up_flag = static_cast<std::uint8_t>(up)};
  p.span_index = span;
  p.limit = limit;
  return p;
}

// Returns one entry per note in score order, so a test sees the order of the strings as well as
// their times.
std::vector<std::uint64_t> onsets(const CatalogGuitarScore& score) {
  std::vector<std::uint64_t> out;
  for (const GuitarNote& n : score.notes) out.push_back(n.onset_tick);
  return out;
}

std::vector<std::uint64_t> releases(const CatalogGuitarScore& score) {
  std::vector<std::uint64_t> out;
  for (const GuitarNote& n : score.notes) out.push_back(n.release_tick);
  return out;
}

// The delay is the distance from the first struck string times the step, not the position in the
// list: strings 1 and 3 are two apart, so the second sounds at 1000 + 2 x 10 = 1020. Direction
// changes nothing, as the distance is counted either way.
TEST(NotesAndTouch, StringsSoundOneStepApartInStruckOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> strings;
    bool up;
    std::vector<std::uint64_t> onsets;
  };
  const Case cases[] = {
      {"down over strings 1, 2, 3", {1, 2, 3}, false, {1000, 1010, 1020}},
      {"up over strings 3, 2, 1", {3, 2, 1}, true, {1000, 1010, 1020}},
      {"a skipped string still costs its step", {1, 3}, false, {1000, 1020}},
      {"the same, upwards", {3, 1}, true, {1000, 1020}},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    const std::vector<PhysicalStroke> strokes = {stroke(1000, c.strings, c.up)};
    ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value()) << c.name;
    EXPECT_EQ(onsets(score), c.onsets) << c.name;
    std::vector<std::uint8_t> strings;
    for (const GuitarNote& n : score.notes) strings.push_back(n.string_index);
    EXPECT_EQ(strings, c.strings) << c.name;
  }
}

TEST(NotesAndTouch, RecordsCarryTheSpanStrokeAndGesture) {
  CatalogGuitarScore score = score_of({c_major(0, 1920), c_major(1920, 3840)});
  score.harmonic_spans[1].chord_id = "c2";
  score.harmonic_spans[1].section_id.reset();
  score.notes.push_back(GuitarNote{});  // notes already in the score keep their ids
  std::vector<PhysicalStroke> strokes = {stroke(0, {1, 2}), stroke(1920, {5, 4}, true, 3840, 1)};
  strokes[1].role.kind = 1;
  ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
  // One note was already there and two strokes add two each. Numbering goes on from the existing
  // note, so the first new note has id 1, while gestures start at 0 because none existed.
  ASSERT_EQ(score.notes.size(), 5u);
  const GuitarNote& first = score.notes[1];
  EXPECT_EQ(first.note_id, 1u);
  EXPECT_EQ(first.note_index, 1u);
  EXPECT_EQ(first.chord_id, "c1");
  EXPECT_EQ(first.section_id, std::optional<std::string>("verse"));
  EXPECT_EQ(first.string_index, 1);
  EXPECT_EQ(first.fret, 3);
  EXPECT_EQ(first.pitch, 48);
  EXPECT_EQ(first.gesture_index, 0u);
  EXPECT_EQ(first.direction, 0);
  const GuitarNote& last = score.notes[4];
  EXPECT_EQ(last.chord_id, "c2");
  EXPECT_FALSE(last.section_id.has_value());
  EXPECT_EQ(last.span_index, 1u);
  EXPECT_EQ(last.direction, 1);
  EXPECT_EQ(last.gesture_index, 1u);
  EXPECT_EQ(last.pitch, 60);

  ASSERT_EQ(score.gestures.size(), 2u);
  // The first list names the gesture's notes by id. The gesture ends at the onset of its last
  // string, 0 + 10 and 1920 + 10, and not at a release.
  EXPECT_EQ(score.gestures[0], (GuitarGesture{{1, 2}, 0, 0, 0, 10, 0, 0}));
  EXPECT_EQ(score.gestures[1], (GuitarGesture{{3, 4}, 1, 1, 1920, 1930, 1, 1}));
}

TEST(NotesAndTouch, GatesFollowTheNextStrokeTheLimitAndReplucks) {
  // Alone in its span: 85 % of the 3840 ticks to the span end.
  {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    ASSERT_TRUE(apply_notes_and_touch(score, std::vector{stroke(0, {1, 2})}, nullptr).has_value());
    // The gate is one length for the whole stroke, 0.85 x 3840 = 3264, added to each string's own
    // onset. The second string starts 10 ticks later and so ends 10 ticks later.
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{3264, 3274}));
  }
  // The limit cuts; a following stroke shortens the gate to 85 % of 1000,
  // and a string struck again stops one lead before.
  {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    const std::vector<PhysicalStroke> strokes = {stroke(0, {1, 2, 3}, false, 855),
                                                 stroke(1000, {3}, false)};
    ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
    // The first stroke's gate of 850 would end its strings at 850, 860 and 870, and the limit of
    // 855 cuts the last two. String 3 is struck again at 1000, which would allow 990, so the limit
    // decides there. The second stroke gets 0.85 x 2840 = 2414 ticks from 1000.
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{850, 855, 855, 3414}));
  }
  {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    const std::vector<PhysicalStroke> strokes = {stroke(0, {1}), stroke(100, {1}), stroke(200, {2})};
    ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
    // The next stroke shortens a gate even when it strikes another string: the stroke at 100 gets
    // 85 ticks because of the one at 200. The last runs to the span end, 200 + 0.85 x 3640 = 3294.
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{85, 185, 3294}));
  }
}

TEST(NotesAndTouch, ARestrikeMustLeaveTheGateFloorAndTheLead) {
  // Struck again 60 ticks later: gate 51, the lead leaves 50 = the floor.
  CatalogGuitarScore ok = score_of({c_major(0, 3840)});
  ASSERT_TRUE(apply_notes_and_touch(ok, std::vector{stroke(0, {1}), stroke(60, {1})}, nullptr).has_value());
  EXPECT_EQ(ok.notes[0].release_tick, 50u);

  // 59 ticks later the lead leaves 49 even though the gate alone would hold.
  CatalogGuitarScore late = score_of({c_major(0, 3840)});
  // String 2 sounds at 10 and again at 69. The gate of 58 ticks would pass the floor of 50, but
  // stopping one lead early, at 59, leaves 49. The whole call then fails instead of shortening the
  // note.
  auto result = apply_notes_and_touch(late, std::vector{stroke(0, {1, 2}), stroke(69, {2})}, nullptr);
  ASSERT_FALSE(result.has_value());
  // The tick in the message is the onset of the failing string, 10, and not the stroke's tick, 0.
  EXPECT_EQ(result.error().display(),
            "guitar physical witness at tick 10: per-string gate cannot retain the minimum after "
            "actual re-pluck/preparation");
}

TEST(NotesAndTouch, HoldsShotsAndStaccato) {
  // A Hold and two contiguous continuations hold to their end, or the limit.
  {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    // The controls touch end to start, so they form one hold from 0 to 2500. Both strings are
    // released together at that end, without the stagger an ordinary gate would keep.
    score.controls = {comping(0, 1000, kControlHold), comping(1000, 2000, kControlHoldContinuation),
                      comping(2000, 2500, kControlHoldContinuation)};
    ASSERT_TRUE(apply_notes_and_touch(score, std::vector{stroke(0, {1, 2})}, nullptr).has_value());
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{2500, 2500}));
    // Notes and gestures are appended, so the earlier run has to be cleared or its releases would
    // show up in the comparison.
    score.notes.clear();
    score.gestures.clear();
    ASSERT_TRUE(apply_notes_and_touch(score, std::vector{stroke(0, {1, 2}, false, 2200)}, nullptr).has_value());
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{2200, 2200}));
  }
  // A Shot on the plain clock gates 85 % of a quarter, whatever follows.
  {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    // The control covers only the first stroke: 0.85 x 960 = 816 from each onset, although the
    // next stroke is 2000 ticks away. The stroke at 2000 is gated as usual, 2000 + 0.85 x 1840 =
    // 3564.
    score.controls = {comping(0, 100, kControlShot)};
    const std::vector<PhysicalStroke> strokes = {stroke(0, {1, 2}), stroke(2000, {3})};
    ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{816, 826, 3564}));
  }
  // A picked arpeggio rings to its limit; touch mode 3 cuts it to a
  // sixteenth, but never below the gate floor.
  {
    CatalogGuitarScore score = score_of({c_major(0, 3840)}, BuiltinStyle::ModernPop, 1);
    ASSERT_TRUE(apply_notes_and_touch(score, std::vector{stroke(0, {1}, false, 3000)}, nullptr).has_value());
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{3000}));

    score = score_of({c_major(0, 3840)}, BuiltinStyle::ModernPop, 1);
    // A sixteenth is 960 / 4 = 240 ticks, above the floor of 50, so it stands here. With the floor
    // raised to 300 below, the floor wins.
    score.voicing_contexts[0].options.touch_mode = 3;
    ASSERT_TRUE(apply_notes_and_touch(score, std::vector{stroke(0, {1}, false, 3000)}, nullptr).has_value());
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{240}));

    score = score_of({c_major(0, 3840)}, BuiltinStyle::ModernPop, 1);
    score.voicing_contexts[0].options.touch_mode = 3;
    score.voicing_contexts[0].options.minimum_gate = 300;
    ASSERT_TRUE(apply_notes_and_touch(score, std::vector{stroke(0, {1}, false, 3000)}, nullptr).has_value());
    EXPECT_EQ(releases(score), (std::vector<std::uint64_t>{300}));
  }
}

TEST(NotesAndTouch, ReleaseBoundsAndGenreCaps) {
  // With release bounds the next planned stroke of the span counts as well.
  CatalogGuitarScore bounded = score_of({c_major(0, 3840)});
  // The outer vector is indexed by span and the inner one lists planned ticks. For the stroke at 0
  // the next bound is 500, so the gate is 0.85 x 500 = 425, although the score itself has no
  // second stroke.
  const std::vector<std::vector<std::uint64_t>> bounds = {{0, 500, 2000}};
  ASSERT_TRUE(apply_notes_and_touch(bounded, std::vector{stroke(0, {1})}, &bounds).has_value());
  EXPECT_EQ(releases(bounded), (std::vector<std::uint64_t>{425}));

  // Funk in mode 6 caps an unanchored gate at 14 % of a quarter.
  CatalogGuitarScore funk = score_of({c_major(0, 3840)}, BuiltinStyle::Funk, 6);
  ASSERT_TRUE(apply_notes_and_touch(funk, std::vector{stroke(0, {1})}, nullptr).has_value());
  // 14 % of 960 is 134.4, cut down to 134. Without the cap the lone stroke would ring for 3264
  // ticks.
  EXPECT_EQ(funk.notes[0].release_tick, 134u);
  EXPECT_EQ(genre_gate_cap(funk.voicing_contexts[0], AuthoredRole{.anchored = 1}),
            std::optional<std::uint8_t>(24));
  EXPECT_EQ(genre_gate_cap(funk.voicing_contexts[0], AuthoredRole{}), std::optional<std::uint8_t>(14));
  CatalogGuitarScore pop = score_of({c_major(0, 3840)}, BuiltinStyle::ModernPop, 7);
  // An empty result means that no cap applies, which is not the same as a cap of 0. In mode 7 this
  // style caps the upstroke alone, and in mode 4 not even that.
  EXPECT_EQ(genre_gate_cap(pop.voicing_contexts[0], AuthoredRole{}), std::nullopt);
  EXPECT_EQ(genre_gate_cap(pop.voicing_contexts[0], AuthoredRole{.up_flag = 1}),
            std::optional<std::uint8_t>(40));
  CatalogGuitarScore pop4 = score_of({c_major(0, 3840)}, BuiltinStyle::ModernPop, 4);
  EXPECT_EQ(genre_gate_cap(pop4.voicing_contexts[0], AuthoredRole{.up_flag = 1}), std::nullopt);
}

TEST(NotesAndTouch, GatePercentageByPatternCode) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0, 85}, {3, 55}, {5, 85}, {8, 95}, {11, 55}, {14, 40}, {17, 40}, {18, 85}, {19, 55}, {25, 95}, {26, 85}};
  // The code is printed as an int because a uint8_t would be streamed as a character.
  for (auto [code, percent] : cases) EXPECT_EQ(stroke_gate_percentage(code), percent) << int{code};
}

// Repeats the draw used for a note's velocity. It depends on the key, the string and the string's
// own onset, and not on the note's position in the score, so a test can work it out from the
// finished note.
double draw(std::uint64_t key, std::uint8_t string, std::uint64_t onset) {
  return catalog_uniform(key, std::uint64_t{string} ^ onset);
}

TEST(NotesAndTouch, VelocityFromMarksDrawAndIntensity) {
  constexpr std::uint64_t kKey = 0x23ab192b000000ULL;
  for (float intensity : {0.0f, 0.5f, 1.0f}) {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    score.voicing_contexts[0].options.intensity = intensity;
    score.voicing_contexts[0].options.seed = 42;
    std::vector<PhysicalStroke> strokes = {stroke(0, {1, 2, 3}), stroke(1000, {1, 2})};
    // Only the first stroke is anchored, which raises its base from 76 to 96. Its onsets are 0, 10
    // and 20, so an onset below 1000 identifies it in the loop.
    strokes[0].role.anchored = 1;
    ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
    const double scale = 0.45 + 0.55 * static_cast<double>(intensity);
    for (const GuitarNote& note : score.notes) {
      const bool anchored = note.onset_tick < 1000;
      const double index = note.string_index - 1;  // both strokes start on string 1
      // A draw of 0.5 adds nothing, and each further string takes off 1.5. With such a draw,
      // string 2 of the second stroke has 76 - 1.5 = 74.5; at intensity 0.5 the scale is 0.725,
      // giving 54.01 and so 54. Rounding comes once, after scaling, because rounding earlier could
      // shift the result by one.
      const double raw = (anchored ? 96.0 : 76.0) +
                         (draw(42 ^ kKey, note.string_index, note.onset_tick) - 0.5) * 6.0 - 1.5 * index;
      EXPECT_EQ(note.velocity, static_cast<std::uint8_t>(std::round(raw * scale)))
          << intensity << " note " << note.note_id;
    }
  }
}

// These modes use another key and a draw factor of 5 instead of 6. The bases also differ: a stroke
// at the span's start begins at 102, a later upstroke at 69.
TEST(NotesAndTouch, TopModesStartFromTheSpanEntry) {
  constexpr std::uint64_t kKey = 0x23ab1a2b000000ULL;
  CatalogGuitarScore score = score_of({c_major(0, 3840)}, BuiltinStyle::ModernPop, 6);
  score.voicing_contexts[0].options.seed = 7;
  std::vector<PhysicalStroke> strokes = {stroke(0, {1, 2}), stroke(1000, {5, 4}, true)};
  ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
  // At the span's start: 102, -2.2 per string down, -4 below MIDI 49.
  const double first = 102.0 - 4.0 + (draw(7 ^ kKey, 1, 0) - 0.5) * 5.0;
  const double second = 102.0 - 2.2 + (draw(7 ^ kKey, 2, 10) - 0.5) * 5.0;
  // Later, up: 69, -3 per string.
  const double third = 69.0 + (draw(7 ^ kKey, 5, 1000) - 0.5) * 5.0;
  const double fourth = 69.0 - 3.0 + (draw(7 ^ kKey, 4, 1010) - 0.5) * 5.0;
  const std::vector<std::uint8_t> expected = {
      static_cast<std::uint8_t>(std::round(first)), static_cast<std::uint8_t>(std::round(second)),
      static_cast<std::uint8_t>(std::round(third)), static_cast<std::uint8_t>(std::round(fourth))};
  std::vector<std::uint8_t> velocities;
  for (const GuitarNote& n : score.notes) velocities.push_back(n.velocity);
  EXPECT_EQ(velocities, expected);
}

// Each shape takes the raw velocity, already lowered by 1.5 per string, and the position in strike
// order. In mode 2, an unanchored downstroke with draws of 0.5 has raw values 76, 74.5 and 73,
// which become 91, 81.5 and 80; the middle one rounds to 82.
TEST(NotesAndTouch, TouchModesReshapeTheRawVelocity) {
  constexpr std::uint64_t kKey = 0x23ab192b000000ULL;
  struct Case {
    std::uint8_t touch;
    bool up;
    bool anchored;
    double (*shape)(double raw, double index);
  };
  const Case cases[] = {
      {1, true, false, [](double u, double i) { return u * 0.73 - 1.7 * i; }},
      {1, false, false, [](double u, double i) { return u * 0.81 - 1.7 * i; }},
      {2, true, false, [](double u, double) { return u * 0.91; }},
      {2, false, false, [](double u, double i) { return u + (i == 0 ? 15.0 : 7.0); }},
      {2, false, true, [](double u, double) { return u + 15.0; }},
      {3, false, true, [](double u, double) { return u + 7.0; }},
      {3, true, false, [](double u, double) { return u - 6.0; }},
  };
  for (const Case& c : cases) {
    CatalogGuitarScore score = score_of({c_major(0, 3840)});
    score.voicing_contexts[0].options.touch_mode = c.touch;
    std::vector<PhysicalStroke> strokes = {
        stroke(0, c.up ? std::vector<std::uint8_t>{3, 2, 1} : std::vector<std::uint8_t>{1, 2, 3}, c.up)};
    strokes[0].role.anchored = c.anchored;
    ASSERT_TRUE(apply_notes_and_touch(score, strokes, nullptr).has_value());
    for (std::size_t i = 0; i < score.notes.size(); ++i) {
      const GuitarNote& note = score.notes[i];
      // The seed is left at its default and the key enters the draw alone, so the expected values
      // rely on a default seed that leaves the key unchanged. The position i serves as the index
      // because strings are stored in strike order, so an upstroke counts from string 3.
      const double raw = (c.anchored ? 96.0 : 76.0) +
                         (draw(kKey, note.string_index, note.onset_tick) - 0.5) * 6.0 - 1.5 * double(i);
      EXPECT_EQ(note.velocity, static_cast<std::uint8_t>(std::round(c.shape(raw, double(i)))))
          << "touch " << int{c.touch} << " note " << i;
    }
  }
}

}  // namespace
}  // namespace velloran::arranger
