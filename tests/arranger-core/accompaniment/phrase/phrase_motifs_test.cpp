/*
 * Checks the pass that turns a plain bass or drum line into phrases under a recipe. Each test
 * builds a short song and a list of events, runs answer_bass_phrase or phrase_drum_motifs on that
 * list in place, and inspects what was dropped, revoiced or added. Where motif notes fall depends
 * on the seed through seeded_motif_step, so tests that need a certain position first search for a
 * seed that gives it. Bars count from 0 and last 3840 ticks, with sixteenth steps of 240. The bass
 * tests come first, then the drum tests.
 */
#include "arranger-core/accompaniment/phrase/phrase_motifs.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;
using testing::make_style;

// Velocity is fixed at 100 so that a motif note, which comes out at 82, can be told from a written
// one. The chord id has to name the chord of the song that covers the start: make_song numbers
// them c1, c2 and so on.
BassEvent note(std::uint64_t start, std::uint64_t duration, std::uint8_t pitch,
               BassRole role = BassRole::Root, std::string chord = "c1") {
  BassEvent event;
  event.chord = std::move(chord);
  event.section = "s1";
  event.start = start;
  event.duration = duration;
  event.pitch = pitch;
  event.role = role;
  event.velocity = 100;
  return event;
}

// Shared by the tests that vary only the recipe, and const so that none can affect another. A test
// that needs a different groove builds its own style.
const StyleEngineSettings kEngine = make_style(0).engine;

// The embellishment values set how many motif slots a bar may use. At 0 only odd bars get one,
// which lets a test keep motifs out by staying in bar 0.
GenerationOptions options_with(std::uint64_t seed, std::uint8_t bass_embellishment,
                               std::uint8_t drum_embellishment = 1) {
  GenerationOptions options;
  options.seed = seed;
  options.bass_embellishment = bass_embellishment;
  options.drum_embellishment = drum_embellishment;
  return options;
}

// Keeps the list order, so comparing the result also checks that the events are still sorted by
// time.
std::vector<std::uint64_t> starts(const std::vector<BassEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e.start);
  return out;
}

// The first seed from 1 on whose motif steps satisfy `accept`.
template <class Accept>
std::uint64_t find_seed(Accept accept) {
  // The search is bounded so that a change to the step tables ends in a reported failure instead
  // of an endless loop. The failure is not fatal: the caller carries on with seed 0.
  for (std::uint64_t seed = 1; seed < 100000; ++seed) {
    if (accept(seed)) return seed;
  }
  ADD_FAILURE() << "no seed found";
  return 0;
}

// Slot 0 draws from the first half of the bar and slot 1 from the second, and neither table holds
// a beat (4, 8 or 12). An answering bar either repeats the step or plays it two sixteenths later,
// capped at 15: 10 becomes 12, and 14 becomes 15.
TEST(PhraseMotifs, MotifStepsComeFromTheirSlotTables) {
  const std::set<int> early = {2, 3, 5, 6, 7};
  const std::set<int> late = {9, 10, 11, 13, 14};
  bool moved = false;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const int first = seeded_motif_step(seed, 3, 0, false);
    const int second = seeded_motif_step(seed, 3, 1, false);
    EXPECT_TRUE(early.count(first)) << seed;
    EXPECT_TRUE(late.count(second)) << seed;
    const int answered = seeded_motif_step(seed, 3, 1, true);
    EXPECT_TRUE(answered == second || answered == std::min(second + 2, 15)) << seed;
    moved = moved || answered != second;
    // The same arguments must give the same step, since other tests predict motif positions by
    // calling this function themselves.
    EXPECT_EQ(seeded_motif_step(seed, 3, 0, true), seeded_motif_step(seed, 3, 0, true));
  }
  // Without this check the test would also pass if answers never differed from the plain step.
  EXPECT_TRUE(moved);
}

