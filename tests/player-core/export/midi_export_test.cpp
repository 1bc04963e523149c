// Exported takes are read back by mido, an SMF reader nobody here wrote.

#include "player-core/export/midi_export.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

// One line per event mido sees, with absolute ticks; meta events by name.
constexpr const char* kMidoDump = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print('type', f.type, 'tpq', f.ticks_per_beat, 'tracks', len(f.tracks))
for i, track in enumerate(f.tracks):
    t = 0
    for m in track:
        t += m.time
        if m.type == 'track_name': print(i, t, 'name', repr(m.name))
        elif m.type == 'set_tempo': print(i, t, 'tempo', m.tempo)
        elif m.type == 'program_change': print(i, t, 'program', m.channel, m.program)
        elif m.type == 'control_change': print(i, t, 'cc', m.channel, m.control, m.value)
        elif m.type == 'note_on' and m.velocity > 0: print(i, t, 'on', m.channel, m.note, m.velocity)
        elif m.type in ('note_off', 'note_on'): print(i, t, 'off', m.channel, m.note)
        elif m.type == 'end_of_track': print(i, t, 'end')
        else: print(i, t, m.type)
)";

// Writes the bytes to a temporary file, has the system Python run kMidoDump on it and returns what
// was printed. The checks inside are EXPECTs, so after a failure the function still goes on to
// remove the file and return the text it has.
std::string mido_dump(const std::vector<std::uint8_t>& bytes) {
  // mkstemp overwrites the six X in place with a unique name, so the path must be a writable
  // array, not a pointer to a literal.
  char path[] = "/tmp/velloran-midi-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    // The inner block closes and so flushes the stream before Python opens the path. Without it
    // mido could meet an empty or cut file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  close(fd);
  // 2>&1 folds a Python traceback into the output, where the failure message below can show it.
  // The script holds spaces, quotes and line breaks, so it must be quoted to reach Python as one
  // argument.
  const test::ProgramRun run = test::run_program(fmt::format("{} -c {} {} 2>&1", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                                             test::shell_quote(kMidoDump), test::shell_quote(path)));
  std::remove(path);
  EXPECT_TRUE(run.succeeded()) << run.output;
  return run.output;
}

ScoreNote note(std::uint64_t start, std::uint64_t end, std::uint8_t key, std::uint8_t velocity,
               std::uint8_t string = 0) {
  ScoreNote n;
  n.start = start;
  n.end = end;
  n.key = key;
  n.velocity = velocity;
  n.string = string;
  return n;
}

// Length 3840 at 960 ticks a quarter is four quarters. finish_score runs last, on the filled
// score, and is checked with EXPECT because ASSERT does not compile in a function that returns a
// value.
PreparedScore score_of(std::uint8_t kind, std::vector<ScoreNote> notes, float tempo = 120.0f) {
  PreparedScore score;
  score.instrument_kind = kind;
  score.length = 3840;
  score.tempo = tempo;
  score.ticks_per_quarter = 960;
  score.notes = std::move(notes);
  EXPECT_TRUE(finish_score(score).has_value());
  return score;
}

struct LayoutCase {
  const char* name;
  PreparedScore score;
  std::string expected;  // mido's dump
};

class MidiTrackLayout : public ::testing::TestWithParam<LayoutCase> {};

// The whole dump is compared, so an extra event, a changed order or a shifted tick fails the case
// as surely as a wrong note.
TEST_P(MidiTrackLayout, MidoSeesTheTracksChannelsProgramsAndNotes) {
  const LayoutCase& c = GetParam();
  const auto bytes = export_take_midi(c.score, "Velloran");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(mido_dump(*bytes), c.expected);
}

// Track 0 of each expected dump holds the tempo and no notes. 60000000 / 120 BPM gives 500000 us a
// quarter, and the track ends at the score's length, 3840, not at its last note.
const std::string kConductor =
    "0 0 name 'Tempo'\n"
    "0 0 tempo 500000\n"
    "0 3840 end\n";

