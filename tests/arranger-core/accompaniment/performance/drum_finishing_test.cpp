/*
 * Runs two passes that edit a drum part in place. normalise_drum_events sorts the hits by tick and
 * rank, drops repeats of a voice at one tick and lets at most two hand hits sound together;
 * voice_style_fills first moves fill strokes to the voices of a style and then normalises. The
 * tests write parts as short Hit lists, expand them with events_of, run a pass and compare the
 * lines that describe makes from the result and from the expected part.
 */
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

// The defaults let a case name just the fields it is about. Two hits that leave velocity and
// duration alone are equally loud and long, and several hi-hat cases depend on that tie.
struct Hit {
  std::uint64_t start = 0;
  std::uint8_t voice = 0;
  std::uint8_t articulation = 0;
  bool accent = false;
  bool fill = false;
  std::uint8_t velocity = 90;
  std::uint64_t duration = 120;
};

// Chord, section and energy are the same for every event, so nothing but the fields of Hit can
// tell two events apart.
DrumEvent event(const Hit& h) {
  return DrumEvent{.chord_id = std::string("c1"),
                   .section_id = "verse",
                   .start = h.start,
                   .duration = h.duration,
                   .accent = h.accent,
                   .fill = h.fill,
                   .articulation = h.articulation,
                   .voice = h.voice,
                   .energy = 10,
                   .velocity = h.velocity};
}

std::vector<DrumEvent> events_of(const std::vector<Hit>& hits) {
  std::vector<DrumEvent> out;
  for (const Hit& h : hits) out.push_back(event(h));
  return out;
}

// Turns events into text so that a failed comparison can be read at once: an accented closed
// hi-hat at tick 0 becomes "0:v2 a0 A vel90". Duration is not part of the text, so it matters to
// these tests only through its effect on which hits survive.
std::vector<std::string> describe(const std::vector<DrumEvent>& events) {
  std::vector<std::string> out;
  for (const DrumEvent& e : events) {
    out.push_back(fmt::format("{}:v{} a{}{}{} vel{}", e.start, e.voice, e.articulation, e.accent ? " A" : "",
                              e.fill ? " F" : "", e.velocity));
  }
  return out;
}

struct HiHatCase {
  const char* name;
  Hit closed;
  Hit open;
  // The open hit is expected to survive in every case; this flag says whether the closed hit stays
  // beside it.
  bool closed_kept;
  bool open_first = false;  // a choke sorts before plain timekeeping

  // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const HiHatCase& c, std::ostream* os) { *os << c.name; }
};

class HiHatConflict : public ::testing::TestWithParam<HiHatCase> {};

TEST_P(HiHatConflict, TheOpenHiHatWinsUnlessTheClosedOneCarriesMore) {
  const HiHatCase& c = GetParam();
  auto events = events_of({c.closed, c.open});
  normalise_drum_events(events);
  std::vector<DrumEvent> expected;
  // The expected list is built in sorted order, because the comparison covers order as well as
  // content. The closed hi-hat normally comes first by its lower voice number.
  if (c.closed_kept && !c.open_first) expected.push_back(event(c.closed));
  expected.push_back(event(c.open));
  if (c.closed_kept && c.open_first) expected.push_back(event(c.closed));
  EXPECT_EQ(describe(events), describe(expected));
}

// A plain closed stroke gives way to a sounding open one. An accented one gives way only if the
// open stroke has the accent flag too and is at least as loud and as long: velocity 90 for 100
// ticks merges into 100 for 120 ticks, but velocity 100 does not merge into 90, nor duration 200
// into 100. The accent articulation on both strokes without the flag is not enough. A choke or a
// silent open stroke removes nothing, and the two must share a tick.
INSTANTIATE_TEST_SUITE_P(
    Pairs, HiHatConflict,
    ::testing::Values(
        HiHatCase{"both plain", {.voice = 2}, {.voice = 3}, false},
        HiHatCase{"accented closed over a plain open", {.voice = 2, .accent = true}, {.voice = 3}, true},
        HiHatCase{
            "accent articulation over a plain open", {.voice = 2, .articulation = 2}, {.voice = 3}, true},
        HiHatCase{"accents merge into a longer, louder open",
                  {.voice = 2, .articulation = 2, .accent = true, .velocity = 90, .duration = 100},
                  {.voice = 3, .articulation = 2, .accent = true, .velocity = 100, .duration = 120},
                  false},
        HiHatCase{"a quieter open cannot take the accent",
                  {.voice = 2, .articulation = 2, .accent = true, .velocity = 100},
                  {.voice = 3, .articulation = 2, .accent = true, .velocity = 90},
                  true},
        HiHatCase{"a shorter open cannot take the accent",
                  {.voice = 2, .accent = true, .duration = 200},
                  {.voice = 3, .accent = true, .duration = 100},
                  true},
        HiHatCase{"an accent merges only into an accent",
                  {.voice = 2, .articulation = 2},
                  {.voice = 3, .articulation = 2},
                  true},
        HiHatCase{"equal accented strokes merge",
                  {.voice = 2, .accent = true},
                  {.voice = 3, .accent = true},
                  false},
        HiHatCase{
            "a choke is never merged", {.voice = 2, .articulation = 6, .velocity = 0}, {.voice = 3}, true},
        HiHatCase{"an open choke takes nothing",
                  {.voice = 2},
                  {.voice = 3, .articulation = 6, .velocity = 0},
                  true,
                  true},
        HiHatCase{"a silent open takes nothing", {.voice = 2}, {.voice = 3, .velocity = 0}, true},
        HiHatCase{"other ticks do not meet", {.start = 0, .voice = 2}, {.start = 240, .voice = 3}, true}));

