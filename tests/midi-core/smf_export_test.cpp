/*
 * Compares exported Standard MIDI Files with bytes and event lists worked out by hand. An export
 * is a header with length, tempo and ticks per quarter, a list of tracks, and controllers that
 * name their track by index. Validation comes first; then a tempo track and one event list per
 * part are built and written as a format 1 file. The tests look at these stages separately and
 * together, and a last one requires serial, parallel and automatic encoding to give the same
 * bytes. The generated takes for it come from the fixtures header.
 */
#include "midi-core/files/write/smf_export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smf_fixtures.hpp"

namespace velloran::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks whole files byte by byte for a part without notes. Both tracks end at the export length
// rather than at their last event, so a silent part still lasts 3840 ticks.
TEST(SmfExport, EmptyPartTrackFileLayout) {
  const SmfHeader header{3840, 500000, 960};
  // The tempo 0x07a120 is 500000. The end-of-track delta 0x9e 0x00 holds seven bits per byte, 0x1e
  // * 128 + 0 = 3840. The chunk length 21 is the sum of the 9 name, 7 tempo and 5 end bytes.
  const Bytes conductor{'M', 'T', 'r', 'k', 0, 0, 0, 21,
                        0x00, 0xff, 0x03, 0x05, 'T', 'e', 'm', 'p', 'o',
                        0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,
                        0x9e, 0x00, 0xff, 0x2f, 0x00};
  // Format 1 with two tracks, since the tempo track counts beside the part, and 0x03c0 = 960 ticks
  // per quarter.
  const Bytes file_header{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x03, 0xc0};

  // The part bytes differ by the program event alone, apart from name and channel: with a program,
  // 0xc2 selects channel 2, and without one no such event is written.
  struct Case {
    const char* what;
    SmfTrack track;
    Bytes part;
  };
  const Case cases[] = {
      {"with a program",
       {"Keys", {}, 4, 2},
       {'M', 'T', 'r', 'k', 0, 0, 0, 16, 0x00, 0xff, 0x03, 0x04, 'K', 'e', 'y', 's', 0x00, 0xc2,
        0x04, 0x9e, 0x00, 0xff, 0x2f, 0x00}},
      {"without a program",
       {"Drums", {}, std::nullopt, 9},
       {'M', 'T', 'r', 'k', 0, 0, 0, 14, 0x00, 0xff, 0x03, 0x05, 'D', 'r', 'u', 'm', 's', 0x9e,
        0x00, 0xff, 0x2f, 0x00}},
  };
  for (const Case& c : cases) {
    const std::vector<SmfTrack> tracks{c.track};
    auto file = encode_smf(header, tracks, {});
    ASSERT_TRUE(file.has_value()) << c.what;
    Bytes expected = file_header;
    expected.insert(expected.end(), conductor.begin(), conductor.end());
    expected.insert(expected.end(), c.part.begin(), c.part.end());
    EXPECT_EQ(file.value(), expected) << c.what;
  }
}

// Neighbouring channel events differ in status here, so running status has nothing to drop and
// each status byte appears. A note off is a real 0x8n event with velocity 0, not a note on with
// velocity 0.
TEST(SmfExport, NotesAndControllersOnTheTrackChannelWithRunningStatus) {
  const SmfHeader header{960, 500000, 480};
  const std::vector<SmfTrack> tracks{{"Bass", {{0, 240, 36, 100}, {240, 480, 43, 90}}, 33, 1}};
  const std::vector<SmfControl> controls{{0, 480, 64, 127}};
  auto file = encode_smf(header, tracks, controls);
  ASSERT_TRUE(file.has_value());
  // Deltas of 128 or more take two bytes: 0x81 0x70 is 1 * 128 + 112 = 240, and 0x83 0x60 is 3 *
  // 128 + 96 = 480. The second note starts with delta 0, at the tick where the first one ends.
  const Bytes part_body{0x00, 0xff, 0x03, 0x04, 'B', 'a', 's', 's',  // name
                        0x00, 0xc1, 33,                              // program
                        0x00, 0x91, 36, 100,                         // on C2
                        0x81, 0x70, 0x81, 36, 0,                     // off at 240
                        0x00, 0x91, 43, 90,                          // on G2
                        0x81, 0x70, 0x81, 43, 0,                     // off at 480
                        0x00, 0xb1, 64, 127,                         // sustain at 480
                        0x83, 0x60, 0xff, 0x2f, 0x00};               // end at 960
  const Bytes& f = file.value();
  ASSERT_GE(f.size(), part_body.size());
  // Only the end of the file is compared, which leaves the file header, the tempo track and this
  // chunk's own header to the layout test. The size check above keeps the subtraction inside the
  // buffer.
  EXPECT_EQ(Bytes(f.end() - static_cast<std::ptrdiff_t>(part_body.size()), f.end()), part_body);
}