// String index 0 lands on track 1 and channel 1, index 5 on track 6 and channel 6, so one number
// serves as track, channel and name suffix. The two notes lie on indexes 0 and 2 and therefore
// show up in tracks 1 and 3.
std::string guitar_expected() {
  std::string out = "type 1 tpq 960 tracks 7\n" + kConductor;
  for (int s = 1; s <= 6; ++s) {
    out += fmt::format("{} 0 name 'Velloran {}'\n{} 0 program {} 27\n", s, s, s, s);
    if (s == 1) out += "1 0 on 1 40 90\n1 960 off 1 40\n";
    if (s == 3) out += "3 480 on 3 55 70\n3 1440 off 3 55\n";
    out += fmt::format("{} 3840 end\n", s);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MidiTrackLayout,
    ::testing::Values(
        LayoutCase{"KeysOneTrackChannel7Program0",
                   score_of(0, {note(0, 960, 60, 100, 1), note(960, 1920, 64, 80, 1)}),
                   "type 1 tpq 960 tracks 2\n" + kConductor +
                       "1 0 name 'Velloran'\n1 0 program 7 0\n1 0 on 7 60 100\n1 960 off 7 60\n"
                       "1 960 on 7 64 80\n1 1920 off 7 64\n1 3840 end\n"},
        LayoutCase{"BassChannel0Program33", score_of(1, {note(0, 480, 40, 90)}),
                   "type 1 tpq 960 tracks 2\n" + kConductor +
                       "1 0 name 'Velloran'\n1 0 program 0 33\n1 0 on 0 40 90\n1 480 off 0 40\n1 3840 end\n"},
        LayoutCase{"DrumsChannel9WithoutProgram", score_of(2, {note(0, 100, 36, 110, 36)}),
                   "type 1 tpq 960 tracks 2\n" + kConductor +
                       "1 0 name 'Velloran'\n1 0 on 9 36 110\n1 100 off 9 36\n1 3840 end\n"},
        // Strings 1, 2, 4, 5 and 6 are silent and still get their track.
        LayoutCase{"GuitarSixTracksOnePerString",
                   score_of(3, {note(0, 960, 40, 90, 0), note(480, 1440, 55, 70, 2)}), guitar_expected()}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Tempo and resolution stay at PreparedScore's defaults, and the expected dump relies on these
// being 120 BPM and 960 ticks. The pedal becomes controller 64 with 127 for down and 0 for up; a
// stop becomes controller 120 (all sound off). Entries and notes have to be merged by tick: the
// press at 480 falls between the note's start and its end at 960.
TEST(MidiExport, PedalSpansAndStopsBecomeControllersAtTheirTicks) {
  PreparedScore score;
  score.instrument_kind = 0;
  score.length = 3840;
  score.notes = {note(0, 960, 60, 100, 1)};
  score.entries = {{EntryKind::PedalDown, 0, 480},
                   {EntryKind::PedalUp, 0, 1920},
                   {EntryKind::AllNotesOff, 0, 3000}};
  ASSERT_TRUE(finish_score(score).has_value());
  const auto bytes = export_take_midi(score, "Keys");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(mido_dump(*bytes), "type 1 tpq 960 tracks 2\n" + kConductor +
                                   "1 0 name 'Keys'\n1 0 program 7 0\n1 0 on 7 60 100\n1 480 cc 7 64 127\n"
                                   "1 960 off 7 60\n1 1920 cc 7 64 0\n1 3000 cc 7 120 0\n1 3840 end\n");
}

// A MIDI controller acts on a single channel, and each guitar string has its own, so one stop
// entry must be written six times. Leaving out a channel would let that string ring on.
TEST(MidiExport, AGuitarStopReachesEveryStringChannel) {
  PreparedScore score = score_of(3, {});
  score.entries.push_back({EntryKind::AllNotesOff, 0, 960});
  const auto bytes = export_take_midi(score, "G");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string dump = mido_dump(*bytes);
  for (int s = 1; s <= 6; ++s) EXPECT_NE(dump.find(fmt::format("{} 960 cc {} 120 0\n", s, s)), std::string::npos) << dump;
}

struct TempoCase {
  const char* name;
  float bpm;
  std::uint32_t tempo;
};

class MidiTempo : public ::testing::TestWithParam<TempoCase> {};

// The value is 60000000 / BPM: 82 gives 731707.3 and so 731707. 1e-5 BPM would need 6000000000000
// and zero BPM has no finite answer, so both end at the 32-bit maximum, while NaN gives 0.
TEST_P(MidiTempo, MicrosecondsPerQuarterAreRoundedAndClamped) {
  EXPECT_EQ(midi_tempo_of(GetParam().bpm), GetParam().tempo);
}

INSTANTIATE_TEST_SUITE_P(Values, MidiTempo,
                         ::testing::Values(TempoCase{"At120", 120.0f, 500000}, TempoCase{"At82", 82.0f, 731707},
                                           TempoCase{"At220", 220.0f, 272727},
                                           TempoCase{"AtTinyTempoClamps", 1e-5f, 4294967295u},
                                           TempoCase{"AtZeroClamps", 0.0f, 4294967295u},
                                           TempoCase{"NaNGivesZero", std::numeric_limits<float>::quiet_NaN(), 0}),
                         [](const ::testing::TestParamInfo<TempoCase>& info) { return std::string(info.param.name); });

TEST(MidiExport, MidoReadsTheTempoOfAnOddBpm) {
  const auto bytes = export_take_midi(score_of(0, {note(0, 960, 60, 100, 1)}, 82.0f), "Velloran");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_NE(mido_dump(*bytes).find("0 0 tempo 731707\n"), std::string::npos);
}

// midi_tempo_of clamps only at 32 bits, so 60000000 passes through it unchanged. The narrower
// limit of the file, 16777215, has to be met by an error from the export, not by a silently wrong
// tempo.
TEST(MidiExport, TheWritersBoundsComeBackAsItsText) {
  // 1 BPM needs 60000000 us a quarter, beyond the file's 24-bit tempo.
  const auto slow = export_take_midi(score_of(0, {}, 1.0f), "Velloran");
  ASSERT_FALSE(slow.has_value());
  EXPECT_NE(slow.error().find("tempo or PPQ outside SMF bounds"), std::string::npos) << slow.error();
  PreparedScore fine = score_of(0, {});
  // A resolution in ticks per quarter has 15 bits in an SMF header, at most 32767, so 40000 does
  // not fit. The tempo here is the ordinary 120 BPM, which leaves the resolution as the only cause
  // of the error.
  fine.ticks_per_quarter = 40000;
  const auto resolution = export_take_midi(fine, "Velloran");
  ASSERT_FALSE(resolution.has_value());
  EXPECT_NE(resolution.error().find("tempo or PPQ outside SMF bounds"), std::string::npos) << resolution.error();
}

}  // namespace
}  // namespace velloran::player