TEST(PhraseMotifs, WithoutRecipeNothingChanges) {
  const sequencer::Song song = make_song({"C", "G"});
  const StyleManifest style = make_style(0);
  std::vector<BassEvent> bass = {note(0, 900, 36), note(480, 400, 43),
                                 note(3840, 900, 43, BassRole::Root, "c2")};
  const auto bass_before = bass;
  // The events are edited in place and the return value only tells whether the pass succeeded, so
  // it is checked before the list is read.
  ASSERT_TRUE(answer_bass_phrase(song, style.engine, style.phrase_recipe, options_with(7, 1), bass)
                  .has_value());
  EXPECT_EQ(bass, bass_before);

  DrumEvent hat;
  hat.chord_id = "c1";
  hat.section_id = "s1";
  hat.start = 240;
  hat.voice = drum_voice::kClosedHiHat;
  std::vector<DrumEvent> drums = {hat};
  phrase_drum_motifs(song, style.engine, style.phrase_recipe, options_with(7, 1, 2), drums);
  EXPECT_EQ(drums, std::vector<DrumEvent>{hat});
}

TEST(PhraseMotifs, MetricThinningKeepsTheRecipeGrid) {
  struct Case {
    PhraseRecipe recipe;
    std::vector<std::uint64_t> kept;
    std::vector<std::uint64_t> durations;
  };
  // One bar of C with notes on the downbeat, the second sixteenth, beats 2
  // to 4 and the last sixteenth; no motif notes in an even bar without
  // embellishment.
  const std::vector<Case> cases = {
      {PhraseRecipe::Britpop, {0, 960, 1920, 2880, 3600}, {864, 864, 864, 648, 216}},
      {PhraseRecipe::PopBallad, {0, 1920}, {1728, 1728}},
      {PhraseRecipe::SlowBlues, {0, 1920}, {1728, 1728}},
  };
  const sequencer::Song song = make_song({"C"});
  for (const Case& c : cases) {
    std::vector<BassEvent> events = {note(0, 200, 36),    note(240, 200, 36),  note(960, 200, 36),
                                     note(1920, 200, 36), note(2880, 200, 36), note(3600, 200, 36)};
    ASSERT_TRUE(
        answer_bass_phrase(song, kEngine, c.recipe, options_with(3, 0), events).has_value());
    EXPECT_EQ(starts(events), c.kept) << int(c.recipe);
    std::vector<std::uint64_t> durations;
    for (const auto& e : events) durations.push_back(e.duration);
    EXPECT_EQ(durations, c.durations) << int(c.recipe);
  }
}

// Only the note at 480 may change. Notes on the beat stay whole, and the approach at 1440 is left
// alone although it is off the beat too. With embellishment 0 and a single bar no motif is added,
// so the count stays at four.
TEST(PhraseMotifs, OffBeatNotesAnswerWithNearChordTones) {
  const sequencer::Song song = make_song({"C"});
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    std::vector<BassEvent> events = {note(0, 400, 36), note(480, 400, 36), note(960, 400, 36),
                                     note(1440, 400, 43, BassRole::Approach)};
    ASSERT_TRUE(answer_bass_phrase(song, kEngine, PhraseRecipe::Rock, options_with(seed, 0), events)
                    .has_value());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], note(0, 400, 36));
    EXPECT_EQ(events[2], note(960, 400, 36));
    // From 36 the tones of C lie at 31, 36 and 40.
    EXPECT_TRUE(events[1].pitch == 31 || events[1].pitch == 36 || events[1].pitch == 40) << seed;
    EXPECT_EQ(events[1].role, BassRole::PassingTone);
    EXPECT_EQ(events[3], note(1440, 400, 43, BassRole::Approach));
  }
}

// Here the off-beat tone is fixed rather than drawn: 36 at tick 480 becomes 48 with the octave
// role, while both notes on the beat keep their pitch.
TEST(PhraseMotifs, DiscoRecipeLiftsLowOffBeatNotesAnOctave) {
  const sequencer::Song song = make_song({"C"});
  std::vector<BassEvent> events = {note(0, 400, 36), note(480, 400, 36), note(960, 400, 36)};
  ASSERT_TRUE(answer_bass_phrase(song, kEngine, PhraseRecipe::DiscoPop, options_with(11, 0), events)
                  .has_value());
  EXPECT_EQ(events[0].pitch, 36);
  EXPECT_EQ(events[1].pitch, 48);
  EXPECT_EQ(events[1].role, BassRole::Octave);
  EXPECT_EQ(events[2].pitch, 36);
}