// Deltas and events of a part track, as (delta, event) pairs.
SmfEventList part_events(const SmfTrack& track, const std::vector<SmfControl>& controls,
                         std::uint64_t length) {
  return encode_smf_part_track(track, controls, length);
}

// At one tick the order is note off, controller, note on. If the new note came first, the off of
// the old note on the same key would cut it. Within one class the input order stays, so the sort
// has to be stable.
TEST(SmfExport, EventOrderAtEqualTicks) {
  struct Case {
    const char* what;
    std::vector<SmfNote> notes;
    std::vector<SmfControl> controls;
    // Each number is the distance from the previous event, not an absolute tick: in the last case
    // the controllers at 5 and the offs at 10 both show a delta of 5.
    SmfEventList timed;  // the events after name and program
  };
  const Case cases[] = {
      {"a note off before a note on of the same key",
       {{480, 960, 60, 80}, {0, 480, 60, 100}},
       {},
       {{0, SmfNoteOn{0, 60, 100}},
        {480, SmfNoteOff{0, 60, 0}},
        {0, SmfNoteOn{0, 60, 80}},
        {480, SmfNoteOff{0, 60, 0}}}},
      {"a controller before a note on at its tick",
       {{100, 200, 62, 90}},
       {{0, 100, 7, 50}},
       {{100, SmfControlChange{0, 7, 50}},
        {0, SmfNoteOn{0, 62, 90}},
        {100, SmfNoteOff{0, 62, 0}}}},
      {"a controller after a note off at its tick",
       {{0, 200, 62, 90}},
       {{0, 200, 64, 0}},
       {{0, SmfNoteOn{0, 62, 90}},
        {200, SmfNoteOff{0, 62, 0}},
        {0, SmfControlChange{0, 64, 0}}}},
      {"equal tick and class keep list order",
       {{0, 10, 67, 1}, {0, 10, 60, 2}, {0, 10, 64, 3}},
       {{0, 5, 11, 1}, {0, 5, 1, 2}},
       {{0, SmfNoteOn{0, 67, 1}},
        {0, SmfNoteOn{0, 60, 2}},
        {0, SmfNoteOn{0, 64, 3}},
        {5, SmfControlChange{0, 11, 1}},
        {0, SmfControlChange{0, 1, 2}},
        {5, SmfNoteOff{0, 67, 0}},
        {0, SmfNoteOff{0, 60, 0}},
        {0, SmfNoteOff{0, 64, 0}}}},
  };
  for (const Case& c : cases) {
    const SmfTrack track{"Part", c.notes, std::nullopt, 0};
    SmfEventList events = part_events(track, c.controls, 2000);
    // Name and end of track must both be there before front(), back() and the inner range are
    // used. The track has no program, so just one event precedes the timed ones.
    ASSERT_GE(events.size(), 2u) << c.what;
    EXPECT_EQ(events.front(), (SmfTimedEvent{0, SmfTrackName{"Part"}})) << c.what;
    EXPECT_EQ(std::get_if<SmfEndOfTrack>(&events.back().event) != nullptr, true) << c.what;
    EXPECT_EQ(SmfEventList(events.begin() + 1, events.end() - 1), c.timed) << c.what;
  }
}

// A delta in the file holds at most 28 bits, 268435455. A longer gap is split by empty text
// events, each using up a full maximum: 300000000 leaves 31564545 for the end event. The far note
// needs two fillers, since 600000000 - 10 - 2 * 268435455 = 63129080.
TEST(SmfExport, WideDeltasAreCarriedByEmptyTextEvents) {
  const SmfText filler{};
  struct Case {
    const char* what;
    std::vector<SmfNote> notes;
    std::uint64_t length;
    SmfEventList after_name;
  };
  const Case cases[] = {
      {"end of an empty track", {}, 300000000,
       {{268435455, filler}, {31564545, SmfEndOfTrack{}}}},
      {"exactly 28 bits needs no filler", {}, 268435455, {{268435455, SmfEndOfTrack{}}}},
      {"one past 28 bits", {}, 268435456, {{268435455, filler}, {1, SmfEndOfTrack{}}}},
      {"a note far out",
       {{10, 600000000, 60, 100}},
       600000000,
       {{10, SmfNoteOn{0, 60, 100}},
        {268435455, filler},
        {268435455, filler},
        {63129080, SmfNoteOff{0, 60, 0}},
        {0, SmfEndOfTrack{}}}},
  };
  for (const Case& c : cases) {
    const SmfTrack track{"Long", c.notes, std::nullopt, 0};
    SmfEventList events = part_events(track, {}, c.length);
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(SmfEventList(events.begin() + 1, events.end()), c.after_name) << c.what;
  }

  // The tempo track runs to the same length as the parts, so it needs the same filler.
  const SmfEventList conductor = encode_smf_tempo_track({300000000, 500000, 960});
  const SmfEventList expected{{0, SmfTrackName{"Tempo"}},
                              {0, SmfTempo{500000}},
                              {268435455, filler},
                              {31564545, SmfEndOfTrack{}}};
  EXPECT_EQ(conductor, expected);
}

