/*
 * Compares the bytes of the SMF writer with hand-written ones, and its error texts with fixed
 * strings. The varlen tests call append_smf_varlen directly; the others pass lists of delta time
 * and event to write_smf_format1. Byte layouts are checked with serial encoding, whereas the
 * refusal tests repeat each input in other modes and want the same text from all of them.
 */
#include "midi-core/files/write/smf_writer.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SmfVarlen, SevenBitGroupsMostSignificantFirst) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  // The values lie on both sides of each change in length, such as 0x7f with one byte and 0x80
  // with two. For 3840, which is 30 * 128 + 0, the first group is 30 with the continuation bit,
  // 0x9e, and the last is 0x00.
  const Case cases[] = {
      {0, {0x00}},
      {0x40, {0x40}},
      {0x7f, {0x7f}},
      {0x80, {0x81, 0x00}},
      {0x2000, {0xc0, 0x00}},
      {0x3fff, {0xff, 0x7f}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1fffff, {0xff, 0xff, 0x7f}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {3840, {0x9e, 0x00}},
      {0x0fffffff, {0xff, 0xff, 0xff, 0x7f}},
  };
  for (const Case& c : cases) {
    // The byte already in the buffer must survive, which shows that the function appends and does
    // not overwrite.
    Bytes out{0xaa};
    ASSERT_TRUE(append_smf_varlen(out, c.value).has_value()) << c.value;
    Bytes expected = c.bytes;
    expected.insert(expected.begin(), 0xaa);
    EXPECT_EQ(out, expected) << c.value;
  }
}

TEST(SmfVarlen, RefusesMoreThan28Bits) {
  Bytes out;
  // One more than 0x0fffffff, the largest value that four groups of seven bits can hold. The
  // refusal must come before any byte is written.
  auto r = append_smf_varlen(out, 0x10000000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "varlen slice exceeds 28 bits");
  EXPECT_TRUE(out.empty());
}

// The event bytes of the only track of a one-track file.
Bytes track_body(const SmfEventList& events) {
  const std::vector<SmfEventList> tracks{events};
  auto file = write_smf_format1(96, tracks, SmfEncoding::Serial);
  EXPECT_TRUE(file.has_value());
  // EXPECT_TRUE does not stop the helper, so this return keeps it from reading a missing value;
  // the caller's comparison then fails on the empty body.
  if (!file.has_value()) return {};
  const Bytes& f = file.value();
  EXPECT_GE(f.size(), 22u);
  // The 14 bytes of the header chunk and the 4 of the track's tag come first, so the big-endian
  // length is at offsets 18 to 21 and the events start at 22.
  const std::uint32_t length = (std::uint32_t{f[18]} << 24) | (std::uint32_t{f[19]} << 16) |
                               (std::uint32_t{f[20]} << 8) | f[21];
  // With a single track the stated length must reach exactly to the end of the file.
  EXPECT_EQ(f.size(), 22u + length);
  return Bytes(f.begin() + 22, f.end());
}

