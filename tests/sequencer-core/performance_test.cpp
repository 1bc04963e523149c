/*
 * Builds small songs and step lists, runs them through the sequencer's validation and expansion,
 * and compares the results with exact values and error texts. Most tests start from the
 * two-section song of verse_chorus() and change only the fields they examine, so the tick numbers
 * below can be worked out from it. A sequence names sections by id; expansion copies the matching
 * stretch of the song once per repeat and lays the copies end to end on a new timeline. The tests
 * share no mutable state and can run in any order.
 */
#include "sequencer-core/model/performance.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printers.hpp"

namespace velloran::sequencer {
namespace {

using E = SequenceError;

// The id is copied rather than moved because the label is built from it in the next initializer,
// and initializers run in order. Weight is fixed at 1.0 and energy defaults to 10, so a test that
// cares about energy must pass its own value.
SongSection section(std::string id, std::uint64_t start, std::uint64_t end,
                    std::uint8_t energy = 10) {
  return SongSection{.id = id, .label = "label " + id, .start_tick = start, .end_tick = end,
                     .weight = 1.0f, .energy = energy};
}

// Takes a length where section() takes an end tick: chord("chord-2", "Am7", 1920, 3840) covers
// 1920..5760, not 1920..3840.
SongChord chord(std::string id, std::string symbol, std::uint64_t start, std::uint64_t length) {
  return SongChord{.id = std::move(id), .symbol = std::move(symbol), .source = "user",
                   .start_tick = start, .length_ticks = length};
}

// Plays the section once unless told otherwise. Nothing is checked here, so tests can build steps
// with blank ids or a repeat of 0.
SequenceStep step(std::string id, std::string section, std::uint16_t repeat = 1) {
  return SequenceStep{.id = std::move(id), .section = std::move(section), .repeat = repeat};
}

// Verse 0..3840 and chorus 3840..7680 in 4/4; one chord crosses the boundary.
Song verse_chorus() {
  // A 4/4 bar is 4 * 960 = 3840 ticks, so each section is exactly one bar. The chord over the
  // boundary is chord-2, at 1920..5760. The energies 6 and 12 differ so that a section copied from
  // the wrong source shows up in the expansion tests.
  return Song{
      .schema_version = 2,
      .title = "Verse and chorus",
      .tempo_bpm = 100.0f,
      .time_signature = {4, 4},
      .ticks_per_quarter = 960,
      .length_ticks = 7680,
      .sections = {section("verse", 0, 3840, 6), section("chorus", 3840, 7680, 12)},
      .chords = {chord("chord-1", "C", 0, 1920), chord("chord-2", "Am7", 1920, 3840),
                 chord("chord-3", "G", 5760, 1920)},
  };
}

// The member function and the free formatter must give the same text, so every case is compared
// through both. Offending ids stand between backticks, which keeps a trailing blank or an empty id
// visible in the message.
TEST(SequenceError, DisplayTexts) {
  struct Case {
    SequenceError error;
    const char* display;
  };
  const Case cases[] = {
      {{E::SongInvalid{"invalid song model: x"}}, "song cannot be sequenced: invalid song model: x"},
      {{E::UnsupportedSchema{2, 1}},
       "performance sequence schema 2 is unsupported; this build supports 1"},
      {{E::TooManySteps{129, 128}}, "performance sequence has 129 steps; the maximum is 128"},
      {{E::TooManyParts{513, 512}}, "performance sequence expands to 513 parts; the maximum is 512"},
      {{E::InvalidId{"sequence step", "s1 "}},
       "sequence step id `s1 ` must be trimmed, non-empty, and at most 256 characters"},
      {{E::InvalidId{"section reference", ""}},
       "section reference id `` must be trimmed, non-empty, and at most 256 characters"},
      {{E::DuplicateStep{"s1"}}, "duplicate sequence step id `s1`"},
      {{E::UnknownSection{"bridge"}}, "sequence references unknown section id `bridge`"},
      {{E::InvalidRepeat{"s1", 33, 32}}, "sequence step `s1` repeat count 33 must be in 1..=32"},
      {{E::EmptyPerformance{}}, "the expanded performance is empty"},
      {{E::TimelineOverflow{}}, "the expanded performance timeline overflowed"},
      {{E::PerformanceTooLong{268435456, 268435455}},
       "compiled performance length 268435456 ticks exceeds the maximum 268435455"},
      {{E::CompiledInvalid{"y"}}, "compiled performance is invalid: y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt_sequence_error(c.error), c.display);
  }
}

TEST(DefaultSequence, SortsByStartEndThenId) {
  Song song = verse_chorus();
  // Listed out of order so that each sort key decides once: z comes before a because it ends at
  // 100 instead of 200, a before ab by id since their spans are equal, and b last because it
  // starts at 100.
  song.sections = {section("b", 100, 200), section("ab", 0, 200), section("a", 0, 200),
                   section("z", 0, 100)};
  const PerformanceSequence sequence = default_sequence(song);
  // Default step ids are the section id behind the prefix "linear:", with a repeat of 1.
  const std::vector<SequenceStep> expected{
      step("linear:z", "z"), step("linear:a", "a"), step("linear:ab", "ab"), step("linear:b", "b")};
  EXPECT_EQ(sequence.steps, expected);
  EXPECT_EQ(sequence.schema_version, 1u);
  EXPECT_TRUE(sequence_is_linear(sequence, song));

  // A sequence without steps is replaced by the default one, while a sequence with steps comes
  // back unchanged, even when it leaves sections out as this one does.
  EXPECT_EQ(sequence_or_default(PerformanceSequence{}, song), sequence);
  const PerformanceSequence own{{step("x", "b", 2)}, 1};
  EXPECT_EQ(sequence_or_default(own, song), own);
}

// Linear means that the steps name the sections in timeline order, once each. Step ids play no
// part in the comparison.
TEST(SequenceIsLinear, ComparesSectionsAndRepeatsButNotStepIds) {
  const Song song = verse_chorus();
  struct Case {
    const char* name;
    std::vector<SequenceStep> steps;
    bool linear;
  };
  // No steps counts as linear because an empty sequence stands for the default order. In the last
  // case the first two steps match the song, so only comparing the number of steps as well reveals
  // the extra chorus.
  const Case cases[] = {
      {"no steps", {}, true},
      {"written order under other ids", {step("a", "verse"), step("b", "chorus")}, true},
      {"reordered", {step("a", "chorus"), step("b", "verse")}, false},
      {"repeated", {step("a", "verse", 2), step("b", "chorus")}, false},
      {"missing a section", {step("a", "verse")}, false},
      {"one more", {step("a", "verse"), step("b", "chorus"), step("c", "chorus")}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sequence_is_linear(PerformanceSequence{c.steps, 1}, song), c.linear) << c.name;
  }
}

TEST(ValidateSequence, Refusals) {
  const std::string long_id(256, 'x');
  std::string long_unicode;
  // Each character takes two bytes in UTF-8, giving 256 characters in 512 bytes. The limit counts
  // characters, so a check on the byte size would wrongly refuse this id.
  for (int i = 0; i < 256; ++i) long_unicode += "\u00e9";
  struct Case {
    const char* name;
    std::vector<SequenceStep> steps;
    std::string error;  // empty: valid
  };
  // Several cases hold two faults to pin down which is reported first: a malformed step id before
  // a malformed reference, a duplicate id before an unknown section (the third step is both), and
  // an unknown section before a bad repeat (bridge with repeat 0). The ideographic space shows
  // that trimming covers Unicode blanks, not just ASCII ones.
  const std::vector<Case> cases{
      {"256 characters", {step(long_id, "verse")}, ""},
      {"256 two-byte characters", {step(long_unicode, "verse")}, ""},
      {"257 characters", {step(long_id + "y", "verse")},
       "sequence step id `" + long_id + "y` must be trimmed, non-empty, and at most 256 characters"},
      {"trailing blank", {step("s1 ", "verse")},
       "sequence step id `s1 ` must be trimmed, non-empty, and at most 256 characters"},
      {"empty step id", {step("", "verse")},
       "sequence step id `` must be trimmed, non-empty, and at most 256 characters"},
      {"leading ideographic space in the reference", {step("s1", "\u3000verse")},
       "section reference id `\u3000verse` must be trimmed, non-empty, and at most 256 "
       "characters"},
      {"step id judged before the reference", {step(" s1", " verse")},
       "sequence step id ` s1` must be trimmed, non-empty, and at most 256 characters"},
      {"duplicate step", {step("s1", "verse"), step("s2", "chorus"), step("s1", "bridge")},
       "duplicate sequence step id `s1`"},
      {"unknown section", {step("s1", "verse"), step("s2", "bridge", 0)},
       "sequence references unknown section id `bridge`"},
      {"repeat 0", {step("s1", "verse", 0)}, "sequence step `s1` repeat count 0 must be in 1..=32"},
      {"repeat 33", {step("s1", "verse", 33)},
       "sequence step `s1` repeat count 33 must be in 1..=32"},
      {"repeat 32", {step("s1", "verse", 32)}, ""},
  };
  const Song song = verse_chorus();
  for (const auto& c : cases) {
    auto result = validate_sequence(PerformanceSequence{c.steps, 1}, song);
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is read only
      // if there is no value.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
    } else {
      // This has to be an ASSERT: it leaves the test when a value came back, so the next line
      // never asks a successful result for its error.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().display(), c.error) << c.name;
    }
  }
}

TEST(ValidateSequence, SongSchemaAndStepLimits) {
  Song bad = verse_chorus();
  // Just below the lower limit of 20. The song is checked even though the sequence is empty, and
  // its own error text is embedded in the sequence error.
  bad.tempo_bpm = 19.99f;
  EXPECT_EQ(validate_sequence(PerformanceSequence{}, bad).error().display(),
            "song cannot be sequenced: invalid song model: tempo 19.99 must be finite and in "
            "20..=320 BPM");

  const Song song = verse_chorus();
  // The schema version is judged even when there are no steps to interpret.
  EXPECT_EQ(validate_sequence(PerformanceSequence{{}, 2}, song).error().display(),
            "performance sequence schema 2 is unsupported; this build supports 1");
  EXPECT_TRUE(validate_sequence(PerformanceSequence{{}, 1}, song).has_value());

  // One verse per step makes 128 parts and 491520 ticks, well inside the part and length limits,
  // so only the step count is at its edge.
  PerformanceSequence many{{}, 1};
  for (int i = 0; i < 128; ++i) many.steps.push_back(step(fmt::format("s{}", i), "verse"));
  EXPECT_TRUE(validate_sequence(many, song).has_value());
  // The step count is judged before any step.
  many.steps.push_back(step("", "nowhere", 0));
  EXPECT_EQ(validate_sequence(many, song).error().display(),
            "performance sequence has 129 steps; the maximum is 128");
}

TEST(ValidateSequence, PartAndLengthLimits) {
  Song song = verse_chorus();
  // A section of one tick keeps the total length tiny, so the part limit is reached long before
  // the length limit. The section need not cover the whole song.
  song.sections = {section("tick", 0, 1)};
  PerformanceSequence parts{{}, 1};
  // 16 steps with 32 repeats give exactly 512 parts, the maximum; the single repeat added
  // afterwards makes 513. The limit therefore counts repeats, not steps.
  for (int i = 0; i < 16; ++i) parts.steps.push_back(step(fmt::format("s{}", i), "tick", 32));
  EXPECT_TRUE(validate_sequence(parts, song).has_value());
  parts.steps.push_back(step("one more", "tick"));
  EXPECT_EQ(validate_sequence(parts, song).error().display(),
            "performance sequence expands to 513 parts; the maximum is 512");

  Song longest = verse_chorus();
  longest.length_ticks = 268435455;
  // The halves are uneven by one tick: half has 134217728 ticks and rest has 134217727. Playing
  // half twice gives 268435456, one over the maximum, while rest plus half gives exactly
  // 268435455, which is still allowed.
  longest.sections = {section("half", 0, 134217728), section("rest", 134217728, 268435455)};
  const PerformanceSequence twice{{step("s1", "half", 2)}, 1};
  EXPECT_EQ(validate_sequence(twice, longest).error().display(),
            "compiled performance length 268435456 ticks exceeds the maximum 268435455");
  const PerformanceSequence all{{step("s1", "rest"), step("s2", "half")}, 1};
  EXPECT_TRUE(validate_sequence(all, longest).has_value());
}

TEST(ExpandPerformance, LinearSequenceGivesTheSongItself) {
  Song song = verse_chorus();
  // The chorus now stands first in the vector although it starts later. The parts must follow the
  // start ticks, yet the returned song must keep this vector order, since a linear performance
  // hands back the song untouched.
  std::swap(song.sections[0], song.sections[1]);
  auto performance = expand_performance(song, PerformanceSequence{});
  ASSERT_TRUE(performance.has_value()) << performance.error().display();
  EXPECT_TRUE(performance.value().linear);
  EXPECT_EQ(performance.value().song, song);
  // The fields are step id, section id, source start and end, performed start and end, and the
  // repeat index counted from 0. In a linear performance both ranges are equal.
  const std::vector<PerformedPart> expected{
      {"linear:verse", "verse", 0, 3840, 0, 3840, 0},
      {"linear:chorus", "chorus", 3840, 7680, 3840, 7680, 0},
  };
  EXPECT_EQ(performance.value().parts, expected);

  // The written order under own step ids is linear too and keeps those ids.
  auto own = expand_performance(
      song, PerformanceSequence{{step("intro", "verse"), step("end", "chorus")}, 1});
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own.value().linear);
  EXPECT_EQ(own.value().parts[0].step_id, "intro");
  EXPECT_EQ(own.value().parts[1].step_id, "end");
}

// Follows one expansion in full. The verse fills 0..3840 and 3840..7680 and the chorus moves to
// 7680..11520, so a chorus tick t lands on t - 3840 + 7680.
TEST(ExpandPerformance, VerseTwiceThenChorus) {
  const Song song = verse_chorus();
  const PerformanceSequence sequence{{step("s1", "verse", 2), step("s2", "chorus")}, 1};
  auto performance = expand_performance(song, sequence);
  ASSERT_TRUE(performance.has_value()) << performance.error().display();
  const Performance& p = performance.value();
  EXPECT_FALSE(p.linear);
  EXPECT_EQ(p.song.length_ticks, 11520u);
  EXPECT_EQ(p.song.schema_version, 2u);
  EXPECT_EQ(p.song.title, "Verse and chorus");
  EXPECT_EQ(p.song.tempo_bpm, 100.0f);
  // The seams at 3840 and 7680 both fall on barlines of the unchanged 4/4 meter, so no meter
  // points are needed and the schema stays at 2.
  EXPECT_TRUE(p.song.meter_points.empty());
  EXPECT_TRUE(validate_song(p.song).has_value());

  // New ids join the step id and the repeat number, here counted from 1, which keeps copies of the
  // same section apart. Label, weight and energy come from the source section.
  const std::vector<SongSection> sections{
      {"performance-section:s1:1", "label verse", 0, 3840, 1.0f, 6},
      {"performance-section:s1:2", "label verse", 3840, 7680, 1.0f, 6},
      {"performance-section:s2:1", "label chorus", 7680, 11520, 1.0f, 12},
  };
  EXPECT_EQ(p.song.sections, sections);

  // A chord is cut to the section being played and then shifted. chord-2 at 1920..5760 leaves
  // 1920..3840 in the verse; its remainder 3840..5760 starts the chorus at 7680. chord-3 moves
  // from 5760 to 5760 - 3840 + 7680 = 9600.
  const std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> chords{
      {"performance-chord:s1:1:chord-1", {0, 1920}},
      {"performance-chord:s1:1:chord-2", {1920, 1920}},  // cut at the verse end
      {"performance-chord:s1:2:chord-1", {3840, 1920}},
      {"performance-chord:s1:2:chord-2", {5760, 1920}},
      {"performance-chord:s2:1:chord-2", {7680, 1920}},  // its chorus half
      {"performance-chord:s2:1:chord-3", {9600, 1920}},
  };
  // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(p.song.chords.size(), chords.size());
  for (std::size_t i = 0; i < chords.size(); ++i) {
    EXPECT_EQ(p.song.chords[i].id, chords[i].first);
    EXPECT_EQ(p.song.chords[i].start_tick, chords[i].second.first) << chords[i].first;
    EXPECT_EQ(p.song.chords[i].length_ticks, chords[i].second.second) << chords[i].first;
  }
  EXPECT_EQ(p.song.chords[1].symbol, "Am7");

  const std::vector<PerformedPart> parts{
      {"s1", "verse", 0, 3840, 0, 3840, 0},
      {"s1", "verse", 0, 3840, 3840, 7680, 1},
      {"s2", "chorus", 3840, 7680, 7680, 11520, 0},
  };
  EXPECT_EQ(p.parts, parts);
}

// Playing the chorus first moves its 3/4 meter to tick 0, where it becomes the song's time
// signature. The verse then needs a meter point at 3840 to return to 4/4.
TEST(ExpandPerformance, CarriesMeterPointsAndInstructions) {
  Song song = verse_chorus();
  song.schema_version = 3;
  // The chorus changes to 3/4; the drums strike across the section boundary.
  song.meter_points = {MeterPoint{.start_tick = 3840, .meter = {3, 4}}};
  song.playback_instructions = {{3000, 4200, 4, kPartDrums}};
  const PerformanceSequence sequence{{step("c", "chorus"), step("v", "verse")}, 1};
  auto performance = expand_performance(song, sequence);
  ASSERT_TRUE(performance.has_value()) << performance.error().display();
  const Song& s = performance.value().song;
  EXPECT_EQ(s.schema_version, 3u);
  EXPECT_EQ(s.time_signature, (TimeSignature{3, 4}));
  EXPECT_EQ(s.meter_points, (std::vector<MeterPoint>{MeterPoint{.start_tick = 3840, .meter = {4, 4}}}));
  // The source span 3000..4200 is split at 3840. The chorus holds 3840..4200, which becomes 0..360
  // with kind 4 turned into 2; the verse holds 3000..3840, shifted by 3840 to 6840..7680 with its
  // kind unchanged.
  const std::vector<PlaybackInstruction> expected{
      {0, 360, 2, kPartDrums},      // lost its strike with its beginning
      {6840, 7680, 4, kPartDrums},  // the verse part keeps its beginning
  };
  EXPECT_EQ(s.playback_instructions, expected);
  EXPECT_TRUE(validate_song(s).has_value());
}

TEST(ExpandPerformance, MeterPointsOnlyWherePhaseOrMeterChange) {
  Song song = verse_chorus();
  // a is half a 4/4 bar, and b runs from the middle of that bar for 5760 ticks. Playing b
  // therefore needs a bar position of 1920, and it ends on a barline.
  song.sections = {section("a", 0, 1920), section("b", 1920, 7680)};
  struct Case {
    const char* name;
    std::vector<SequenceStep> steps;
    std::vector<MeterPoint> points;
  };
  // A point is expected only where the position that the running bars have reached differs from
  // the position the next section had in the song. In the last case the second b begins at 1920 +
  // 5760 = 7680, a barline, but needs position 1920, so the point carries that phase.
  const Case cases[] = {
      // b starts half a bar in; a then lands on a barline.
      {"starting inside a bar", {step("1", "b"), step("2", "a")},
       {MeterPoint{.phase_ticks = 1920, .meter = {4, 4}}}},
      // Every seam falls where the written bars would continue.
      {"seamless order", {step("1", "a"), step("2", "b"), step("3", "a")}, {}},
      // Repeating the half-bar a restarts the bar in its middle.
      {"half bar repeated", {step("1", "a", 2)},
       {MeterPoint{.start_tick = 1920, .meter = {4, 4}}}},
      // The second b restarts half a bar in at a barline of the performance.
      {"phase jump", {step("1", "a"), step("2", "b", 2)},
       {MeterPoint{.start_tick = 7680, .phase_ticks = 1920, .meter = {4, 4}}}},
  };
  for (const auto& c : cases) {
    auto performance = expand_performance(song, PerformanceSequence{c.steps, 1});
    ASSERT_TRUE(performance.has_value()) << c.name << ": " << performance.error().display();
    const Song& s = performance.value().song;
    EXPECT_EQ(s.meter_points, c.points) << c.name;
    // The source has schema 2, and the result is raised to 3 only when meter points had to be
    // added.
    EXPECT_EQ(s.schema_version, c.points.empty() ? 2u : 3u) << c.name;
  }
}

TEST(ExpandPerformance, Refusals) {
  const Song song = verse_chorus();
  auto unknown = expand_performance(song, PerformanceSequence{{step("s1", "bridge")}, 1});
  ASSERT_FALSE(unknown.has_value());
  // Expansion reports the sequence error itself, compared here by kind and content rather than by
  // text.
  EXPECT_EQ(unknown.error(), (SequenceError{E::UnknownSection{"bridge"}}));

  // Step and chord ids may combine into the same performed chord id; the
  // compiled song's own check catches it.
  Song colliding = verse_chorus();
  // Step a, repeat 1, chord 1:x and step a:1, repeat 1, chord x both join to a:1:1:x. Both chords
  // lie inside the verse, so both steps perform them. The step ids themselves differ and pass the
  // duplicate check.
  colliding.chords = {chord("1:x", "C", 0, 100), chord("x", "F", 100, 100)};
  auto collision = expand_performance(
      colliding, PerformanceSequence{{step("a", "verse"), step("a:1", "verse")}, 1});
  ASSERT_FALSE(collision.has_value());
  EXPECT_EQ(collision.error().display(),
            "compiled performance is invalid: invalid song model: duplicate chord id "
            "performance-chord:a:1:1:x");
}

}  // namespace
}  // namespace velloran::sequencer
