/*
 * Exercises apply_drum_touch, which edits a drum part in place in two ways: drum_touch_mode
 * reshapes hits by voice, and chord_change_accents strengthens hits around a chord change and
 * softens cymbals ahead of it. Both can act on the same hit, and skip_touch switches both off. The
 * tests build parts with hit and take their chord change from two_bar_song, where it falls at tick
 * 1920.
 */
#include "arranger-core/accompaniment/performance/drum_touch.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

namespace voice = drum_voice;
namespace stroke = drum_articulation;

// The two trailing flags are accent and then fill, so an unaccented fill has to spell out false,
// true.
DrumEvent hit(std::uint8_t v, std::uint64_t start, std::uint8_t velocity,
              std::uint8_t articulation = stroke::kPlain, bool accent = false, bool fill = false) {
  DrumEvent e;
  e.section_id = "s";
  e.voice = v;
  e.start = start;
  e.velocity = velocity;
  e.articulation = articulation;
  e.accent = accent;
  e.fill = fill;
  return e;
}

sequencer::SongChord chord(std::string id, std::uint64_t start, std::uint64_t length,
                           std::uint8_t root, sequencer::ChordKind kind) {
  sequencer::SongChord c;
  c.id = std::move(id);
  // Reads the member, because the parameter id has just been moved from.
  c.symbol = c.id;
  c.start_tick = start;
  c.length_ticks = length;
  c.root = root;
  c.kind = kind;
  return c;
}

// Two 4/4 bars at 960 ticks per quarter; C for two beats, then F.
sequencer::Song two_bar_song() {
  sequencer::Song song;
  song.tempo_bpm = 100.0f;
  // Two bars of four quarters at 960 ticks: 2 * 4 * 960 = 7680.
  song.length_ticks = 7680;
  song.sections = {{"s", "Verse", 0, 7680, 1.0f, 6}};
  // The chords meet exactly at 1920, the third beat of the first bar. The accent tests need that:
  // a gap between the chords or a change on a barline gets no accent.
  song.chords = {chord("c1", 0, 1920, 0, sequencer::ChordKind::Major),
                 chord("c2", 1920, 5760, 5, sequencer::ChordKind::Major)};
  return song;
}