TEST(PhraseMotifs, MotifSlotsOnBeatNotesAddNothing) {
  // Bar 2 answers its motif steps; pick a seed whose two slots both land on
  // beats there.
  const std::uint64_t seed = find_seed([](std::uint64_t s) {
    const int first = seeded_motif_step(s, 0, 0, true);
    // These beats can only be reached by the answer shift: 2 becomes 4, 6 becomes 8 and 10 becomes
    // 12.
    return (first == 4 || first == 8) && seeded_motif_step(s, 0, 1, true) == 12;
  });
  const sequencer::Song song = make_song({"C", "F", "G", "C"});
  std::vector<BassEvent> events;
  // Only bar 2 holds notes, all under the third chord. The comparison below therefore also
  // requires the bars without bass to stay empty.
  for (std::uint64_t beat = 0; beat < 4; ++beat) {
    events.push_back(note(7680 + 960 * beat, 900, 41, BassRole::Root, "c3"));
  }
  const auto before = events;
  ASSERT_TRUE(answer_bass_phrase(song, kEngine, PhraseRecipe::Rock, options_with(seed, 1), events)
                  .has_value());
  EXPECT_EQ(events, before);
}

TEST(PhraseMotifs, MotifNoteFillsThreeQuartersOfItsRoom) {
  const std::uint64_t seed =
      find_seed([](std::uint64_t s) { return seeded_motif_step(s, 0, 0, false) == 2; });
  // Without embellishment only odd bars get a motif note.
  const sequencer::Song song = make_song({"C"}, {4, 4}, 120.0f, 2);
  std::vector<BassEvent> events = {note(3840, 400, 36),
                                   note(3840 + 1920, 400, 43, BassRole::Fifth)};
  ASSERT_TRUE(answer_bass_phrase(song, kEngine, PhraseRecipe::Rock, options_with(seed, 0), events)
                  .has_value());
  ASSERT_EQ(events.size(), 3u);
  // The motif is inserted in time order, between the two written notes, so index 1 finds it.
  const BassEvent& motif = events[1];
  EXPECT_EQ(motif.start, 3840u + 480u);
  // The motif starts at 480 in its bar and the next note at 1920, which leaves 1440 ticks of room
  // and a length of 1080.
  EXPECT_EQ(motif.duration, 3 * (1920 - 480) / 4);
  EXPECT_EQ(motif.role, BassRole::PassingTone);
  EXPECT_EQ(motif.articulation, BassArticulation::Finger);
  EXPECT_FALSE(motif.required);
  EXPECT_EQ(motif.velocity, 82);
  EXPECT_EQ(motif.chord, "c1");
  EXPECT_TRUE(motif.pitch == 31 || motif.pitch == 36 || motif.pitch == 40);
}

TEST(PhraseMotifs, MotifReplacesANearOffBeatNote) {
  const std::uint64_t seed =
      find_seed([](std::uint64_t s) { return seeded_motif_step(s, 0, 0, false) == 3; });
  const sequencer::Song song = make_song({"C"}, {4, 4}, 120.0f, 2);
  // Sixteenth 3 of the odd bar is tick 3840 + 720; the note 30 ticks later
  // lies within a 64th of it.
  std::vector<BassEvent> events = {note(3840, 400, 36), note(3840 + 750, 300, 43, BassRole::Fifth)};
  ASSERT_TRUE(answer_bass_phrase(song, kEngine, PhraseRecipe::Rock, options_with(seed, 0), events)
                  .has_value());
  // The existing note is taken over instead of a second one being added 30 ticks away. It keeps
  // its own start and length and takes the role and velocity of a motif. The velocity is the
  // telling part, since an off-beat answer is a passing tone as well.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].start, 3840u + 750u);
  EXPECT_EQ(events[1].duration, 300u);
  EXPECT_EQ(events[1].role, BassRole::PassingTone);
  EXPECT_EQ(events[1].velocity, 82);
}