TEST(SmfWriter, RunningStatusIsClearedByMetaEventsAndKeptPerStatus) {
  struct Case {
    const char* what;
    SmfEventList events;
    Bytes body;
  };
  // Each body starts with a delta time, and a status byte joins kind and channel: note on for
  // channel 3 is 0x93. In the last case tempo 500000 is 0x07a120, written as three bytes, and the
  // delta 0x80 takes two, 0x81 0x00.
  const Case cases[] = {
      {"the first channel message carries its status",
       {{0, SmfNoteOn{2, 60, 100}}},
       {0x00, 0x92, 60, 100}},
      {"a repeated status is left out",
       {{0, SmfNoteOn{0, 60, 100}}, {10, SmfNoteOn{0, 64, 90}}},
       {0x00, 0x90, 60, 100, 0x0a, 64, 90}},
      {"another channel needs its status",
       {{0, SmfNoteOn{0, 60, 100}}, {0, SmfNoteOn{1, 60, 100}}},
       {0x00, 0x90, 60, 100, 0x00, 0x91, 60, 100}},
      {"note off and controller have their own statuses",
       {{0, SmfNoteOn{3, 60, 100}},
        {5, SmfNoteOff{3, 60, 0}},
        {0, SmfControlChange{3, 64, 127}},
        {0, SmfControlChange{3, 64, 0}}},
       {0x00, 0x93, 60, 100, 0x05, 0x83, 60, 0, 0x00, 0xb3, 64, 127, 0x00, 64, 0}},
      {"a meta event clears the running status",
       {{0, SmfNoteOn{0, 60, 100}}, {0, SmfText{"x"}}, {0, SmfNoteOn{0, 62, 100}}},
       {0x00, 0x90, 60, 100, 0x00, 0xff, 0x01, 0x01, 'x', 0x00, 0x90, 62, 100}},
      {"program change has one data byte",
       {{0, SmfProgramChange{9, 33}}, {0, SmfProgramChange{9, 34}}},
       {0x00, 0xc9, 33, 0x00, 34}},
      {"meta events",
       {{0, SmfTrackName{"Bass"}}, {0, SmfTempo{500000}}, {0x80, SmfEndOfTrack{}}},
       {0x00, 0xff, 0x03, 0x04, 'B', 'a', 's', 's', 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,
        0x81, 0x00, 0xff, 0x2f, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(track_body(c.events), c.body) << c.what;
}

TEST(SmfWriter, HeaderChunk) {
  const std::vector<SmfEventList> tracks(3, SmfEventList{{0, SmfEndOfTrack{}}});
  auto file = write_smf_format1(480, tracks, SmfEncoding::Serial);
  ASSERT_TRUE(file.has_value());
  // After the tag come the chunk length 6, format 1, three tracks and the division, 480 being
  // 0x01e0.
  const Bytes expected_header{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xe0};
  ASSERT_EQ(file.value().size(), 14u + 3 * 12);
  EXPECT_EQ(Bytes(file.value().begin(), file.value().begin() + 14), expected_header);
  const Bytes empty_track{'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xff, 0x2f, 0x00};
  for (int i = 0; i < 3; ++i) {
    // An empty track takes 8 bytes of chunk header and 4 of end-of-track event, so the tracks
    // start at 14, 26 and 38.
    const auto begin = file.value().begin() + 14 + 12 * i;
    EXPECT_EQ(Bytes(begin, begin + 12), empty_track) << i;
  }
}

TEST(SmfWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::uint16_t division;
    std::vector<SmfEventList> tracks;
    const char* error;
  };
  // Most inputs are just past a limit: channel 16, data byte 128, tempo 0x1000000, 65536 tracks.
  // Division 0x8000 has the top bit set, which marks SMPTE time in this format.
  const Case cases[] = {
      {"delta over 28 bits", 96, {{{0x10000000, SmfEndOfTrack{}}}},
       "varlen slice exceeds 28 bits"},
      {"channel 16", 96, {{{0, SmfNoteOn{16, 60, 1}}}}, "channel message outside MIDI bounds"},
      {"data byte 128", 96, {{{0, SmfControlChange{0, 7, 128}}}},
       "channel message outside MIDI bounds"},
      {"tempo over 24 bits", 96, {{{0, SmfTempo{0x1000000}}}}, "tempo exceeds 24 bit range"},
      {"SMPTE division", 0x8000, {{{0, SmfEndOfTrack{}}}}, "division outside metrical range"},
      {"zero division", 0, {{{0, SmfEndOfTrack{}}}}, "division outside metrical range"},
      {"65536 tracks", 96, std::vector<SmfEventList>(65536), "track count exceeds 16 bit range"},
  };
  for (const Case& c : cases) {
    for (SmfEncoding encoding : {SmfEncoding::Serial, SmfEncoding::Parallel}) {
      auto r = write_smf_format1(c.division, c.tracks, encoding);
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(SmfWriter, FirstFailingTrackInTrackOrderWinsInEveryMode) {
  std::vector<SmfEventList> tracks(64, SmfEventList{{0, SmfEndOfTrack{}}});
  tracks[40] = {{0, SmfTempo{0x1000000}}};
  tracks[7] = {{0, SmfNoteOn{16, 60, 1}}};
  // Tracks 3, 7 and 40 each break a different rule, so the text tells which one was reported. Here
  // the bad event is the second, yet it must win over track 7, which fails on its first.
  tracks[3] = {{0, SmfNoteOn{0, 60, 1}}, {0x10000000, SmfEndOfTrack{}}};
  for (SmfEncoding encoding : {SmfEncoding::Serial, SmfEncoding::Parallel, SmfEncoding::Auto}) {
    auto r = write_smf_format1(96, tracks, encoding);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "varlen slice exceeds 28 bits");
  }
}

}  // namespace
}  // namespace velloran::midi