TEST(DrumTouch, ModesShapeEachVoice) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    DrumEvent in;
    DrumEvent out;
  };
  // These helpers take the event by value, so an expected result is an altered copy and the shared
  // inputs below stay as they are.
  auto accented = [](DrumEvent e, std::uint8_t articulation) {
    e.accent = true;
    e.articulation = articulation;
    return e;
  };
  auto with_velocity = [](DrumEvent e, std::uint8_t velocity) {
    e.velocity = velocity;
    return e;
  };
  auto with_articulation = [](DrumEvent e, std::uint8_t articulation) {
    e.articulation = articulation;
    return e;
  };
  const DrumEvent snare = hit(voice::kSnare, 0, 90);
  // The two ghost strokes lie on either side of the range 24 to 44 that mode 1 keeps ghosts in, so
  // 60 comes down to 44 and 10 comes up to 24.
  const DrumEvent ghost = hit(voice::kSnare, 0, 60, stroke::kGhost);
  const DrumEvent quiet_ghost = hit(voice::kSnare, 0, 10, stroke::kGhost);
  const DrumEvent fill_snare = hit(voice::kSnare, 0, 90, stroke::kPlain, false, true);
  const DrumEvent hat = hit(voice::kClosedHiHat, 0, 80);
  const DrumEvent accented_hat = hit(voice::kClosedHiHat, 0, 80, stroke::kPlain, true);
  const DrumEvent kick = hit(voice::kKick, 0, 100);
  const DrumEvent ride = hit(voice::kRide, 0, 70);
  const DrumEvent crash = hit(voice::kCrash, 0, 70);
  const DrumEvent pedal = hit(voice::kHiHatPedal, 0, 70);
  const DrumEvent tom = hit(voice::kLowTom, 0, 70);
  const DrumEvent choke = hit(voice::kCrash, 0, 0, stroke::kChoke);
  // Mode 0 leaves even velocity 0 alone, while the others hold a sounding hit within 1 to 127: in
  // mode 3 the crash goes from 70 to 57, a loss of 13, and from 10 it stops at 1; in mode 2 a kick
  // of 125 stops at 127. Chokes are passed over, otherwise their velocity 0 would be raised to 1.
  // Ghost and fill snares keep out of the snare changes of modes 2 and 3.
  const std::vector<Case> cases = {
      {"mode 0 leaves all alone", 0, hat, hat},
      {"mode 0 even a zero velocity", 0, hit(voice::kKick, 0, 0), hit(voice::kKick, 0, 0)},
      {"light snare", 1, snare, with_velocity(snare, 95)},
      {"light fill snare", 1, fill_snare, fill_snare},
      {"light ghost capped at 44", 1, ghost, with_velocity(ghost, 44)},
      {"light ghost raised to 24", 1, quiet_ghost, with_velocity(quiet_ghost, 24)},
      {"light hat", 1, hat, with_velocity(hat, 72)},
      {"light accented hat", 1, accented_hat, accented_hat},
      {"light open hat", 1, hit(voice::kOpenHiHat, 0, 5), hit(voice::kOpenHiHat, 0, 1)},
      {"light kick", 1, kick, kick},
      {"light zero velocity becomes 1", 1, hit(voice::kKick, 0, 0), hit(voice::kKick, 0, 1)},
      {"driving kick", 2, kick, with_velocity(kick, 105)},
      {"driving kick capped", 2, hit(voice::kKick, 0, 125), hit(voice::kKick, 0, 127)},
      {"driving snare accented", 2, snare, with_velocity(accented(snare, stroke::kAccent), 105)},
      {"driving ghost snare", 2, ghost, ghost},
      {"driving fill snare", 2, fill_snare, fill_snare},
      {"driving hat", 2, hat, with_velocity(hat, 70)},
      {"driving accented hat too", 2, accented_hat, with_velocity(accented_hat, 70)},
      {"driving ride", 2, ride, with_velocity(ride, 60)},
      {"driving crash", 2, crash, crash},
      {"driving pedal", 2, pedal, pedal},
      {"driving tom", 2, tom, tom},
      {"soft kick", 3, kick, with_velocity(kick, 93)},
      {"soft snare side-stick", 3, snare,
       with_velocity(with_articulation(snare, stroke::kSideStick), 74)},
      {"soft ghost snare", 3, ghost, ghost},
      {"soft fill snare", 3, fill_snare, fill_snare},
      {"soft hat", 3, hat, with_velocity(hat, 67)},
      {"soft ride", 3, ride, with_velocity(ride, 57)},
      {"soft crash", 3, crash, with_velocity(crash, 57)},
      {"soft crash floor", 3, hit(voice::kCrash, 0, 10), hit(voice::kCrash, 0, 1)},
      {"soft pedal", 3, pedal, pedal},
      {"soft tom", 9, tom, tom},
      {"chokes untouched", 3, choke, choke},
      {"chokes untouched driving", 2, choke, choke},
  };
  const sequencer::Song song = two_bar_song();
  for (const auto& c : cases) {
    GenerationOptions options;
    options.drum_touch_mode = c.mode;
    // The pass overwrites its input, so each case starts from a new vector.
    std::vector<DrumEvent> events = {c.in};
    apply_drum_touch(song, options, events);
    // Compares whole events, so a change to a field that the case does not mention fails too.
    EXPECT_EQ(events, std::vector<DrumEvent>{c.out}) << c.name;
  }
}

TEST(DrumTouch, SkipTouchChangesNothing) {
  GenerationOptions options;
  options.drum_touch_mode = 3;
  options.chord_change_accents = 1;
  options.skip_touch = true;
  // Both hits lie on the chord change and both features are on, so either one would alter the
  // kick: mode 3 lowers 100 to 93 and an accent raises it.
  std::vector<DrumEvent> events = {hit(voice::kKick, 1920, 100), hit(voice::kSnare, 1920, 90)};
  const auto before = events;
  apply_drum_touch(two_bar_song(), options, events);
  EXPECT_EQ(events, before);
}