// Checks the split gap as bytes. 0xff 0xff 0xff 0x7f is the largest delta. 0x8f 0x86 0xc6 0x01 is
// 15 * 2097152 + 6 * 16384 + 70 * 128 + 1 = 31564545.
TEST(SmfExport, LongTakeBytes) {
  const std::vector<SmfTrack> tracks{{"P", {}, std::nullopt, 0}};
  auto file = encode_smf({300000000, 500000, 960}, tracks, {});
  ASSERT_TRUE(file.has_value());
  // Filler text (delta 0x0fffffff, empty), then end of track at 31564545.
  const Bytes tail{0xff, 0xff, 0xff, 0x7f, 0xff, 0x01, 0x00,
                   0x8f, 0x86, 0xc6, 0x01, 0xff, 0x2f, 0x00};
  const Bytes& f = file.value();
  ASSERT_GE(f.size(), tail.size());
  EXPECT_EQ(Bytes(f.end() - static_cast<std::ptrdiff_t>(tail.size()), f.end()), tail);
}

// Starts from one accepted export and mostly changes a single value per case, with pairs on both
// sides of a limit. The rows that break two rules at once fix the order of the checks: tempo
// before the track list, channel before notes, and notes before controllers.
TEST(SmfExport, BoundViolations) {
  const SmfHeader good{3840, 500000, 960};
  const SmfTrack track{"Keys", {{0, 960, 60, 100}}, 0, 0};
  std::vector<SmfTrack> one{track};
  std::vector<SmfTrack> five(5, track);

  SmfTrack long_name = track;
  // The name limit is 1024 bytes, so these two names sit one byte over it and exactly on it.
  long_name.name.assign(1025, 'n');
  SmfTrack longest_name = track;
  longest_name.name.assign(1024, 'n');

  const std::string tempo = "invalid SMF export: tempo or PPQ outside SMF bounds";
  const std::string size = "SMF export exceeds its supported size bounds";
  const std::string midi = "invalid SMF export: channel or program outside MIDI bounds";
  const std::string note = "invalid SMF export: invalid note pitch, velocity or tick interval";
  const std::string control = "invalid SMF export: invalid control track, tick, controller or value";

  // Builds a track list around a single note, with program and channel in range, so that the note
  // alone decides the outcome.
  auto with_note = [&](SmfNote n) { return std::vector<SmfTrack>{{"K", {n}, 0, 0}}; };
  // Applies the change to a copy, so the shared track stays valid for the other rows.
  auto with = [&](auto change) {
    SmfTrack t = track;
    change(t);
    return std::vector<SmfTrack>{t};
  };

  struct Case {
    const char* what;
    SmfHeader header;
    std::vector<SmfTrack> tracks;
    std::vector<SmfControl> controls;
    std::string error;  // empty: accepted
  };
  // Tempo must fit the three bytes of its event, hence 16777215 as the largest value, and the
  // length must fit 32 bits. A note may end exactly at the length but must be at least one tick
  // long. Track indexes count from 0, so with five tracks 4 is the last one a controller may name.
  const Case cases[] = {
      {"valid", good, one, {}, ""},
      {"ticks per quarter 0", {3840, 500000, 0}, one, {}, tempo},
      {"ticks per quarter negative", {3840, 500000, -96}, one, {}, tempo},
      {"tempo 0", {3840, 0, 960}, one, {}, tempo},
      {"tempo 16777216", {3840, 16777216, 960}, one, {}, tempo},
      {"tempo 16777215", {3840, 16777215, 960}, one, {}, ""},
      {"tempo checked before tracks", {3840, 0, 960}, {}, {}, tempo},
      {"no tracks", good, {}, {}, size},
      {"129 tracks", good, std::vector<SmfTrack>(129, track), {}, size},
      {"128 tracks", good, std::vector<SmfTrack>(128, track), {}, ""},
      {"length over 32 bits", {4294967296, 500000, 960}, one, {}, size},
      {"length 32 bits", {4294967295, 500000, 960}, one, {}, ""},
      {"name of 1025 bytes", good, {long_name}, {}, size},
      {"name of 1024 bytes", good, {longest_name}, {}, ""},
      {"channel 16", good, with([](SmfTrack& t) { t.channel = 16; }), {}, midi},
      {"program 128", good, with([](SmfTrack& t) { t.program = 128; }), {}, midi},
      {"channel checked before notes",
       good,
       with([](SmfTrack& t) {
         // Both the channel and the velocity are out of range here; the channel message has to
         // win.
         t.channel = 16;
         t.notes[0].velocity = 0;
       }),
       {},
       midi},
      {"velocity 0", good, with_note({0, 960, 60, 0}), {}, note},
      {"velocity 128", good, with_note({0, 960, 60, 128}), {}, note},
      {"pitch 128", good, with_note({0, 960, 128, 100}), {}, note},
      {"start equals end", good, with_note({960, 960, 60, 100}), {}, note},
      {"start after end", good, with_note({961, 960, 60, 100}), {}, note},
      {"end after length", good, with_note({0, 3841, 60, 100}), {}, note},
      {"end at length", good, with_note({0, 3840, 60, 100}), {}, ""},
      {"control track 5 of 5", good, five, {{5, 0, 7, 100}}, control},
      {"control track 4 of 5", good, five, {{4, 0, 7, 100}}, ""},
      {"control after length", good, one, {{0, 3841, 7, 100}}, control},
      {"control at length", good, one, {{0, 3840, 7, 100}}, ""},
      {"controller 128", good, one, {{0, 0, 128, 100}}, control},
      {"value 128", good, one, {{0, 0, 7, 128}}, control},
      {"notes checked before controls", good, with_note({0, 960, 60, 0}), {{9, 0, 7, 1}}, note},
  };
  for (const Case& c : cases) {
    // Both entry points run on the same input, so encode_smf must refuse exactly what validation
    // refuses in these rows, and with the same text.
    auto validated = validate_smf_export(c.header, c.tracks, c.controls);
    auto encoded = encode_smf(c.header, c.tracks, c.controls);
    if (c.error.empty()) {
      EXPECT_TRUE(validated.has_value()) << c.what;
      EXPECT_TRUE(encoded.has_value()) << c.what;
    } else {
      ASSERT_FALSE(validated.has_value()) << c.what;
      ASSERT_FALSE(encoded.has_value()) << c.what;
      EXPECT_EQ(validated.error().display(), c.error) << c.what;
      EXPECT_EQ(fmt_smf_export_error(encoded.error()), c.error) << c.what;
    }
  }
}