TEST(PhraseMotifs, SameSeedSameLineOtherSeedsDiffer) {
  const sequencer::Song song = make_song({"C", "Am", "F", "G", "C", "Am", "F", "G"});
  std::vector<BassEvent> line;
  for (std::uint64_t bar = 0; bar < 8; ++bar) {
    // One bar per chord, so the bar number gives the chord id directly.
    const std::string chord = fmt::format("c{}", bar + 1);
    line.push_back(note(bar * 3840, 1800, 36, BassRole::Root, chord));
    line.push_back(note(bar * 3840 + 1920, 1800, 43, BassRole::Fifth, chord));
  }
  StyleManifest style = make_style(0);
  style.phrase_recipe = PhraseRecipe::Pop;
  auto run = [&](std::uint64_t seed) {
    // Each run works on a copy because the pass edits its input, and the runs must start from the
    // same line.
    std::vector<BassEvent> events = line;
    // The lambda returns a value, and the fatal ASSERT macros work only in functions returning
    // void.
    EXPECT_TRUE(
        answer_bass_phrase(song, style.engine, style.phrase_recipe, options_with(seed, 1), events)
            .has_value());
    return events;
  };
  EXPECT_EQ(run(42), run(42));
  bool differs = false;
  // Two seeds may happen to produce the same line, so several are tried and one difference is
  // enough.
  for (std::uint64_t seed = 43; seed < 60 && !differs; ++seed) differs = run(seed) != run(42);
  EXPECT_TRUE(differs);
}

// The written approach at 60 is replaced by a pitch one or two semitones from the note that
// follows it. For root 40 the candidates are 38, 39, 41 and 42, and 38 drops out as the farthest
// from 45. The target is the next pitch and not the chord root: the last case aims at 55, a G,
// under an E chord.
TEST(PhraseMotifs, PhraseEndingsApproachTheRootByStep) {
  struct Case {
    std::uint8_t previous;
    std::uint8_t root;
    std::set<int> allowed;
  };
  const std::vector<Case> cases = {
      {45, 40, {42, 41, 39}},  // nearest three to 45
      {33, 28, {29, 30}},      // the register floor leaves only the notes above
      {50, 55, {53, 54}},      // and the ceiling only those below
  };
  const sequencer::Song song = make_song({"C", "E"});
  for (const Case& c : cases) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      std::vector<BassEvent> events = {note(0, 1800, c.previous, BassRole::Fifth),
                                       note(1920, 1800, 60, BassRole::Approach),
                                       note(3840, 1800, c.root, BassRole::Root, "c2")};
      ASSERT_TRUE(
          answer_bass_phrase(song, kEngine, PhraseRecipe::Rock, options_with(seed, 0), events)
              .has_value());
      // Bar 1 is odd and may gain a motif note, but that falls after its downbeat, so index 1 is
      // still the approach.
      EXPECT_TRUE(c.allowed.count(events[1].pitch))
          << int(c.root) << " seed " << seed << " got " << int(events[1].pitch);
    }
  }
}