TEST(ChordChangeAccents, AccentHitsAtTheChangeAndSoftenCymbalsBeforeIt) {
  // Beat 960, so g = 120 and the window runs from 1920 - 600 to 1920 + 120.
  std::vector<DrumEvent> events = {
      hit(voice::kClosedHiHat, 1319, 80),                      // before the window
      hit(voice::kClosedHiHat, 1320, 80),                      // earliest in the window
      hit(voice::kRide, 1440, 80),                             // earlier ride
      hit(voice::kClosedHiHat, 1440, 80, stroke::kPlain, true),  // accented: kept
      hit(voice::kSnare, 1440, 80),                            // earlier snare: not softened
      hit(voice::kRide, 1800, 80),                             // within g before the change
      hit(voice::kKick, 1920, 100),
      hit(voice::kSnare, 1920, 60, stroke::kGhost),  // ghosts are left alone
      hit(voice::kKick, 1920, 100, stroke::kPlain, false, true),  // fills too
      hit(voice::kLowTom, 1920, 70),
      hit(voice::kCrash, 1920, 0, stroke::kChoke),
      hit(voice::kOpenHiHat, 2040, 125),  // within g after: capped at 127
      hit(voice::kClosedHiHat, 2041, 80),  // past the window
  };
  GenerationOptions options;
  options.chord_change_accents = 1;
  // The window has two zones. Up to 120 ticks either side of the change, kick, snare, ride, low
  // tom and open hi-hat are candidates for an accent; earlier in the window, unaccented closed
  // hi-hats and rides lose 5. Both ends count as inside, so 1320 and 2040 are affected while 1319
  // and 2041 are not.
  apply_drum_touch(two_bar_song(), options, events);

  // Looks hits up by their position in the input, which works because this pass neither sorts nor
  // removes events.
  auto expect_hit = [&](std::size_t i, std::uint8_t velocity, bool accent) {
    EXPECT_EQ(events[i].velocity, velocity) << "hit " << i;
    EXPECT_EQ(events[i].accent, accent) << "hit " << i;
  };
  expect_hit(0, 80, false);
  expect_hit(1, 75, false);
  expect_hit(2, 75, false);
  expect_hit(3, 80, true);
  expect_hit(4, 80, false);
  // At 1800 the ride is exactly 120 ticks early, so it is accented and goes from 80 to 86 instead
  // of being softened to 75 like the one at 1440.
  expect_hit(5, 86, true);
  expect_hit(6, 110, true);
  expect_hit(7, 60, false);
  expect_hit(8, 100, false);
  // The low tom gains the accent flag but keeps its velocity, whereas the kick gains 10 as well.
  expect_hit(9, 70, true);
  expect_hit(10, 0, false);
  expect_hit(11, 127, true);
  expect_hit(12, 80, false);
}

TEST(ChordChangeAccents, BoundariesThatGetNoAccent) {
  using sequencer::ChordKind;
  using SongEdit = std::function<void(sequencer::Song&)>;
  // Each edit takes away one condition for an accent from a song that otherwise gets one at 1920,
  // so a failure points at a single rule.
  const std::vector<std::pair<const char*, SongEdit>> cases = {
      {"same kind, root and bass",
       [](sequencer::Song& s) { s.chords[1] = chord("c2", 1920, 5760, 0, ChordKind::Major); }},
      {"into an unknown chord",
       [](sequencer::Song& s) { s.chords[1].kind = ChordKind::Unknown; }},
      {"out of an unknown chord",
       [](sequencer::Song& s) { s.chords[0].kind = ChordKind::Unknown; }},
      {"change on a barline",
       [](sequencer::Song& s) {
         // Both chords are resized so that they still meet, now at 3840. Moving the start alone
         // would open a gap, and the case would then pass for the wrong reason.
         s.chords[0].length_ticks = 3840;
         s.chords[1].start_tick = 3840;
         s.chords[1].length_ticks = 3840;
       }},
      {"gap between the chords", [](sequencer::Song& s) { s.chords[0].length_ticks = 1900; }},
      {"weightless chord", [](sequencer::Song& s) { s.chords[1].weight = 0.0f; }},
      {"one chord only", [](sequencer::Song& s) { s.chords.pop_back(); }},
      {"no clock", [](sequencer::Song& s) { s.ticks_per_quarter = 0; }},
  };
  for (const auto& [name, edit] : cases) {
    sequencer::Song song = two_bar_song();
    edit(song);
    // The hi-hat at 1440 would show softening, the kick at 1920 an accent at the usual change, and
    // the kick at 3840 an accent on the barline.
    std::vector<DrumEvent> events = {hit(voice::kClosedHiHat, 1440, 80),
                                     hit(voice::kKick, 1920, 100),
                                     hit(voice::kKick, 3840, 100)};
    const auto before = events;
    GenerationOptions options;
    options.chord_change_accents = 1;
    apply_drum_touch(song, options, events);
    EXPECT_EQ(events, before) << name;
  }

  // A slash bass is a change of its own.
  sequencer::Song song = two_bar_song();
  // Kind and root equal those of the first chord, as in the first case above, so the bass note set
  // next is the sole difference, and it is enough to lift the kick from 100 to 110.
  song.chords[1] = chord("c2", 1920, 5760, 0, ChordKind::Major);
  song.chords[1].bass = 4;
  std::vector<DrumEvent> events = {hit(voice::kKick, 1920, 100)};
  GenerationOptions options;
  options.chord_change_accents = 1;
  apply_drum_touch(song, options, events);
  EXPECT_EQ(events[0].velocity, 110);
}

TEST(ChordChangeAccents, RunAfterTheTouch) {
  GenerationOptions options;
  options.drum_touch_mode = 2;
  options.chord_change_accents = 1;
  std::vector<DrumEvent> events = {hit(voice::kKick, 1920, 100)};
  apply_drum_touch(two_bar_song(), options, events);
  // Mode 2 adds 5 and the accent adds 10: 100 + 5 + 10 = 115.
  EXPECT_EQ(events[0].velocity, 115);
}

}  // namespace
}  // namespace velloran::arranger