// The note limit applies to the sum over the tracks: 131072 + 131072 = 262144 passes, and one more
// note in the second track fails although neither track is over the limit by itself.
TEST(SmfExport, NoteAndControlCountLimits) {
  // The length of 1048576 ticks leaves room for the last note, which ends at 131073, so a refusal
  // can come from the count and not from a tick.
  const SmfHeader header{1u << 20, 500000, 960};
  auto notes = [](std::size_t count) {
    std::vector<SmfNote> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({i, i + 1, 60, 100});
    return out;
  };
  const std::vector<SmfTrack> at_limit{{"A", notes(131072), 0, 0}, {"B", notes(131072), 0, 1}};
  const std::vector<SmfTrack> over_limit{{"A", notes(131072), 0, 0}, {"B", notes(131073), 0, 1}};
  EXPECT_TRUE(validate_smf_export(header, at_limit, {}).has_value());
  auto over = validate_smf_export(header, over_limit, {});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), SmfExportError::size_bounds());

  const std::vector<SmfTrack> one{{"A", {}, 0, 0}};
  // Controllers have a limit of 262144 too. The entries are identical, which also shows that
  // repeated controllers are accepted.
  const std::vector<SmfControl> controls_at_limit(262144, SmfControl{0, 0, 7, 1});
  const std::vector<SmfControl> controls_over_limit(262145, SmfControl{0, 0, 7, 1});
  EXPECT_TRUE(validate_smf_export(header, one, controls_at_limit).has_value());
  auto too_many = validate_smf_export(header, one, controls_over_limit);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), SmfExportError::size_bounds());
}

TEST(SmfExport, ErrorDisplays) {
  EXPECT_EQ(SmfExportError::encoding("track count exceeds 16 bit range").display(),
            "SMF encoding failed: track count exceeds 16 bit range");
  EXPECT_EQ(SmfExportError::invalid_export(kSmfControlReason).display(),
            "invalid SMF export: invalid control track, tick, controller or value");
}