TEST(NormaliseDrumEvents, KeepsTheKickAndTheFirstTwoHandHits) {
  // The hands go to the first two hits in sorted order, not in input order: voice 9 comes first
  // here, but sorts behind 1 and 7 and is dropped.
  auto events = events_of({{.voice = 9}, {.voice = 1}, {.voice = 0}, {.voice = 7}});
  normalise_drum_events(events);
  EXPECT_EQ(describe(events), describe(events_of({{.voice = 0}, {.voice = 1}, {.voice = 7}})));
}

TEST(NormaliseDrumEvents, KickAndPedalNeverCountAsHands) {
  // The plain ride is timekeeping and sorts after the crash, so it is the
  // hand hit that finds no hand left.
  auto events = events_of({{.voice = 4}, {.voice = 1}, {.voice = 5}, {.voice = 0}, {.voice = 6}});
  // Voices 1 and 6 take the two hands while 0 and 4 pass beside them, so four hits can remain at
  // one tick.
  normalise_drum_events(events);
  EXPECT_EQ(describe(events), describe(events_of({{.voice = 0}, {.voice = 1}, {.voice = 4}, {.voice = 6}})));
}

TEST(NormaliseDrumEvents, GrooveHitsSortBeforeTimekeepingAndFills) {
  auto events = events_of({
      {.start = 480, .voice = 2},                   // a later tick
      {.start = 0, .voice = 2},                     // plain timekeeping: rank 1, not a fill
      {.start = 0, .voice = 1, .fill = true},       // fill: rank 1, before other rank-1 hits
      {.start = 0, .voice = 1, .articulation = 1},  // ghost snare: rank 0, after non-ghosts
      {.start = 0, .voice = 5, .accent = true},     // accented ride: rank 0
      {.start = 0, .voice = 0},                     // kick: rank 0
  });
  // After sorting, tick 0 reads kick, ride, ghost snare, fill snare, hi-hat. The count of free
  // hands starts again at tick 480, so the plain hi-hat there stays although the one at tick 0 is
  // dropped.
  normalise_drum_events(events);
  // The ride and the ghost snare take the two hands at tick 0; the fill
  // snare repeats a voice and the plain hat finds no hand left.
  EXPECT_EQ(describe(events), describe(events_of({{.start = 0, .voice = 0},
                                                  {.start = 0, .voice = 5, .accent = true},
                                                  {.start = 0, .voice = 1, .articulation = 1},
                                                  {.start = 480, .voice = 2}})));
}

TEST(NormaliseDrumEvents, TheFirstOfEqualHitsOnOneVoiceSurvives) {
  auto events = events_of({{.start = 960, .voice = 1, .velocity = 70},
                           {.start = 0, .voice = 1, .velocity = 50},
                           {.start = 960, .voice = 1, .velocity = 80}});
  // For equal rank and voice the input order has to survive the sort. The hit of velocity 70 is
  // kept over the later one of 80, so position decides and loudness does not.
  normalise_drum_events(events);
  EXPECT_EQ(describe(events), describe(events_of({{.start = 0, .voice = 1, .velocity = 50},
                                                  {.start = 960, .voice = 1, .velocity = 70}})));
}

TEST(NormaliseDrumEvents, AnEmptyPartStaysEmpty) {
  std::vector<DrumEvent> events;
  normalise_drum_events(events);
  EXPECT_TRUE(events.empty());
}