TEST(PhraseMotifs, JazzRecipesWalkTheWholeLine) {
  const sequencer::Song song = make_song({"Dm7", "G7", "Cmaj7", "Cmaj7"});
  std::vector<BassEvent> line;
  // The written line leaps on purpose, 53 to 36 and 55 to 30, so it meets the limits below only if
  // the pass really reshapes it.
  const std::vector<std::uint8_t> pitches = {38, 41, 45, 48, 43, 47, 50, 53,
                                             36, 40, 43, 47, 48, 52, 55, 30};
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    const std::string chord = fmt::format("c{}", i / 4 + 1);
    const BassRole role =
        i % 4 == 0 ? BassRole::Root : (i % 4 == 3 ? BassRole::Approach : BassRole::Third);
    line.push_back(note(i * 960, 900, pitches[i], role, chord));
  }
  for (PhraseRecipe recipe :
       {PhraseRecipe::Jazz, PhraseRecipe::JazzTwoFeel, PhraseRecipe::JazzBallad}) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      std::vector<BassEvent> events = line;
      ASSERT_TRUE(
          answer_bass_phrase(song, kEngine, recipe, options_with(seed, 1), events).has_value());
      for (std::size_t i = 0; i < events.size(); ++i) {
        const BassEvent& e = events[i];
        EXPECT_TRUE(e.pitched);
        EXPECT_GE(e.pitch, 28);
        EXPECT_LE(e.pitch, 55);
        // The last note has no successor, so neither the leap limit of a fifth nor the approach
        // rule is checked for it.
        if (i + 1 < events.size()) {
          const int step = std::abs(int(events[i + 1].pitch) - int(e.pitch));
          EXPECT_LE(step, 7) << "seed " << seed << " note " << i;
          // An approach must lead into the next note by one or two semitones; a repeated pitch
          // would not count.
          if (e.role == BassRole::Approach) {
            EXPECT_GE(step, 1);
            EXPECT_LE(step, 2);
          }
        }
      }
      // Chord starts keep their written class.
      EXPECT_EQ(events.front().pitch % 12, 2);
    }
  }
}

TEST(PhraseMotifs, JazzWalkSkipsLinesWithRests) {
  const sequencer::Song song = make_song({"C"});
  std::vector<BassEvent> events = {note(0, 900, 36), note(960, 900, 70, BassRole::Approach)};
  // Turns the second note into an unpitched one. A single such note keeps the walk from touching
  // the line at all, including the pitched note before it.
  events[1].pitched = false;
  events[1].pitch = 0;
  const auto before = events;
  ASSERT_TRUE(answer_bass_phrase(song, kEngine, PhraseRecipe::Jazz, options_with(1, 0), events)
                  .has_value());
  EXPECT_EQ(events, before);
}

// The duration of 100 differs from the 120 ticks of an added motif hit. Accent, fill and
// articulation keep their defaults.
DrumEvent hit(std::uint64_t start, std::uint8_t voice, std::uint8_t velocity = 90) {
  DrumEvent event;
  event.chord_id = "c1";
  event.section_id = "s1";
  event.start = start;
  event.duration = 100;
  event.voice = voice;
  event.velocity = velocity;
  return event;
}

// Compares start and voice only, so a hit that changed its voice counts as gone, and extra motif
// hits elsewhere do not disturb the answer.
bool has_hit(const std::vector<DrumEvent>& events, std::uint64_t start, std::uint8_t voice) {
  return std::any_of(events.begin(), events.end(),
                     [&](const DrumEvent& e) { return e.start == start && e.voice == voice; });
}

TEST(PhraseMotifs, DrumThinningByRecipe) {
  struct Case {
    PhraseRecipe recipe;
    DrumEvent hit;
    bool stays;
  };
  // Position, voice and recipe decide together. Slow blues loses the closed hat on the off-beat
  // eighth but keeps an open one there, and the pop ballad keeps its kick at mid-bar, 1920, but
  // not on beat 2. The two-feel ride skips its off-beat eighth in bar 0 and plays it in bar 3.
  // Rock drops nothing here.
  const std::vector<Case> cases = {
      {PhraseRecipe::SlowBlues, hit(480, drum_voice::kClosedHiHat), false},
      {PhraseRecipe::SlowBlues, hit(480, drum_voice::kOpenHiHat), true},
      {PhraseRecipe::SlowBlues, hit(960, drum_voice::kClosedHiHat), true},
      {PhraseRecipe::PopBallad, hit(240, drum_voice::kClosedHiHat), false},
      {PhraseRecipe::PopBallad, hit(480, drum_voice::kOpenHiHat), true},
      {PhraseRecipe::PopBallad, hit(960, drum_voice::kKick), false},
      {PhraseRecipe::PopBallad, hit(1920, drum_voice::kKick), true},
      {PhraseRecipe::JazzBallad, hit(480, drum_voice::kRide), false},
      {PhraseRecipe::JazzTwoFeel, hit(480, drum_voice::kRide), false},
      {PhraseRecipe::JazzTwoFeel, hit(3 * 3840 + 480, drum_voice::kRide), true},
      {PhraseRecipe::Rock, hit(240, drum_voice::kClosedHiHat), true},
  };
  const sequencer::Song song = make_song({"C"}, {4, 4}, 120.0f, 4);
  for (const Case& c : cases) {
    std::vector<DrumEvent> events = {c.hit};
    // Embellishment 0 still allows a motif hit in odd bars, so the list can grow; the check looks
    // for the one hit instead of counting.
    phrase_drum_motifs(song, kEngine, c.recipe, options_with(1, 1, 0), events);
    EXPECT_EQ(has_hit(events, c.hit.start, c.hit.voice), c.stays)
        << int(c.recipe) << " at " << c.hit.start;
  }
}