// The first field of a controller picks the track, and that track supplies the channel: index 1 is
// B on channel 4, hence status 0xb4. Events are sorted by tick, and the two at tick 20 keep their
// input order, controller 10 before 13.
TEST(SmfExport, ControllersGoToTheirTracksInListOrder) {
  const SmfHeader header{100, 500000, 96};
  const std::vector<SmfTrack> tracks{{"A", {}, std::nullopt, 3}, {"B", {}, std::nullopt, 4}};
  const std::vector<SmfControl> controls{{1, 20, 10, 1}, {0, 10, 11, 2}, {1, 5, 12, 3},
                                         {1, 20, 13, 4}};
  auto file = encode_smf(header, tracks, controls);
  ASSERT_TRUE(file.has_value());
  const Bytes a{0x00, 0xff, 0x03, 0x01, 'A', 0x0a, 0xb3, 11, 2, 0x5a, 0xff, 0x2f, 0x00};
  // Running status shows here: after 0xb4 the next two controllers are written without a status
  // byte. Their deltas are 20 - 5 = 15 and 0, and the end follows after 100 - 20 = 80, which is
  // 0x50.
  const Bytes b_body{0x00, 0xff, 0x03, 0x01, 'B', 0x05, 0xb4, 12, 3, 0x0f, 10, 1,
                     0x00, 13, 4, 0x50, 0xff, 0x2f, 0x00};
  // The bodies are 13 and 19 bytes long, so the last byte of the four-byte chunk length is enough
  // to hold their size.
  Bytes expected_tail{'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(a.size())};
  expected_tail.insert(expected_tail.end(), a.begin(), a.end());
  expected_tail.insert(expected_tail.end(), {'M', 'T', 'r', 'k', 0, 0, 0,
                                             static_cast<std::uint8_t>(b_body.size())});
  expected_tail.insert(expected_tail.end(), b_body.begin(), b_body.end());
  const Bytes& f = file.value();
  ASSERT_GE(f.size(), expected_tail.size());
  EXPECT_EQ(Bytes(f.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), f.end()),
            expected_tail);
}

// Parallel work must not show in the output: tracks have to be joined in list order whatever order
// they finish in. Leaving out the last argument lets the encoder choose, and that result must
// match as well.
TEST(SmfExport, SerialAndParallelEncodingGiveTheSameBytes) {
  struct Case {
    const char* what;
    SmfTestExport take;
  };
  const Case cases[] = {
      {"1000 events", make_pseudo_random_export(1000, 4, 11)},
      {"many tracks, few events each", make_pseudo_random_export(1000, 128, 12)},
      {"large enough for the automatic choice", make_pseudo_random_export(40000, 6, 13)},
  };
  for (const Case& c : cases) {
    auto serial = encode_smf(c.take.header, c.take.tracks, c.take.controls, SmfEncoding::Serial);
    auto parallel =
        encode_smf(c.take.header, c.take.tracks, c.take.controls, SmfEncoding::Parallel);
    auto automatic = encode_smf(c.take.header, c.take.tracks, c.take.controls);
    ASSERT_TRUE(serial.has_value()) << c.what;
    ASSERT_TRUE(parallel.has_value()) << c.what;
    ASSERT_TRUE(automatic.has_value()) << c.what;
    EXPECT_EQ(serial.value(), parallel.value()) << c.what;
    EXPECT_EQ(serial.value(), automatic.value()) << c.what;

    // Built track by track by hand, the same file results.
    std::vector<SmfEventList> lists{encode_smf_tempo_track(c.take.header)};
    for (std::size_t i = 0; i < c.take.tracks.size(); ++i) {
      std::vector<SmfControl> own;
      for (const SmfControl& control : c.take.controls) {
        // encode_smf_part_track is not told the index of its track, so the caller has to pick out
        // the controllers. Appending them in list order keeps those at equal ticks in their input
        // order.
        if (control.track == i) own.push_back(control);
      }
      lists.push_back(
          encode_smf_part_track(c.take.tracks[i], own, c.take.header.length_ticks));
    }
    auto by_hand = write_smf_format1(
        static_cast<std::uint16_t>(c.take.header.ticks_per_quarter), lists, SmfEncoding::Serial);
    ASSERT_TRUE(by_hand.has_value()) << c.what;
    EXPECT_EQ(serial.value(), by_hand.value()) << c.what;
  }
}

}  // namespace
}  // namespace velloran::midi
