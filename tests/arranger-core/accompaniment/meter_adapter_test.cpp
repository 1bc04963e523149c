/*
 * Tests how a 4/4 song with a pickup or a moved barline is laid out on a nominal clock of full
 * bars, and how events on that clock find their way back. The helpers build small written songs,
 * adapt() runs the adapter, and the describe helpers turn its output into strings that show ids
 * and ticks on failure. Spans tie the clocks together: chords and sections go from written to
 * nominal ticks, and update_span_cursor goes the other way. Nominal ticks outside the spans hold
 * padding chords, which must not map back. The last test covers refusals.
 */
#include "arranger-core/accompaniment/meter_adapter/meter_adapter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velloran::arranger {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand beside the types
// and not in the unnamed namespace below, where that lookup would miss them.
inline void PrintTo(const MeterSpan& s, std::ostream* os) {
  *os << fmt::format("nominal {}..{} written {}..{}", s.nominal_start, s.nominal_end,
                     s.written_start, s.written_end);
}
inline void PrintTo(const SpanPlacement& p, std::ostream* os) {
  *os << fmt::format("tick {} length {}", p.tick, p.length);
}
inline void PrintTo(const GenerationError& e, std::ostream* os) { *os << e.display(); }

namespace {

using sequencer::ChordKind;
using sequencer::MeterPoint;
using sequencer::Song;
using sequencer::SongChord;
using sequencer::SongSection;
using sequencer::TimeSignature;

// kBeat and kBar hold only at 960 ticks per quarter, the resolution song_of sets. A test that
// changes the resolution has to work out its own bar length, as Refusals does with 96 ticks.
constexpr std::uint64_t kBeat = 960;
constexpr std::uint64_t kBar = 4 * kBeat;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

SongChord chord(std::string id, std::string symbol, std::uint64_t start, std::uint64_t length) {
  return SongChord{.id = std::move(id),
                   .symbol = std::move(symbol),
                   .source = "user",
                   .start_tick = start,
                   .length_ticks = length};
}

SongSection section(std::string id, std::uint64_t start, std::uint64_t end) {
  return SongSection{.id = id, .label = id, .start_tick = start, .end_tick = end};
}

// A phase of 0 puts a barline on the point itself. A phase of 3 * kBeat says that three beats of
// the bar are already over when the point starts, so one beat is left before the next barline.
MeterPoint point(std::uint64_t start, TimeSignature meter, std::uint64_t phase = 0,
                 std::vector<std::uint8_t> groups = {}) {
  return MeterPoint{
      .groups = std::move(groups), .start_tick = start, .phase_ticks = phase, .meter = meter};
}

// Schema 3, 100 BPM, 4/4 and 960 ticks per quarter are fixed here; tests that need other values
// overwrite them on the returned song. Chords keep the order in which they are passed, so a test
// can hand over unsorted ones.
Song song_of(std::uint64_t length, std::vector<MeterPoint> points, std::vector<SongChord> chords,
             std::vector<SongSection> sections) {
  return Song{.schema_version = 3,
              .title = "adapter",
              .tempo_bpm = 100.0f,
              .time_signature = {4, 4},
              .ticks_per_quarter = 960,
              .length_ticks = length,
              .meter_points = std::move(points),
              .sections = std::move(sections),
              .chords = std::move(chords)};
}

// ASSERT macros need a void function, so this records the failure with EXPECT and returns an empty
// AdaptedSong instead of reading a value that is not there. The message is built only when the
// check fails, so error() is not called on success.
AdaptedSong adapt(const Song& song) {
  auto adapted = adapt_phase_aware_meter(song);
  EXPECT_TRUE(adapted.has_value()) << adapted.error().display();
  return adapted.has_value() ? adapted.value() : AdaptedSong{};
}

// Prints the end tick in place of the length, so chords that touch show the same number twice:
// "0..2880" is followed by "2880..3840".
std::string describe(const SongChord& c) {
  return fmt::format("{} {} {}..{}", c.id, c.symbol, c.start_tick, c.start_tick + c.length_ticks);
}

std::vector<std::string> describe_chords(const Song& song) {
  std::vector<std::string> out;
  for (const SongChord& c : song.chords) out.push_back(describe(c));
  return out;
}

std::vector<std::string> describe_sections(const Song& song) {
  std::vector<std::string> out;
  for (const SongSection& s : song.sections) {
    out.push_back(fmt::format("{} {}..{}", s.id, s.start_tick, s.end_tick));
  }
  return out;
}

// Every cut chord must map back inside the written chord it came from.
void expect_chords_map_back(const Song& written, const AdaptedSong& adapted) {
  for (const SongChord& nominal : adapted.song.chords) {
    auto origin = adapted.chord_origins.find(nominal.id);
    auto placed = update_span_cursor(adapted.spans, nominal.start_tick, nominal.length_ticks);
    // A chord without an entry in chord_origins has to be padding. Its start must lie in no span,
    // so that an event placed there is dropped and not played at some written tick.
    if (origin == adapted.chord_origins.end()) {
      EXPECT_EQ(nominal.source, "unheard-meter-padding") << nominal.id;
      EXPECT_EQ(placed, std::nullopt) << nominal.id;
      continue;
    }
    // ASSERT leaves only this helper, not the calling test. It has to come before the dereferences
    // of placed below.
    ASSERT_TRUE(placed.has_value()) << nominal.id;
    // The cursor cuts an event at the end of its span. An unchanged length therefore shows that
    // the chord was already split at the seam and does not run out of its span.
    EXPECT_EQ(placed->length, nominal.length_ticks) << nominal.id;
    // Stays false when no written chord has the recorded id, so a wrong origin fails as well.
    bool inside = false;
    for (const SongChord& c : written.chords) {
      if (c.id != origin->second) continue;
      inside = placed->tick >= c.start_tick &&
               placed->tick + placed->length <= c.start_tick + c.length_ticks;
    }
    EXPECT_TRUE(inside) << nominal.id << " maps back to " << placed->tick;
  }
}

TEST(PhaseAwareMeter, OneBeatPickupIsPaddedOverTheFirstThreeBeats) {
  // 4/4 whose first written bar is its last beat.
  const Song song =
      song_of(kBeat + 2 * kBar, {point(0, {4, 4}, 3 * kBeat)},
              {chord("up", "G7", 0, kBeat), chord("c", "C", kBeat, kBar),
               chord("f", "F", kBeat + kBar, kBar)},
              {section("intro", 0, kBeat), section("verse", kBeat, kBeat + 2 * kBar)});
  // The phase of 2880 puts written tick 0 at nominal 2880, and the rest of the song moves by the
  // same amount: its 8640 ticks end at 11520, exactly three bars, so no padding is needed at the
  // end.
  const AdaptedSong adapted = adapt(song);

  // Bars that stay adjacent on the nominal clock form a single span.
  EXPECT_EQ(adapted.spans, (std::vector<MeterSpan>{{3 * kBeat, 3 * kBar, 0, kBeat + 2 * kBar}}));
  EXPECT_EQ(adapted.song.length_ticks, 3 * kBar);
  // Padding and written chords share one running number. The padding takes 0, so "up" gets 1, and
  // its written id follows the number.
  EXPECT_EQ(describe_chords(adapted.song),
            (std::vector<std::string>{
                "meter-padding:0 N.C. 0..2880", "meter-composition:1:up G7 2880..3840",
                "meter-composition:2:c C 3840..7680", "meter-composition:3:f F 7680..11520"}));
  EXPECT_EQ(adapted.song.chords[0], make_meter_padding_chord(0, 3 * kBeat, 0));
  EXPECT_EQ(adapted.chord_origins,
            (std::map<std::string, std::string>{{"meter-composition:1:up", "up"},
                                                {"meter-composition:2:c", "c"},
                                                {"meter-composition:3:f", "f"}}));
  EXPECT_EQ(describe_sections(adapted.song),
            (std::vector<std::string>{"intro 2880..3840", "verse 3840..11520"}));
  // The phase now lives in the spans, so the adapted song is plain 4/4 without meter points.
  EXPECT_TRUE(adapted.song.meter_points.empty());
  EXPECT_EQ(adapted.song.tempo_bpm, song.tempo_bpm);
  EXPECT_EQ(adapted.song.time_signature, (TimeSignature{4, 4}));
  expect_chords_map_back(song, adapted);
}

TEST(PhaseAwareMeter, MovedBarlineIsLaidOnTheNominalGridAndMapsBack) {
  // A 4/4 point 160 ticks into bar 1 cuts that bar short, so the next written
  // bar starts nominal bar 2. The song ends one beat into a bar, so padding
  // closes the nominal clock. Chords are listed out of order.
  const std::uint64_t moved = kBar + 160;             // 4000
  const std::uint64_t length = moved + kBar + kBeat;  // 8800
  const Song song = song_of(
      length, {point(moved, {4, 4})},
      {chord("g", "G", 3900, 1100), chord("f", "F", 5000, length - 5000), chord("c", "C", 0, 3900)},
      {section("a", 0, 2000), section("b", 2000, length), section("seam", 3940, 4100)});
  const AdaptedSong adapted = adapt(song);

  // The first span stops at 4000 although its nominal bar runs to 7680. The second starts at 7680,
  // which is 3680 ticks later than written, so the song's end moves from 8800 to 12480. The ticks
  // from there to 15360 belong to no span.
  EXPECT_EQ(adapted.spans,
            (std::vector<MeterSpan>{{0, moved, 0, moved}, {2 * kBar, 12480, moved, length}}));
  EXPECT_EQ(adapted.song.length_ticks, 4 * kBar);
  // The chords come out ordered by start, though the song lists g first. Chord g, written
  // 3900..5000, is split at 4000: 100 ticks stay before the seam and the other 1000 land on
  // 7680..8680.
  EXPECT_EQ(describe_chords(adapted.song),
            (std::vector<std::string>{
                "meter-composition:0:c C 0..3900", "meter-composition:1:g G 3900..4000",
                "meter-padding:2 N.C. 4000..7680", "meter-composition:3:g G 7680..8680",
                "meter-composition:4:f F 8680..12480", "meter-padding:5 N.C. 12480..15360"}));
  // Both pieces of g name the same written chord; only the running number keeps their ids apart.
  EXPECT_EQ(adapted.chord_origins.at("meter-composition:1:g"), "g");
  EXPECT_EQ(adapted.chord_origins.at("meter-composition:3:g"), "g");
  EXPECT_EQ(adapted.chord_origins.count("meter-padding:2"), 0u);
  // A section across the seam runs from its mapped start to its mapped end,
  // padding included.
  EXPECT_EQ(describe_sections(adapted.song),
            (std::vector<std::string>{"a 0..2000", "b 2000..12480", "seam 3940..7780"}));
  expect_chords_map_back(song, adapted);
}

// Without meter points both clocks agree and one span covers the song. Only the tail is new: 8640
// ticks are two bars and a beat, so padding fills 8640..11520.
TEST(PhaseAwareMeter, PlainSongIsPaddedToWholeBars) {
  Song song = song_of(2 * kBar + kBeat, {}, {chord("c", "C", 0, 2 * kBar + kBeat)},
                      {section("a", 0, 2 * kBar + kBeat)});
  song.schema_version = 2;
  const AdaptedSong adapted = adapt(song);
  EXPECT_EQ(adapted.spans, (std::vector<MeterSpan>{{0, 2 * kBar + kBeat, 0, 2 * kBar + kBeat}}));
  EXPECT_EQ(describe_chords(adapted.song),
            (std::vector<std::string>{"meter-composition:0:c C 0..8640",
                                      "meter-padding:1 N.C. 8640..11520"}));
  EXPECT_EQ(describe_sections(adapted.song), (std::vector<std::string>{"a 0..8640"}));
  EXPECT_EQ(adapted.song.schema_version, 2u);
}

TEST(PhaseAwareMeter, PaddingChordIsAnUnheardLabel) {
  // The second argument is an end tick, not a length: 100 and 400 give 300 ticks. The third only
  // numbers the id.
  EXPECT_EQ(make_meter_padding_chord(100, 400, 7), (SongChord{.id = "meter-padding:7",
                                                              .symbol = "N.C.",
                                                              .source = "unheard-meter-padding",
                                                              .start_tick = 100,
                                                              .length_ticks = 300,
                                                              .weight = 1.0f,
                                                              .root = 0,
                                                              .bass = 12,
                                                              .kind = ChordKind::Unknown}));
}

TEST(PhaseAwareMeter, ChordOverlapTest) {
  struct Case {
    const char* name;
    std::vector<SongChord> chords;
    bool overlap;
  };
  // Spans are half open, so an end at 10 and a start at 10 merely touch. In the last case 5 + kMax
  // would wrap to 4 and hide the overlap; an end held at kMax still lies past kMax - 1.
  const Case cases[] = {
      {"none", {}, false},
      {"touching", {chord("a", "C", 0, 10), chord("b", "F", 10, 5)}, false},
      {"one tick", {chord("a", "C", 0, 10), chord("b", "F", 9, 5)}, true},
      {"same start", {chord("a", "C", 0, 10), chord("b", "F", 0, 5)}, true},
      {"saturated end", {chord("a", "C", 5, kMax), chord("b", "F", kMax - 1, 1)}, true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(chord_spans_overlap(test.chords), test.overlap) << test.name;
  }
}

TEST(PhaseAwareMeter, SpanCursorMapsBackOrDrops) {
  const std::vector<MeterSpan> spans{{0, 4000, 0, 4000}, {7680, 12480, 4000, 8800}};
  struct Case {
    std::uint64_t tick;
    std::uint64_t length;
    std::optional<SpanPlacement> placed;
  };
  // The start tick decides: 7679 with length 5 reaches into the second span but is dropped,
  // because 7679 itself is padding. Inside a span the offset is kept, so 12479 becomes 4000 +
  // (12479 - 7680) = 8799.
  const Case cases[] = {
      {0, 10, SpanPlacement{0, 10}},
      {3999, 10, SpanPlacement{3999, 1}},  // cut at the span's end
      {4000, 1, std::nullopt},             // padding gap
      {7679, 5, std::nullopt},
      {7680, 100, SpanPlacement{4000, 100}},
      {12479, 1, SpanPlacement{8799, 1}},
      {12480, 1, std::nullopt},   // past the last span
      {100, 0, std::nullopt},     // an empty event
      {100, kMax, std::nullopt},  // the end overflows
  };
  for (const Case& test : cases) {
    EXPECT_EQ(update_span_cursor(spans, test.tick, test.length), test.placed)
        << test.tick << "+" << test.length;
  }
  EXPECT_EQ(update_span_cursor({}, 0, 1), std::nullopt);
}

TEST(PhaseAwareMeter, Refusals) {
  // The harmony need not fill the song, so the ticks left without a chord are not what causes a
  // refusal here.
  const auto c = [](std::uint64_t length) { return std::vector{chord("c", "C", 0, length)}; };
  const std::string uniform =
      "this phase-aware adapter admits actual uniform 4/4 only; mixed meter and grouping need "
      "the per-meter composer";
  Song slow = song_of(2 * kBar, {}, c(kBar), {});
  slow.tempo_bpm = 10.0f;
  // At 24 ticks per quarter a 4/4 bar has 96 ticks, so this song has 4097 bars and its last is bar
  // 4096, counted from 0. Without the lower resolution set below, the same length would be only
  // about 102 bars.
  Song long_plain = song_of(4097 * 96, {}, {}, {});
  long_plain.ticks_per_quarter = 24;
  long_plain.chords = {chord("c", "C", 0, 96)};
  struct Case {
    const char* name;
    Song song;
    GenerationError error;
  };
  // Most rows fix the error text. The last one takes its expected error from validate_song on the
  // same song, so it checks that the adapter hands that error on, whatever its wording.
  const Case cases[] = {
      {"three-four later on", song_of(3 * kBar, {point(kBar, {3, 4})}, c(kBar), {}),
       GenerationError::song_model(uniform)},
      {"four-four with beat groups",
       song_of(3 * kBar, {point(kBar, {4, 4}, 0, {2, 2})}, c(kBar), {}),
       GenerationError::song_model(uniform)},
      {"chords overlap by one tick",
       song_of(2 * kBar, {}, {chord("b", "F", kBar - 1, kBar), chord("a", "C", 0, kBar)}, {}),
       GenerationError::song_model("phase-aware harmony must not contain overlapping chord spans")},
      {"bar 4096", long_plain,
       GenerationError::song_model("phase-aware composition exceeds 4096 nominal bars")},
      {"written song invalid", slow,
       GenerationError::song_model("tempo 10 must be finite and in 20..=320 BPM")},
      {"written chord invalid", song_of(kBar, {}, {chord("x", "H7", 0, kBar)}, {}),
       GenerationError::from_song(
           sequencer::validate_song(song_of(kBar, {}, {chord("x", "H7", 0, kBar)}, {})).error())},
  };
  for (const Case& test : cases) {
    auto adapted = adapt_phase_aware_meter(test.song);
    ASSERT_FALSE(adapted.has_value()) << test.name;
    EXPECT_EQ(adapted.error(), test.error) << test.name << ": " << adapted.error().display();
  }
  // The last bar the adapter lays out is bar 4095.
  long_plain.length_ticks = 4096 * 96;
  // adapt() reports a refusal itself, so the result can be ignored; being accepted is the whole
  // check.
  adapt(long_plain);
  // Chords that touch end to start are harmony the adapter takes.
  adapt(song_of(2 * kBar, {}, {chord("a", "C", 0, kBar), chord("b", "F", kBar, kBar)}, {}));
}

}  // namespace
}  // namespace velloran::arranger