TEST(PhraseMotifs, DrumRearticulationByRecipe) {
  const sequencer::Song song = make_song({"C"}, {4, 4}, 120.0f, 4);
  std::vector<DrumEvent> events = {hit(960, drum_voice::kSnare)};
  phrase_drum_motifs(song, kEngine, PhraseRecipe::JazzBallad, options_with(1, 1, 0), events);
  EXPECT_EQ(events.front().articulation, drum_articulation::kAlternate);

  // Disco swaps the two hats by position: closed on the beat, open on the eighth between beats.
  events = {hit(0, drum_voice::kOpenHiHat), hit(480, drum_voice::kClosedHiHat)};
  phrase_drum_motifs(song, kEngine, PhraseRecipe::DiscoPop, options_with(1, 1, 0), events);
  EXPECT_EQ(events[0].voice, drum_voice::kClosedHiHat);
  EXPECT_EQ(events[1].voice, drum_voice::kOpenHiHat);

  // The same off-beat hat is placed in bar 0 and in bar 2, and only the later one moves to the
  // ride.
  events = {hit(480, drum_voice::kClosedHiHat), hit(2 * 3840 + 480, drum_voice::kClosedHiHat)};
  phrase_drum_motifs(song, kEngine, PhraseRecipe::Britpop, options_with(1, 1, 0), events);
  EXPECT_EQ(events[0].voice, drum_voice::kClosedHiHat);
  EXPECT_EQ(events[1].voice, drum_voice::kRide);

  std::set<std::uint8_t> metal_voices;
  // Off the beat the seed chooses the voice, so many seeds are run until each of the three has
  // turned up. Indices 0 and 1 remain the written hits because motif hits are appended behind
  // them.
  for (std::uint64_t seed = 1; seed < 40; ++seed) {
    events = {hit(480, drum_voice::kRide), hit(960, drum_voice::kRide)};
    phrase_drum_motifs(song, kEngine, PhraseRecipe::Metal, options_with(seed, 1, 0), events);
    EXPECT_EQ(events[1].voice, drum_voice::kRide);  // on the beat: untouched
    metal_voices.insert(events[0].voice);
  }
  EXPECT_EQ(metal_voices, (std::set<std::uint8_t>{drum_voice::kClosedHiHat, drum_voice::kOpenHiHat,
                                                  drum_voice::kRide}));
}

// Takes everything behind the original hits. This holds only while the pass keeps each input hit
// and appends the new ones, as it does for Rock; with a recipe that thins the groove the offset
// would no longer fit.
std::vector<DrumEvent> motif_hits(const std::vector<DrumEvent>& before,
                                  const std::vector<DrumEvent>& after) {
  return {after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()};
}

