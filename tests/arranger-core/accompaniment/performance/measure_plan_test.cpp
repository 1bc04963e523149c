/*
 * Tests the conversions between song ticks and real time and the grouping built on them.
 * build_measure_plan takes indices of selected chords, turns their spans into seconds and files
 * them under sections, while seconds_to_ticks and ms_interval_to_ticks go the other way with
 * different rounding. The remaining tests cover the timing of one section and the check that drops
 * chords whose symbol cannot be parsed.
 */
#include "arranger-core/accompaniment/performance/measure_plan.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

sequencer::SongChord chord(std::string id, std::string symbol, std::uint64_t start,
                           std::uint64_t length) {
  sequencer::SongChord c;
  c.id = std::move(id);
  c.symbol = std::move(symbol);
  c.start_tick = start;
  c.length_ticks = length;
  return c;
}

// 120 BPM at 960 ticks per quarter: one 4/4 bar is 2 seconds.
sequencer::Song song_with_sections() {
  sequencer::Song song;
  song.tempo_bpm = 120.0f;
  song.length_ticks = 11520;
  // The last section overlaps the two before it, so it would receive chords only if the search did
  // not stop at the first match.
  song.sections = {{"a", "Verse", 0, 3840, 1.0f, 3},
                   {"b", "Chorus", 3840, 7680, 1.0f, 8},
                   {"all", "Whole", 0, 7680, 1.0f, 5}};
  // c3 starts at 7680, exactly where two sections end. An end tick is outside its section, so c3
  // belongs to none.
  song.chords = {chord("c1", "C", 0, 3840), chord("c2", "F", 3840, 3840),
                 chord("c3", "G", 7680, 3840), chord("c4", "Am", 1920, 1920)};
  return song;
}

TEST(MeasurePlan, GroupsChordsByTheFirstSectionHoldingTheirStart) {
  const sequencer::Song song = song_with_sections();
  // Chord 2 lies in no section; chord 0 is selected twice.
  const std::vector<std::size_t> selected = {2, 3, 0, 1, 0};
  const MeasurePlan plan = build_measure_plan(song, selected);

  MeasurePlan expected;
  // Chords keep the order of the selection, not of time: index 3 comes before 0, so Am at 1 second
  // stands ahead of C at 0. The second 0 adds nothing.
  expected.sections = {{0, {{"Am", 1.0f, 2.0f}, {"C", 0.0f, 2.0f}}}, {1, {{"F", 2.0f, 4.0f}}}};
  expected.unsectioned = {{"G", 4.0f, 6.0f}};
  EXPECT_EQ(plan, expected);
}

TEST(MeasurePlan, ChordEndsSaturateBeforeConversion) {
  sequencer::Song song = song_with_sections();
  song.chords[0].length_ticks = std::numeric_limits<std::uint64_t>::max();
  const TimedChord timed = chord_span_seconds(song, 0);
  // The expected value is worked out in double and narrowed to float once, at the end, since the
  // comparison is exact.
  EXPECT_EQ(timed.end, static_cast<float>(18446744073709551615.0 / 960.0 * 60.0 / 120.0));
}

TEST(SecondsToTicks, RoundsAndClampsToTheSong) {
  sequencer::Song song;
  song.tempo_bpm = 60.0f;
  song.ticks_per_quarter = 24;
  song.length_ticks = 240;
  struct Case {
    float seconds;
    std::optional<std::uint64_t> ticks;
  };
  // At 60 BPM one second is 24 ticks, and the song ends at 240. An empty result means that the
  // input was not a positive finite number, which differs from a tiny positive time that rounds to
  // tick 0.
  const std::vector<Case> cases = {
      {1.0f, 24},
      {0.0625f, 2},  // 1.5 ticks rounds away from zero
      {0.02f, 0},    // 0.48 ticks: a value, and it is 0
      {1000.0f, 240},
      {std::numeric_limits<float>::max(), 240},
      {0.0f, std::nullopt},
      {-0.0f, std::nullopt},
      {-1.0f, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<float>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_ticks(song, c.seconds), c.ticks) << c.seconds;
}

TEST(MsIntervalToTicks, RoundsTheShiftTimeUp) {
  sequencer::Song song;
  song.tempo_bpm = 120.0f;
  song.ticks_per_quarter = 960;
  // Two frets at 10 ms each: 20 ms = 38.4 ticks.
  EXPECT_EQ(ms_interval_to_ticks(song, 10, 5, 7), 39u);
  // The distance counts in either direction, and without a previous fret there is no shift to wait
  // for.
  EXPECT_EQ(ms_interval_to_ticks(song, 10, 7, 5), 39u);
  EXPECT_EQ(ms_interval_to_ticks(song, 10, 7, 7), 0u);
  EXPECT_EQ(ms_interval_to_ticks(song, 10, std::nullopt, 12), 0u);
  // 25 ms = exactly 48 ticks: no rounding up.
  EXPECT_EQ(ms_interval_to_ticks(song, 25, 0, 1), 48u);
  song.tempo_bpm = std::numeric_limits<float>::max();
  song.ticks_per_quarter = 9600;
  // The product lies far beyond 64 bits. Converting such a floating-point value to an integer is
  // undefined in C++, so the limit has to be applied before the conversion.
  EXPECT_EQ(ms_interval_to_ticks(song, 65535, 0, 255), std::numeric_limits<std::uint64_t>::max());
}

TEST(TimedSections, CarryLabelPayloadTimesAndEnergyClass) {
  // Energies 2 and 3 share class 2; from there on the class is one below the energy.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> classes = {
      {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}, {10, 9}};
  for (const auto& [energy, expected] : classes) {
    EXPECT_EQ(section_energy_class(energy), expected) << int(energy);
  }
  const auto timed = time_section(song_with_sections(), 1, std::string("payload"));
  // Ticks 3840 to 7680 are seconds 2 to 4, and energy 8 falls in class 7.
  EXPECT_EQ(timed, (TimedSection<std::string>{"Chorus", "payload", 2.0f, 4.0f, 7}));
}

TEST(OmitUnparsedChord, KeepsParsableChordsAndExplainsTheOthers) {
  std::vector<std::string> messages;
  EXPECT_TRUE(omit_unparsed_chord(messages, chord("chord-1", "Cmaj7", 0, 960)));
  EXPECT_TRUE(messages.empty());
  // A false result tells the caller to leave the chord out, and one message is added to those
  // already in the list. A kept chord adds none.
  EXPECT_FALSE(omit_unparsed_chord(messages, chord("chord-2", "N.C.", 960, 960)));
  EXPECT_FALSE(omit_unparsed_chord(messages, chord("chord-3", "Hmaj7", 1920, 960)));
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "chord chord-2 (N.C.) was retained in the song but omitted from generation",
                "chord chord-3 (Hmaj7) was retained in the song but omitted from generation"}));
}

}  // namespace
}  // namespace velloran::arranger