// Style codes chosen for the different routes through voice_style_fills: 40 sends fills to the
// pedal, 51 to the toms, 4 turns snare fills into side-stick strokes, and 0 does none of these.
constexpr std::uint8_t kPop = 0;
constexpr std::uint8_t kBallad = 4;
constexpr std::uint8_t kBluegrass = 40;
constexpr std::uint8_t kCinematic = 51;

TEST(VoiceStyleFills, BluegrassFillsMoveToTheHiHatPedalAtThreeQuartersVelocity) {
  auto events =
      events_of({{.start = 0, .voice = 1, .articulation = 2, .accent = true, .fill = true, .velocity = 100},
                 {.start = 240, .voice = 8, .fill = true, .velocity = 81},
                 {.start = 480, .voice = 1, .velocity = 90}});
  // Three quarters is cut down to a whole number: 100 gives 75 and 81 gives 60.75, stored as 60.
  // The moved snare loses its articulation but keeps its accent flag, and the stroke at 480 is not
  // a fill, so it is left alone.
  voice_style_fills(kBluegrass, events);
  EXPECT_EQ(describe(events),
            describe(events_of({{.start = 0, .voice = 4, .accent = true, .fill = true, .velocity = 75},
                                {.start = 240, .voice = 4, .fill = true, .velocity = 60},
                                {.start = 480, .voice = 1, .velocity = 90}})));
}

TEST(VoiceStyleFills, TomFillStylesKeepTheirTomsAndMoveTheRestToTheLowTom) {
  auto events = events_of({{.start = 0, .voice = 1, .articulation = 1, .fill = true, .velocity = 1},
                           {.start = 120, .voice = 9, .fill = true, .velocity = 2},
                           {.start = 240, .voice = 8, .fill = true, .velocity = 3},
                           {.start = 360, .voice = 2, .fill = true, .velocity = 127}});
  // Voices 8 and 9 keep their place but are still scaled: 2 gives 1.5, stored as 1, and 3 gives
  // 2.25, stored as 2. The snare and the hi-hat go to voice 7, where 127 becomes 95.
  voice_style_fills(kCinematic, events);
  // A velocity below 2 gains one so that it stays audible.
  EXPECT_EQ(describe(events),
            describe(events_of({{.start = 0, .voice = 7, .fill = true, .velocity = 1},
                                {.start = 120, .voice = 9, .fill = true, .velocity = 1},
                                {.start = 240, .voice = 8, .fill = true, .velocity = 2},
                                {.start = 360, .voice = 7, .fill = true, .velocity = 95}})));
}

TEST(VoiceStyleFills, SideStickStylesPlayTheirSnareFillsOnTheRim) {
  const std::vector<Hit> hits{{.start = 0, .voice = 1, .articulation = 2, .accent = true, .fill = true},
                              {.start = 240, .voice = 9, .fill = true},
                              {.start = 480, .voice = 1}};
  auto ballad = events_of(hits);
  // Only the snare fill changes, from articulation 2 to 4. Its velocity stays at 90, unlike in the
  // two routes that move a fill to another voice, and the tom fill and the plain snare pass
  // through.
  voice_style_fills(kBallad, ballad);
  EXPECT_EQ(describe(ballad),
            describe(events_of({{.start = 0, .voice = 1, .articulation = 4, .accent = true, .fill = true},
                                {.start = 240, .voice = 9, .fill = true},
                                {.start = 480, .voice = 1}})));
  // Pop has neither switch: only the normalisation runs.
  auto pop = events_of(hits);
  // The input is already sorted with one hit per tick, so normalising it must give the same part
  // back.
  voice_style_fills(kPop, pop);
  EXPECT_EQ(describe(pop), describe(events_of(hits)));
}

TEST(VoiceStyleFills, NormalisesAfterVoicing) {
  // Two fill strokes on different toms become two low-tom hits at one
  // tick; only the first survives.
  auto events = events_of({{.start = 480, .voice = 1, .fill = true, .velocity = 80},
                           {.start = 480, .voice = 2, .fill = true, .velocity = 40},
                           {.start = 0, .voice = 0}});
  // Normalising before the move would see two different voices and keep both, leaving a doubled
  // voice 7 at tick 480. The stroke of 80 comes first in the input, so it survives at 80 * 3/4 =
  // 60. The kick moves from the end to the front, which shows that the sort ran as well.
  voice_style_fills(kCinematic, events);
  EXPECT_EQ(describe(events),
            describe(events_of(
                {{.start = 0, .voice = 0}, {.start = 480, .voice = 7, .fill = true, .velocity = 60}})));
}

}  // namespace
}  // namespace velloran::arranger