TEST(PhraseMotifs, DrumMotifHitsFollowTheEmbellishmentByte) {
  const sequencer::Song song = make_song({"C", "F", "G", "C"}, {4, 4}, 120.0f, 2);
  std::vector<DrumEvent> groove;
  // Eight bars of four beats, two bars to a chord, so eight beats share a chord id. Kicks on each
  // beat at 100 make the motif velocities easy to predict.
  for (std::uint64_t beat = 0; beat < 32; ++beat) {
    DrumEvent kick = hit(beat * 960, drum_voice::kKick, 100);
    kick.chord_id = fmt::format("c{}", beat / 8 + 1);
    groove.push_back(kick);
  }
  for (std::uint8_t embellishment : {0, 1, 2}) {
    std::size_t total = 0;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      std::vector<DrumEvent> events = groove;
      phrase_drum_motifs(song, kEngine, PhraseRecipe::Rock, options_with(seed, 1, embellishment),
                         events);
      std::vector<std::size_t> per_bar(8, 0);
      for (const DrumEvent& motif : motif_hits(groove, events)) {
        EXPECT_NE(motif.start % 960, 0u);
        EXPECT_FALSE(motif.accent);
        EXPECT_FALSE(motif.fill);
        // A motif carries the chord under its own start: one in bar 5, from tick 19200 on, lies in
        // the third pair of bars and belongs to c3.
        EXPECT_EQ(motif.chord_id, fmt::format("c{}", motif.start / 7680 + 1));
        EXPECT_EQ(motif.duration, 120u);
        // A kick motif takes 60 % of the bar's loudest kick, the third slot 40 %.
        if (motif.voice == drum_voice::kKick) {
          EXPECT_TRUE(motif.velocity == 60 || (embellishment == 2 && motif.velocity == 40));
        }
        ++per_bar[motif.start / 3840];
        ++total;
      }
      for (std::size_t bar = 0; bar < 8; ++bar) {
        // Embellishment 0 allows one hit in odd bars and none in even ones; 1 allows two per bar
        // and 2 allows three. These are upper limits, since a slot that lands on a beat adds
        // nothing.
        const std::size_t most = embellishment == 0 ? bar % 2 : embellishment + 1u;
        EXPECT_LE(per_bar[bar], most) << "bar " << bar << " e " << int(embellishment);
      }
    }
    // The checks above would pass with no motif at all, so at least one is required for each
    // setting.
    EXPECT_GT(total, 0u) << int(embellishment);
  }
}

TEST(PhraseMotifs, GrooveOntoABeatAddsNoMotifHit) {
  // In 2/2 the groove works on half notes: the sixteenth step 3 of the bar
  // (three quarters of a beat) moves exactly onto the beat under a triplet
  // feel.
  const std::uint64_t seed =
      find_seed([](std::uint64_t s) { return seeded_motif_step(s, 0, 0, false) == 3; });
  const sequencer::Song song = make_song({"C"}, {2, 2}, 120.0f, 2);
  StyleManifest style = make_style(0);
  style.phrase_recipe = PhraseRecipe::Rock;
  style.engine.groove_feel = rhythm::GrooveFeel::straight();
  std::vector<DrumEvent> events;
  phrase_drum_motifs(song, style.engine, style.phrase_recipe, options_with(seed, 1, 0), events);
  // The straight run is the control: it shows that this seed does place a hit, so the empty result
  // under the triplet feel comes from the groove and not from the seed.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].start, 3840u + 720u);
  // No written hits means no loudest velocity to scale from, and the motif falls to the lowest
  // value, 1.
  EXPECT_EQ(events[0].velocity, 1);

  style.engine.groove_feel = rhythm::GrooveFeel::triplet();
  events.clear();
  phrase_drum_motifs(song, style.engine, style.phrase_recipe, options_with(seed, 1, 0), events);
  // The beat is tested on the position after the groove, not on the written step.
  EXPECT_TRUE(events.empty());
}

TEST(PhraseMotifs, JazzRecipesPlaySnareMotifs) {
  const sequencer::Song song = make_song({"C"}, {4, 4}, 120.0f, 4);
  // Starting from an empty list makes each resulting event a motif hit, so the loop can check all
  // of them without sorting out written ones.
  std::vector<DrumEvent> events;
  phrase_drum_motifs(song, kEngine, PhraseRecipe::JazzBallad, options_with(5, 1, 2), events);
  ASSERT_FALSE(events.empty());
  for (const DrumEvent& motif : events) {
    EXPECT_EQ(motif.voice, drum_voice::kSnare);
    EXPECT_EQ(motif.articulation, drum_articulation::kAlternate);
  }
}

}  // namespace
}  // namespace velloran::arranger
