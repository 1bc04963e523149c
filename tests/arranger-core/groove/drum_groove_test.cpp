/*
 * Checks where drum hits fall, how loud and long they are, and which errors come back when chord
 * spans are turned into timed hits. Most tests build a profile with profile_for, run one span
 * through clock_one and reduce the hits to whole numbers with placed or starts_of, so that
 * expected lists compare exactly. With a tempo the hits follow the meter; with neither a tempo nor
 * beat times the span is cut into slots. Later tests drive whole sections through
 * clock_drum_groove, then try the beat warp and the bar range on their own. Tests share no state,
 * since profiles are built afresh for each case.
 */
#include "arranger-core/groove/generation/drum_groove.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "arranger-core/accompaniment/performance/drum_feel.hpp"

namespace velloran::arranger {
namespace {

using rhythm::GrooveFeel;

// The numbers matter beyond naming: hits that start together are expected in ascending voice
// number, so a kick precedes a hat on the same beat. Voices 7 and 8 have no constant and appear as
// plain numbers in the post-rock test.
constexpr std::uint8_t kKick = 0;
constexpr std::uint8_t kSnare = 1;
constexpr std::uint8_t kClosedHat = 2;
constexpr std::uint8_t kOpenHat = 3;
constexpr std::uint8_t kPedal = 4;
constexpr std::uint8_t kRide = 5;
constexpr std::uint8_t kCrash = 6;
// NaN compares false with every bound, so a check written as "below the minimum or above the
// maximum" lets it through. The tests feed it in to see that it is refused explicitly.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The kit holds voices 0 to 9, so a test that wants a voice filtered out must shrink it. Passing
// std::nullopt as tempo leads to the slot clock instead of the meter grid. Fields not set here
// keep their defaults, so tests of swing, groove feel or other meters must set those themselves.
DrumGrooveProfile profile_for(DrumFeel feel, std::uint8_t grid,
                              std::optional<float> tempo = 120.0f) {
  DrumGrooveProfile profile;
  profile.voices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  profile.tempo = tempo;
  profile.grid = grid;
  profile.feel = static_cast<std::uint8_t>(feel);
  return profile;
}

TimedChord chord(std::string symbol, float start, float end) {
  return {std::move(symbol), start, end};
}

// (voice, start in thousandths of a quarter at 120 BPM, velocity in thousandths).
using Placed = std::tuple<int, long, long>;

// Keeps the order of the hits, so comparing the result also checks their sorting. At 120 BPM a
// quarter lasts 0.5 s, hence the factor 2000: a start of 0.25 s becomes 500. Rounding to whole
// numbers absorbs float error and allows exact equality.
std::vector<Placed> placed(const std::vector<TimedDrumHit>& hits) {
  std::vector<Placed> out;
  for (const auto& hit : hits) {
    out.emplace_back(hit.voice, std::lround(hit.start * 2000.0),
                     std::lround(hit.velocity * 1000.0));
  }
  return out;
}

// The factor is fixed at 2000 whatever the profile's tempo. For a span without a tempo the result
// is therefore just seconds times 2000, so 1.5 s reads as 3000.
std::vector<long> starts_of(const std::vector<TimedDrumHit>& hits, std::uint8_t voice) {
  std::vector<long> out;
  for (const auto& hit : hits) {
    if (hit.voice == voice) out.push_back(std::lround(hit.start * 2000.0));
  }
  return out;
}

// Clocks the span with its own bounds as the last two arguments. EXPECT is used because ASSERT
// cannot return from a function with a result. On an error the test is marked as failed and an
// empty segment is returned, so the caller's comparisons still run.
DrumSegmentClocking clock_one(const DrumGrooveProfile& profile, const TimedChord& span,
                              std::uint8_t energy = 0, bool first = false) {
  auto result =
      clock_drum_segment(span, profile, std::string("Verse"), first, energy, span.start, span.end);
  EXPECT_TRUE(result.has_value()) << result.error().display();
  return result.has_value() ? result.value() : DrumSegmentClocking{};
}

TEST(DrumGrooveMeterGrid, RockBackbeatLaysKicksSnaresAndOneHatPerEighth) {
  const auto segment = clock_one(profile_for(DrumFeel::RockBackbeat, 2), chord("C", 0.0f, 2.0f));
  // One 4/4 bar of 2 s. The kick plays on beats 0 and 2 and on the eighth at 3.5, the snare on
  // beats 1 and 3. At equal starts the lower voice comes first, which is why the snare stands
  // before the hat at 1000.
  const std::vector<Placed> expected = {
      {kKick, 0, 840},         {kClosedHat, 0, 620},    {kClosedHat, 500, 620},
      {kSnare, 1000, 820},     {kClosedHat, 1000, 620}, {kClosedHat, 1500, 620},
      {kKick, 2000, 840},      {kClosedHat, 2000, 620}, {kClosedHat, 2500, 620},
      {kSnare, 3000, 820},     {kClosedHat, 3000, 620}, {kKick, 3500, 840},
      {kClosedHat, 3500, 620},
  };
  EXPECT_EQ(placed(segment.hits), expected);
  for (const auto& hit : segment.hits) {
    EXPECT_EQ(hit.symbol, "C");
    EXPECT_EQ(hit.section, std::optional<std::string>("Verse"));
    EXPECT_EQ(hit.lanes.size(), 1u);
    // A hit lasts 45 % of a sixteenth.
    EXPECT_NEAR(hit.end - hit.start, 0.05625f, 1e-6f);
  }
  EXPECT_EQ(segment.end_bound, 2.0f);
}

// One parameterised case. The span runs from 0 to span_end seconds, so 1.5 at 120 BPM covers three
// quarters, which is one 6/8 bar.
struct GridCase {
  std::string name;
  DrumFeel feel;
  std::uint8_t grid;
  sequencer::TimeSignature meter;
  GrooveFeel groove;
  float swing;
  float span_end;
  std::vector<std::pair<int, std::vector<long>>>
      voices;  // voice -> starts in thousandths of a quarter
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in reports
// instead of a dump of the struct's bytes. It has to stay in the same namespace as GridCase.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class DrumGrooveGridTimes : public ::testing::TestWithParam<GridCase> {};

TEST_P(DrumGrooveGridTimes, PlacesEachVoiceOnItsSteps) {
  const GridCase& c = GetParam();
  DrumGrooveProfile profile = profile_for(c.feel, c.grid);
  profile.meter = c.meter;
  profile.groove_feel = c.groove;
  profile.swing = c.swing;
  const auto segment = clock_one(profile, chord("C", 0.0f, c.span_end));
  // Voices that a case does not list go unchecked. A voice listed with no starts must be silent,
  // as the closed hat is in the country case.
  for (const auto& [voice, starts] : c.voices) {
    EXPECT_EQ(starts_of(segment.hits, static_cast<std::uint8_t>(voice)), starts)
        << "voice " << voice;
  }
}

// Swing 0.3 delays an off-beat eighth by 0.3 of the 500 between eighths, so a hat moves from 500
// to 650. A triplet groove puts it at two thirds of the beat instead: 500 becomes 667, and the
// kick at 3500 becomes 3667. The lambda at the end turns each name into part of the test name, so
// names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrumGrooveGridTimes,
    ::testing::Values(
        // 6/8 beats in dotted quarters: two beats, so one kick and one snare per bar.
        GridCase{"compound_six_eight",
                 DrumFeel::RockBackbeat,
                 2,
                 {6, 8},
                 GrooveFeel::none(),
                 0.0f,
                 1.5f,
                 {{kKick, {0}}, {kSnare, {1500}}, {kClosedHat, {0, 500, 1000, 1500, 2000, 2500}}}},
        // Swing without a groove feel delays the off-beat hats, never the kick.
        GridCase{
            "swing_delays_timekeeping_only",
            DrumFeel::RockBackbeat,
            2,
            {4, 4},
            GrooveFeel::none(),
            0.3f,
            2.0f,
            {{kKick, {0, 2000, 3500}}, {kClosedHat, {0, 650, 1000, 1650, 2000, 2650, 3000, 3650}}}},
        // A triplet groove moves every off-beat eighth, kick included.
        GridCase{
            "triplet_groove_moves_offbeats",
            DrumFeel::RockBackbeat,
            2,
            {4, 4},
            GrooveFeel::triplet(),
            0.0f,
            2.0f,
            {{kKick, {0, 2000, 3667}}, {kClosedHat, {0, 667, 1000, 1667, 2000, 2667, 3000, 3667}}}},
        // The ride keeps triplet steps 0 and 2 of each beat and is never delayed.
        GridCase{"ride_swing_skips_middle_triplet",
                 DrumFeel::JazzRideSwing,
                 3,
                 {4, 4},
                 GrooveFeel::none(),
                 0.3f,
                 2.0f,
                 {{kRide, {0, 667, 1000, 1667, 2000, 2667, 3000, 3667}},
                  {kKick, {0, 2333}},
                  {kPedal, {1000, 3000}},
                  {kSnare, {1333, 3333}}}},
        // Sixteenth ghosts need a sixteenth grid: grid 2 drops them.
        GridCase{"funk_grid_two_drops_ghosts",
                 DrumFeel::FunkGhostPocket,
                 2,
                 {4, 4},
                 GrooveFeel::none(),
                 0.0f,
                 2.0f,
                 {{kSnare, {1000, 3000}}}},
        GridCase{"funk_grid_four_keeps_ghosts",
                 DrumFeel::FunkGhostPocket,
                 4,
                 {4, 4},
                 GrooveFeel::none(),
                 0.0f,
                 2.0f,
                 {{kSnare, {750, 1000, 1750, 2750, 3000, 3750}}}},
        // The country train keeps its ghost snares from grid 2 on.
        GridCase{"country_grid_two_keeps_ghosts",
                 DrumFeel::CountryTrain,
                 2,
                 {4, 4},
                 GrooveFeel::none(),
                 0.0f,
                 2.0f,
                 {{kSnare, {0, 500, 1000, 1500, 2000, 2500, 3000, 3500}}, {kClosedHat, {}}}}),
    [](const auto& info) { return info.param.name; });

TEST(DrumGrooveMeterGrid, PostRockBuildOpensAndAddsTomsPastFiftyFivePercent) {
  struct Case {
    std::uint8_t energy;
    std::vector<long> closed;
    std::vector<long> open;
  };
  // The span of 4 s holds eight quarters. At energy 0 the hat at 4000, halfway through, is still
  // closed and the one at 5000, at 62.5 %, is open. At energy 3 the hats are open from the start,
  // but the toms stay at 5500, 6500 and 7500, so energy does not move them.
  const std::vector<Case> cases = {
      {0, {0, 1000, 2000, 3000, 4000}, {5000, 6000, 7000}},
      {3, {}, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}},
  };
  for (const auto& c : cases) {
    const auto segment =
        clock_one(profile_for(DrumFeel::PostRockBuild, 2), chord("Em", 0.0f, 4.0f), c.energy);
    // The braces turn the uint8_t into an int; streamed as it is, it would print as a character.
    EXPECT_EQ(starts_of(segment.hits, kClosedHat), c.closed) << "energy " << int{c.energy};
    EXPECT_EQ(starts_of(segment.hits, kOpenHat), c.open) << "energy " << int{c.energy};
    EXPECT_EQ(starts_of(segment.hits, 8), (std::vector<long>{5500, 6500}))
        << "energy " << int{c.energy};
    EXPECT_EQ(starts_of(segment.hits, 7), (std::vector<long>{7500})) << "energy " << int{c.energy};
  }
}

TEST(DrumGrooveJazzCombo, FirstBarRideKickPedalAndCompingSnare) {
  // An off-beat eighth lands at two thirds of its beat, so the one after beat 1 is at 1000 + 667 =
  // 1667. Three voices share beat 1 and are listed by number: kick, pedal, ride.
  const auto segment = clock_one(profile_for(DrumFeel::JazzSwing, 2), chord("Dm7", 0.0f, 2.0f));
  // Without a groove feel the combo swings 2:1, so off-beats land on the last triplet.
  const std::vector<Placed> expected = {
      {kKick, 0, 240},    {kRide, 0, 670},     {kKick, 1000, 190},  {kPedal, 1000, 560},
      {kRide, 1000, 750}, {kSnare, 1667, 450}, {kRide, 1667, 430},  {kKick, 2000, 190},
      {kRide, 2000, 670}, {kKick, 3000, 190},  {kPedal, 3000, 560}, {kRide, 3000, 750},
      {kRide, 3667, 430},
  };
  EXPECT_EQ(placed(segment.hits), expected);
}

TEST(DrumGrooveJazzCombo, CompingSnareRotatesOverFourBarsByGrid) {
  struct Case {
    std::uint8_t grid;
    std::vector<long> snares;
  };
  // Eight seconds make four bars of 4000 each. With grid 2 the snares fall at 1667 in bar one,
  // 2667 in bar two, 0 and 3667 in bar three and 667 in bar four. Grid 3 keeps all of these and
  // adds four more. Grid 1 is no subset of them: its single snare, 3667 into the last bar, is
  // absent from the other two lists.
  const std::vector<Case> cases = {
      {1, {15667}},
      {2, {1667, 6667, 8000, 11667, 12667}},
      {3, {1667, 2667, 6667, 7667, 8000, 8667, 11667, 12667, 13667}},
  };
  for (const auto& c : cases) {
    const auto segment =
        clock_one(profile_for(DrumFeel::JazzSwing, c.grid), chord("Dm7", 0.0f, 8.0f));
    EXPECT_EQ(starts_of(segment.hits, kSnare), c.snares) << "grid " << int{c.grid};
  }
}

TEST(DrumGrooveJazzCombo, GhostSnareIsScaledByTheGhostLevel) {
  DrumGrooveProfile profile = profile_for(DrumFeel::JazzSwing, 3);
  profile.velocity_scale = 0.5f;
  profile.ghost_level = 1.0f;  // clamped to 0.85 for ghosts
  const auto segment = clock_one(profile, chord("Dm7", 0.0f, 2.0f));
  // Without this flag the test would pass when no ghost is played at all, because the check inside
  // the loop would never run.
  bool saw_ghost = false;
  for (const auto& hit : segment.hits) {
    if (hit.voice == kSnare && hit.articulation == kGrooveArticulationGhost) {
      saw_ghost = true;
      // 0.56 x 0.5 x 0.85 gives 0.238. An unclamped ghost level of 1.0 would give 0.28, so this
      // line also proves the clamp.
      EXPECT_FLOAT_EQ(hit.velocity, 0.56f * 0.5f * 0.85f);
    }
  }
  EXPECT_TRUE(saw_ghost);
}

TEST(DrumGrooveSlots, WithoutTempoCutsTheSpanIntoSlots) {
  struct Case {
    std::string name;
    DrumFeel feel;
    std::uint64_t max_slots;
    GrooveFeel groove;
    float swing;
    std::vector<long> hat_starts_ms;
  };
  // With swing 0.2, four slots of 500 ms have their odd ones delayed by 100 ms, so 500 becomes 600
  // and 1500 becomes 1600. A cap of 2 leaves two slots of 1000 ms. In the triplet case evenly
  // spaced hats would lie 250 ms apart; the one at 500 moves to 667, and those at 250 and 750
  // shift in proportion to 333 and 833.
  const std::vector<Case> cases = {
      {"neutral_four_slots", DrumFeel::Neutral, 8, GrooveFeel::none(), 0.0f, {0, 500, 1000, 1500}},
      {"swing_delays_odd_slots",
       DrumFeel::Neutral,
       4,
       GrooveFeel::none(),
       0.2f,
       {0, 600, 1000, 1600}},
      {"max_slots_caps", DrumFeel::RockBackbeat, 2, GrooveFeel::none(), 0.0f, {0, 1000}},
      // Sixteen slots make four per beat: a triplet groove moves the off-beats.
      {"triplet_groove_on_slots",
       DrumFeel::RockBackbeat,
       8,
       GrooveFeel::triplet(),
       0.0f,
       {0, 333, 667, 833, 1000, 1333, 1667, 1833}},
  };
  for (const auto& c : cases) {
    DrumGrooveProfile profile = profile_for(c.feel, 2, std::nullopt);
    // This is an upper limit and not a request: the neutral case allows 8 slots but expects only
    // four hats.
    profile.max_slots = c.max_slots;
    profile.groove_feel = c.groove;
    profile.swing = c.swing;
    const auto segment = clock_one(profile, chord("C", 0.0f, 2.0f));
    std::vector<long> hats;
    for (const auto& hit : segment.hits) {
      // Starts are compared in milliseconds here, because without a tempo there is no quarter to
      // measure against.
      if (hit.voice == kClosedHat) hats.push_back(std::lround(hit.start * 1000.0));
    }
    EXPECT_EQ(hats, c.hat_starts_ms) << c.name;
  }
}

TEST(DrumGrooveSlots, NeutralSlotsPlayTheQuarterPattern) {
  DrumGrooveProfile profile = profile_for(DrumFeel::Neutral, 1, std::nullopt);
  profile.max_slots = 4;
  const auto segment = clock_one(profile, chord("C", 0.0f, 2.0f));
  // Four slots of 0.5 s put the kicks at 0 and 1 s and the snares at 0.5 and 1.5 s; starts_of
  // doubles the milliseconds, so 1 s reads as 2000. Each hit lasts 45 % of its slot, 0.225 s.
  EXPECT_EQ(starts_of(segment.hits, kKick), (std::vector<long>{0, 2000}));
  EXPECT_EQ(starts_of(segment.hits, kSnare), (std::vector<long>{1000, 3000}));
  for (const auto& hit : segment.hits) EXPECT_NEAR(hit.end - hit.start, 0.225f, 1e-6f);
}

TEST(DrumGrooveEntryCrash, OpensOnlyTheFirstSpanOfASectionOnAKitWithACrash) {
  struct Case {
    std::string name;
    DrumFeel feel;
    std::optional<float> tempo;
    bool first;
    bool crash_on_entry;
    bool kit_has_crash;
    std::optional<std::pair<float, float>> crash;  // end and velocity
  };
  // On the meter grid the crash rings for 0.65 of a sixteenth, 0.65 x 0.125 = 0.08125 s. On the
  // slot clock it is 0.65 of a slot, 0.65 x 0.5 = 0.325 s, which depends on the limit of four
  // slots set below. The jazz combo has its own length and a softer velocity. A case without a
  // crash value expects none.
  const std::vector<Case> cases = {
      {"meter_grid", DrumFeel::RockBackbeat, 120.0f, true, true, true, {{0.08125f, 0.86f}}},
      {"slot_clock", DrumFeel::RockBackbeat, std::nullopt, true, true, true, {{0.325f, 0.86f}}},
      {"jazz_combo", DrumFeel::JazzSwing, 120.0f, true, true, true, {{0.06f, 0.62f}}},
      {"not_first_span", DrumFeel::RockBackbeat, 120.0f, false, true, true, std::nullopt},
      {"crash_off", DrumFeel::RockBackbeat, 120.0f, true, false, true, std::nullopt},
      {"kit_without_crash", DrumFeel::RockBackbeat, 120.0f, true, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    DrumGrooveProfile profile = profile_for(c.feel, 2, c.tempo);
    profile.crash_on_entry = c.crash_on_entry;
    profile.max_slots = 4;
    if (!c.kit_has_crash) profile.voices = {0, 1, 2, 4, 5};
    const auto segment = clock_one(profile, chord("C", 0.0f, 2.0f), 0, c.first);
    std::vector<TimedDrumHit> crashes;
    for (const auto& hit : segment.hits) {
      if (hit.voice == kCrash) crashes.push_back(hit);
    }
    if (!c.crash) {
      EXPECT_TRUE(crashes.empty()) << c.name;
      continue;
    }
    // This must be ASSERT: with an empty list, reading crashes[0] below would be undefined
    // behaviour.
    ASSERT_EQ(crashes.size(), 1u) << c.name;
    EXPECT_EQ(crashes[0].start, 0.0f) << c.name;
    EXPECT_NEAR(crashes[0].end, c.crash->first, 1e-6f) << c.name;
    EXPECT_FLOAT_EQ(crashes[0].velocity, c.crash->second) << c.name;
    EXPECT_EQ(crashes[0].accent, 1) << c.name;
    EXPECT_EQ(crashes[0].articulation, kGrooveArticulationAccent) << c.name;
  }
}

TEST(DrumGrooveSegment, ZeroLengthSpanStillHasAHundredthOfASecond) {
  const auto segment = clock_one(profile_for(DrumFeel::RockBackbeat, 2), chord("C", 1.0f, 1.0f));
  // The window becomes 1.0 to 1.01 s, just wide enough for the hits on its start. The next hat, at
  // 1.25 s, stays outside.
  EXPECT_EQ(segment.end_bound, 1.01f);
  // Beat 2 opens the span: its kick and hat belong here.
  EXPECT_EQ(placed(segment.hits),
            (std::vector<Placed>{{kKick, 2000, 840}, {kClosedHat, 2000, 620}}));
}

TEST(DrumGrooveSegment, KitVoicesFilterTheHits) {
  DrumGrooveProfile profile = profile_for(DrumFeel::RockBackbeat, 2);
  profile.voices = {kSnare};
  const auto segment = clock_one(profile, chord("C", 0.0f, 2.0f));
  // The snares keep the times and velocities they have with the full kit; removing voices changes
  // nothing about the remaining ones.
  EXPECT_EQ(placed(segment.hits), (std::vector<Placed>{{kSnare, 1000, 820}, {kSnare, 3000, 820}}));
}

TEST(DrumGrooveSegment, VelocityScaleAndClamp) {
  DrumGrooveProfile profile = profile_for(DrumFeel::RockBackbeat, 2);
  profile.velocity_scale = 1.25f;
  // A quarter of a second is one eighth, and the end is exclusive, so only the kick and hat at 0
  // are inside and the hat at 0.25 s is not. The order of the hits is fixed, so index 0 is the
  // kick and index 1 the hat.
  const auto segment = clock_one(profile, chord("C", 0.0f, 0.25f));
  ASSERT_EQ(segment.hits.size(), 2u);
  EXPECT_FLOAT_EQ(segment.hits[0].velocity, 1.0f);  // 0.84 x 1.25 is clamped
  EXPECT_FLOAT_EQ(segment.hits[1].velocity, 0.62f * 1.25f);
}

TEST(DrumGrooveClock, WalksSectionsThenUnsectionedSpansInTimeOrder) {
  DrumGrooveProfile profile = profile_for(DrumFeel::RockBackbeat, 2);
  profile.crash_on_entry = true;
  std::vector<TimedChordSection> sections(2);
  // The fields are label, spans, start, end and energy class. Two spans in the first section let
  // the test show that only "C" gets a crash and "G" does not.
  sections[0] = {"Verse", {chord("C", 0.0f, 1.0f), chord("G", 1.0f, 2.0f)}, 0.0f, 2.0f, 4};
  sections[1] = {"Chorus", {chord("F", 2.0f, 4.0f)}, 2.0f, 4.0f, 7};
  const std::vector<TimedChord> loose = {chord("Am", 4.0f, 4.5f)};
  auto result = clock_drum_groove(sections, loose, profile);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const DrumGrooveClocking& clocking = result.value();
  EXPECT_EQ(clocking.voices, profile.voices);
  EXPECT_EQ(clocking.feel, profile.feel);
  EXPECT_TRUE(clocking.warnings.empty());
  EXPECT_EQ(clocking.end_bound, 4.5f);
  // Starting at 1 makes the loop safe for an empty list. Hits must be ordered by start, and by
  // voice when starts are equal, across span and section borders too.
  for (std::size_t i = 1; i < clocking.hits.size(); ++i) {
    const auto& a = clocking.hits[i - 1];
    const auto& b = clocking.hits[i];
    EXPECT_TRUE(a.start < b.start || (a.start == b.start && a.voice <= b.voice)) << i;
  }
  std::vector<std::tuple<long, std::string, std::optional<std::string>, int>> crashes;
  std::vector<long> kicks;
  for (const auto& hit : clocking.hits) {
    if (hit.voice == kCrash)
      crashes.emplace_back(std::lround(hit.start * 2000.0), hit.symbol, hit.section, hit.energy);
    if (hit.voice == kKick) kicks.push_back(std::lround(hit.start * 2000.0));
    if (hit.symbol == "Am") {
      EXPECT_EQ(hit.section, std::nullopt);
      EXPECT_EQ(hit.energy, kUnsectionedEnergyClass);
    }
    // A hit on a span's end belongs to the next span.
    if (hit.start == 1.0f) {
      EXPECT_EQ(hit.symbol, "G");
    }
  }
  // The first span outside any section also counts as an entry and gets a crash. It has no section
  // label, and its energy class is 10, the value of kUnsectionedEnergyClass.
  const std::vector<std::tuple<long, std::string, std::optional<std::string>, int>>
      expected_crashes = {
          {0, "C", "Verse", 4}, {4000, "F", "Chorus", 7}, {8000, "Am", std::nullopt, 10}};
  EXPECT_EQ(crashes, expected_crashes);
  // The one-bar pattern 0, 2000, 3500 runs on across the chord change at 2000 and appears again
  // from 4000. The last span lasts one quarter and holds only the kick at 8000.
  EXPECT_EQ(kicks, (std::vector<long>{0, 2000, 3500, 4000, 6000, 7500, 8000}));
}

TEST(DrumGrooveClock, EmptyResultWarns) {
  DrumGrooveProfile profile = profile_for(DrumFeel::RockBackbeat, 2);
  // An empty kit means that no voice may play, not that every voice may. The call still succeeds
  // and reports the empty part as a warning, so callers cannot rely on the error alone.
  profile.voices.clear();
  std::vector<TimedChordSection> sections = {{"Verse", {chord("C", 0.0f, 2.0f)}, 0.0f, 2.0f, 4}};
  auto result = clock_drum_groove(sections, {}, profile);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result.value().hits.empty());
  EXPECT_EQ(result.value().warnings, (std::vector<std::string>{"drum part contains no hits"}));
}

TEST(DrumGrooveClock, FirstFailingSpanEndsTheRun) {
  DrumGrooveProfile profile = profile_for(DrumFeel::RockBackbeat, 2);
  // The third span is far too long and would fail as well, with a different error kind. Getting
  // SpanBounds for "X" shows that the walk stops at the first failure in order.
  std::vector<TimedChordSection> sections = {
      {"Verse",
       {chord("C", 0.0f, 2.0f), chord("X", kNaN, kNaN), chord("G", 2.0f, 1.0e7f)},
       0.0f,
       2.0f,
       4}};
  auto result = clock_drum_groove(sections, {}, profile);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, DrumGrooveErrorKind::SpanBounds);
  EXPECT_EQ(result.error().display(), "drum chord span X bounds must be finite, not NaN..NaN");
}

TEST(DrumGrooveSegment, RefusesBadInput) {
  struct Case {
    std::string name;
    DrumGrooveProfile profile;
    TimedChord span;
    DrumGrooveErrorKind kind;
    std::string message;  // empty: only the kind is checked
  };
  // Applies one change to a fresh profile, so each case differs from a valid one only in what it
  // is testing.
  auto with = [](DrumFeel feel, auto change) {
    DrumGrooveProfile profile = profile_for(feel, 2);
    change(profile);
    return profile;
  };
  // At 120 BPM there are eight sixteenths per second, so 1,000,000 s need 8,000,000 pulses, eight
  // times the limit. The jazz combo is limited too: 70,000 s are 35,000 bars of 2 s. A velocity
  // scale of 1.5 is refused, whereas too high a finite ghost level is clamped, as the ghost test
  // shows; only NaN is refused there.
  const std::vector<Case> cases = {
      {"swing_ratio",
       with(DrumFeel::RockBackbeat, [](auto& p) { p.groove_feel = GrooveFeel::swing(3.5f); }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::Groove,
       "swing ratio must be finite and in 1..=3"},
      {"swing_ratio_slot_clock",
       with(DrumFeel::RockBackbeat,
            [](auto& p) {
              p.tempo.reset();
              p.groove_feel = GrooveFeel::swing(kNaN);
            }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::Groove,
       "swing ratio must be finite and in 1..=3"},
      {"infinite_bounds", profile_for(DrumFeel::RockBackbeat, 2),
       chord("C", 0.0f, std::numeric_limits<float>::infinity()), DrumGrooveErrorKind::SpanBounds,
       ""},
      {"meter",
       with(DrumFeel::RockBackbeat,
            [](auto& p) {
              p.meter = {4, 3};
            }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::Meter,
       "drum groove meter 4/3 must have 1..=32 units and a power-of-two denominator"},
      {"jazz_meter",
       with(DrumFeel::JazzSwing,
            [](auto& p) {
              // The denominator is valid here, so the refusal comes from the count of 33, one
              // above the maximum of 32.
              p.meter = {33, 4};
            }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::Meter, ""},
      {"zero_tempo", with(DrumFeel::RockBackbeat, [](auto& p) { p.tempo = 0.0f; }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::TempoCurve, ""},
      {"flat_beat_table",
       with(DrumFeel::RockBackbeat,
            [](auto& p) {
              // With the tempo removed, the beat times are what is left to define the clock. Two
              // equal times never advance, so no tempo can be derived from them.
              p.tempo.reset();
              p.beat_times = {1.0f, 1.0f};
            }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::TempoCurve, ""},
      {"pulse_budget", profile_for(DrumFeel::RockBackbeat, 2), chord("C", 0.0f, 1.0e6f),
       DrumGrooveErrorKind::WorkBudget,
       "drum chord span needs 8000000 grid pulses, more than the limit of 1000000"},
      {"jazz_bar_budget", profile_for(DrumFeel::JazzSwing, 2), chord("C", 0.0f, 70000.0f),
       DrumGrooveErrorKind::WorkBudget, ""},
      {"jazz_velocity_scale", with(DrumFeel::JazzSwing, [](auto& p) { p.velocity_scale = 1.5f; }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::VelocityScale,
       "drum groove velocity scale must be finite and in 0..=1.25, not 1.5"},
      {"jazz_ghost_level", with(DrumFeel::JazzSwing, [](auto& p) { p.ghost_level = kNaN; }),
       chord("C", 0.0f, 2.0f), DrumGrooveErrorKind::GhostLevel, ""},
  };
  for (const auto& c : cases) {
    // Unlike clock_one, this passes fixed bounds of 0 and 2 s, so an infinite or overlong end
    // comes in through the span alone.
    auto result = clock_drum_segment(c.span, c.profile, std::nullopt, false, 0, 0.0f, 2.0f);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().display();
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().display(), c.message) << c.name;
    }
  }
}

TEST(DrumGrooveWarp, GroovesBeatPositions) {
  struct Case {
    std::string name;
    DrumFeel feel;
    GrooveFeel groove;
    sequencer::TimeSignature meter;
    double beats;
    double expected;
  };
  // A triplet groove moves the half beat to two thirds, so 2.5 becomes 2.667 and the whole beats
  // before it stay. For the ride, 2/3 is first brought back to 1/2; a 3:1 swing then puts it at 3
  // / (3 + 1) = 0.75.
  const std::vector<Case> cases = {
      {"no_feel", DrumFeel::RockBackbeat, GrooveFeel::none(), {4, 4}, 0.5, 0.5},
      {"triplet", DrumFeel::RockBackbeat, GrooveFeel::triplet(), {4, 4}, 2.5, 2.0 + 2.0 / 3.0},
      // The ride's triplet is straightened, then swung 3:1.
      {"ride_straightened_then_swung",
       DrumFeel::JazzRideSwing,
       GrooveFeel::swing(3.0f),
       {4, 4},
       2.0 / 3.0,
       0.75},
      {"compound_unchanged", DrumFeel::RockBackbeat, GrooveFeel::triplet(), {6, 8}, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    DrumGrooveProfile profile = profile_for(c.feel, 2);
    profile.groove_feel = c.groove;
    profile.meter = c.meter;
    auto result = warp_groove_beat(profile, c.beats);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_NEAR(result.value(), c.expected, 1e-12) << c.name;
  }
}

TEST(DrumGrooveBars, RangeAndBudget) {
  // The arguments are start, end, bar length and work per bar. Bars are rounded down: 3.5 / 4 lies
  // in bar 0, and -2 / 4 lies in bar -1, where truncation would give 0. The second number of the
  // result is the last bar included.
  auto range = groove_bar_range(3.5, 8.0, 4.0, 16.0);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range.value(), (GrooveBarRange{0, 1}));  // a range ending on a barline stops before it
  auto negative = groove_bar_range(-2.0, 1.0, 4.0, 16.0);
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative.value(), (GrooveBarRange{-1, 0}));
  // 62,501 bars x 16 are 1,000,016 units, just over the limit of 1,000,000. The 62,500 bars below
  // reach it exactly and are still accepted.
  auto over = groove_bar_range(0.0, 4.0 * 62501.0, 4.0, 16.0);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, DrumGrooveErrorKind::WorkBudget);
  EXPECT_TRUE(groove_bar_range(0.0, 4.0 * 62500.0, 4.0, 16.0).has_value());
}

}  // namespace
}  // namespace velloran::arranger
