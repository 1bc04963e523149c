/*
 * Checks the drum kit model from its input to the test that decides whether one limb can play two
 * strokes. Preparation validates setup, song and events and marks which strokes may be left out. A
 * stroke then gets a hi-hat duty, the duty and a chosen limb become claims on limbs and pedal
 * state over tick ranges, and two sets of claims are compared while a work counter runs against a
 * budget. The cases sit on the last accepted tick or value and its refused neighbour, at two ticks
 * per millisecond.
 */
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "accompaniment/playability/drum_kit_fixture.hpp"

namespace velloran::arranger {
namespace {

using namespace drum_fixture;
namespace voice = drum_voice;

constexpr const char* kBoundsText = "invalid drummer setup: guard, travel, gesture or work bounds";
constexpr const char* kMatrixText =
    "invalid drummer setup: symmetric travel matrix with zero diagonal required";

// Turns success into "ok" and failure into its text, so a table needs one expected string for
// both. The flags themselves are not looked at here.
std::string prepare_text(const DrummerSetup& setup, const sequencer::Song& s,
                         const std::vector<DrumEvent>& events, float ceiling = kCeiling) {
  auto result = prepare_drum_kit_input(setup, s, events, ceiling);
  return result ? "ok" : result.error().display();
}

// Two messages split the setup errors: one for the single numbers and one for the travel matrix. A
// matrix entry of 501 is out of range but still reports the matrix text.
TEST(DrumKitSetup, RefusesEveryFieldOutsideItsBounds) {
  struct Case {
    const char* name;
    std::function<void(DrummerSetup&)> edit;
    const char* expected;
  };
  // Matrix rows that test a value set both mirrored cells, so the value is the sole fault; the
  // asymmetric row changes one cell on purpose. The 500 row shows that the upper limit is
  // inclusive, and a zero is allowed on the diagonal alone.
  const std::vector<Case> cases = {
      {"default", [](DrummerSetup&) {}, "ok"},
      {"hand 54", [](DrummerSetup& s) { s.hand_recovery_ms = 54; }, kBoundsText},
      {"hand 1000", [](DrummerSetup& s) { s.hand_recovery_ms = 1000; }, "ok"},
      {"hand 1001", [](DrummerSetup& s) { s.hand_recovery_ms = 1001; }, kBoundsText},
      {"foot 69", [](DrummerSetup& s) { s.foot_recovery_ms = 69; }, kBoundsText},
      {"foot 70", [](DrummerSetup& s) { s.foot_recovery_ms = 70; }, "ok"},
      {"foot 1001", [](DrummerSetup& s) { s.foot_recovery_ms = 1001; }, kBoundsText},
      {"foot travel 0", [](DrummerSetup& s) { s.foot_travel_ms = 0; }, kBoundsText},
      {"foot travel 501", [](DrummerSetup& s) { s.foot_travel_ms = 501; }, kBoundsText},
      {"lead 0", [](DrummerSetup& s) { s.hi_hat_lead_ms = 0; }, kBoundsText},
      {"lead 501", [](DrummerSetup& s) { s.hi_hat_lead_ms = 501; }, kBoundsText},
      {"hold 1000", [](DrummerSetup& s) { s.hi_hat_hold_ms = 1000; }, "ok"},
      {"hold 1001", [](DrummerSetup& s) { s.hi_hat_hold_ms = 1001; }, kBoundsText},
      {"choke 0", [](DrummerSetup& s) { s.choke_ms = 0; }, kBoundsText},
      {"choke 1001", [](DrummerSetup& s) { s.choke_ms = 1001; }, kBoundsText},
      {"guard 0", [](DrummerSetup& s) { s.guard_velocity = 0; }, kBoundsText},
      {"guard 65", [](DrummerSetup& s) { s.guard_velocity = 65; }, kBoundsText},
      {"budget 0", [](DrummerSetup& s) { s.work_budget = 0; }, kBoundsText},
      {"budget 64 million", [](DrummerSetup& s) { s.work_budget = 64'000'000; }, "ok"},
      {"budget one more", [](DrummerSetup& s) { s.work_budget = 64'000'001; }, kBoundsText},
      {"travel 500", [](DrummerSetup& s) { s.travel_ms[2][4] = s.travel_ms[4][2] = 500; }, "ok"},
      {"travel 501", [](DrummerSetup& s) { s.travel_ms[2][4] = s.travel_ms[4][2] = 501; },
       kMatrixText},
      {"asymmetric", [](DrummerSetup& s) { s.travel_ms[0][6] += 1; }, kMatrixText},
      {"nonzero diagonal", [](DrummerSetup& s) { s.travel_ms[3][3] = 1; }, kMatrixText},
      {"zero off the diagonal", [](DrummerSetup& s) { s.travel_ms[1][5] = s.travel_ms[5][1] = 0; },
       kMatrixText},
      // The bounds are checked before the matrix.
      {"both",
       [](DrummerSetup& s) {
         // Two faults at once, one of each kind, show which check comes first.
         s.choke_ms = 0;
         s.travel_ms[3][3] = 1;
       },
       kBoundsText},
  };
  for (const Case& c : cases) {
    DrummerSetup setup = default_drummer_setup();
    c.edit(setup);
    // One snare at tick 0 is a legal timeline, so a refusal can only come from the edited setup.
    EXPECT_EQ(prepare_text(setup, song(), {hit(voice::kSnare, 0)}), c.expected) << c.name;
  }
}

TEST(DrumKitSetup, DefaultKitTravelFollowsTheKitLayout) {
  const DrummerSetup setup = default_drummer_setup();
  // Row 0 of the matrix gives the milliseconds from kit position 0 to each of the seven positions,
  // with 0 for staying there.
  EXPECT_EQ(setup.travel_ms[0], (std::array<std::uint16_t, 7>{0, 24, 12, 24, 48, 48, 48}));
  EXPECT_EQ(setup.travel_ms[1][5], 48);
  EXPECT_EQ(setup.travel_ms[2][3], 12);
  EXPECT_EQ(setup.work_budget, 4'000'000u);
  EXPECT_EQ(setup.guard_velocity, 64);

  // Far-apart points saturate instead of wrapping to a short travel.
  std::array<KitPoint, 7> far{};
  // These are the extreme corners of the 16-bit range. The distance on one axis is already 65535
  // units, so the scaled travel cannot fit in 16 bits and has to stop at 65535.
  far[0] = {-32768, -32768};
  far[1] = {32767, 32767};
  far[2] = {0, -10};
  EXPECT_EQ(drum_travel_row(far, 0)[1], 65535);
  EXPECT_EQ(drum_travel_row(far, 1)[0], 65535);
  // Points that were not set stay at the origin, so point 3 is ten units from point 2 along one
  // axis. The result of 120 means 12 per unit.
  EXPECT_EQ(drum_travel_row(far, 2)[3], 120);
}

// Covers the timeline checks: song, tempo ceiling, and the bounds and velocity of each event. Zero
// velocity is legal for a choke because it stops a sound instead of making one.
TEST(DrumKitInput, RefusesBadTimelinesAndEvents) {
  const DrummerSetup setup = default_drummer_setup();
  const std::string event_text =
      "invalid drum timeline: event 1 must be nonempty and in bounds; zero velocity is only valid "
      "for a choke control";
  // A legal kick goes first, so the bad event has index 1 and the message has to name its real
  // place.
  auto with_second = [](DrumEvent second) {
    return std::vector<DrumEvent>{hit(voice::kKick, 0), second};
  };
  DrumEvent silent = hit(voice::kSnare, 100);
  silent.velocity = 0;
  DrumEvent too_loud = hit(voice::kSnare, 100);
  too_loud.velocity = 128;
  DrumEvent empty = hit(voice::kSnare, 100, 0);
  // The song ends at 4 * 3840 = 15360. This stroke starts at 15350 and lasts 11 ticks, one past
  // the end, while the accepted row lasts 10.
  DrumEvent past_end = hit(voice::kSnare, 4 * kBar - 10, 11);
  // The unsigned sum of start and duration wraps round to 1 here, so a plain comparison of that
  // sum with the song length would let the stroke pass.
  DrumEvent overflowing = hit(voice::kSnare, std::numeric_limits<std::uint64_t>::max(), 2);

  struct Case {
    const char* name;
    sequencer::Song song;
    std::vector<DrumEvent> events;
    float ceiling;
    std::string expected;
  };
  sequencer::Song bad_tempo = song();
  bad_tempo.tempo_bpm = 10.0f;
  const std::vector<Case> cases = {
      {"silent choke", song(), with_second(choke(voice::kCrash, 100)), kCeiling, "ok"},
      {"silent stroke", song(), with_second(silent), kCeiling, event_text},
      {"velocity 128", song(), with_second(too_loud), kCeiling, event_text},
      {"zero duration", song(), with_second(empty), kCeiling, event_text},
      {"ends at the song end", song(), with_second(hit(voice::kSnare, 4 * kBar - 10, 10)), kCeiling,
       "ok"},
      {"ends past the song end", song(), with_second(past_end), kCeiling, event_text},
      {"end overflows", song(), with_second(overflowing), kCeiling, event_text},
      {"invalid song",
       bad_tempo,
       {},
       kCeiling,
       "invalid drum timeline: invalid song model: tempo 10 must be finite and in 20..=320 BPM"},
      {"ceiling below tempo",
       song(),
       {},
       119.0f,
       "invalid drum timeline: invalid generation options: playability tempo ceiling must cover "
       "the song tempo and be at most 320 BPM"},
      {"ceiling 320", song(), {}, 320.0f, "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepare_text(setup, c.song, c.events, c.ceiling), c.expected) << c.name;
  }
}

// The limit of 4096 is inclusive. All the strokes share one tick, which no drummer could play, yet
// preparation accepts them: playability is judged later, by the claims.
TEST(DrumKitInput, RefusesMoreThan4096Events) {
  const DrummerSetup setup = default_drummer_setup();
  std::vector<DrumEvent> events(4096, hit(voice::kSnare, 0));
  EXPECT_EQ(prepare_text(setup, song(), events), "ok");
  events.push_back(hit(voice::kSnare, 0));
  EXPECT_EQ(prepare_text(setup, song(), events), "drum kit event count exceeds 4096");
}

// A stroke may be left out only if it is decoration (a ghost or part of a fill), has no accent, is
// no louder than the guard velocity of 64 and does not fall on a barline. The rows drop one
// condition at a time.
TEST(DrumKitInput, OnlySoftDecorationOffTheBarlineIsOptional) {
  const DrummerSetup setup = default_drummer_setup();
  DrumEvent loud_ghost = ghost(voice::kSnare, 10, 65);
  DrumEvent accented_ghost = ghost(voice::kSnare, 10);
  accented_ghost.accent = true;
  DrumEvent plain_soft = ghost(voice::kSnare, 10);
  // The same soft stroke without the ghost mark is required, and setting fill makes it optional
  // again, so softness alone is not enough.
  plain_soft.articulation = drum_articulation::kPlain;
  DrumEvent soft_fill = plain_soft;
  soft_fill.fill = true;
  DrumEvent soft_choke = choke(voice::kRide, 10);

  struct Case {
    const char* name;
    sequencer::TimeSignature meter;
    DrumEvent event;
    bool optional;
  };
  const std::vector<Case> cases = {
      {"ghost on the first tick of a bar", {4, 4}, ghost(voice::kSnare, kBar), false},
      {"ghost one tick later", {4, 4}, ghost(voice::kSnare, kBar + 1), true},
      {"ghost at the guard velocity", {4, 4}, ghost(voice::kSnare, 10, 64), true},
      {"ghost above the guard velocity", {4, 4}, loud_ghost, false},
      {"accented ghost", {4, 4}, accented_ghost, false},
      {"soft plain stroke", {4, 4}, plain_soft, false},
      {"soft fill stroke", {4, 4}, soft_fill, true},
      {"choke", {4, 4}, soft_choke, false},
      // Barlines come from the song's meter: 2880 is a downbeat in 3/4 only.
      {"3/4 downbeat", {3, 4}, ghost(voice::kSnare, 2880), false},
      {"4/4 mid-bar", {4, 4}, ghost(voice::kSnare, 2880), true},
  };
  for (const Case& c : cases) {
    // The length of 46080 ticks is a whole number of bars in both meters, 12 in 4/4 and 16 in 3/4,
    // so one song length serves all rows.
    auto flags =
        prepare_drum_kit_input(setup, song(c.meter, 12 * 960 * 4), {&c.event, 1}, kCeiling);
    ASSERT_TRUE(flags.has_value()) << c.name << ": " << flags.error().display();
    EXPECT_EQ(flags.value(), std::vector<bool>{c.optional}) << c.name;
  }
}

// A duty tells what the hi-hat pedal must do around a stroke. It begins 40 ticks before the
// stroke, but not before tick 0, and lasts until 40 ticks after the start or the end of the
// stroke, whichever is later. So a closed stroke at 1000 lasting 300 ticks holds until 1300.
TEST(HiHatDuty, FollowsVoiceChokeAndPedalHardware) {
  using K = HiHatDutyKind;
  DrummerSetup fixed = default_drummer_setup();
  fixed.fixed_hi_hat = true;
  // Lead and hold are 20 ms: 40 ticks at the ceiling.
  struct Case {
    const char* name;
    bool fixed_hi_hat;
    DrumEvent event;
    std::string expected;  // duty as "kind from/start/end" or the error text
  };
  // A stroke at 10 would need its lead at -30, so it begins at 0. In the overflow row the start is
  // 39 below the largest value and the 40-tick hold passes it by one. A fixed hi-hat can only be
  // played closed, so open and pedal strokes are refused there.
  const std::vector<Case> cases = {
      {"snare", false, hit(voice::kSnare, 1000), "0 0/0/0"},
      {"closed", false, hit(voice::kClosedHiHat, 1000), "1 960/1000/1040"},
      {"closed near tick 0", false, hit(voice::kClosedHiHat, 10), "1 0/10/50"},
      {"long closed", false, hit(voice::kClosedHiHat, 1000, 300), "1 960/1000/1300"},
      {"open", false, hit(voice::kOpenHiHat, 1000), "2 960/0/1040"},
      {"pedal", false, hit(voice::kHiHatPedal, 1000, 60), "3 960/1000/1060"},
      {"fixed closed", true, hit(voice::kClosedHiHat, 1000), "4 0/0/0"},
      {"fixed open", true, hit(voice::kOpenHiHat, 1000),
       "event 7 needs hi-hat hardware/state not declared by this setup"},
      {"fixed pedal", true, hit(voice::kHiHatPedal, 1000),
       "event 7 needs hi-hat hardware/state not declared by this setup"},
      {"ride choke", false, choke(voice::kRide, 1000), "0 0/0/0"},
      {"crash choke", true, choke(voice::kCrash, 1000), "0 0/0/0"},
      {"snare choke", false, choke(voice::kSnare, 1000),
       "event 7 uses an unsupported physical choke gesture"},
      {"hi-hat choke", false, choke(voice::kClosedHiHat, 1000),
       "event 7 uses an unsupported physical choke gesture"},
      {"hold overflows", false,
       hit(voice::kClosedHiHat, std::numeric_limits<std::uint64_t>::max() - 39),
       "invalid drum timeline: hi-hat interval overflow"},
  };
  for (const Case& c : cases) {
    const DrummerSetup setup = c.fixed_hi_hat ? fixed : default_drummer_setup();
    // The index 7 plays no part in the duty and shows up only in the error texts.
    auto duty = hi_hat_duty(setup, song(), kCeiling, c.event, 7);
    const std::string got = duty ? fmt::format("{} {}/{}/{}", static_cast<int>(duty->kind),
                                               duty->from, duty->start, duty->end)
                                 : duty.error().display();
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // What has to agree depends on the kind. Two open duties match even with different stroke ticks,
  // two closed ones do not, and a fixed closed hi-hat ignores all three ticks. Different kinds do
  // not match even when the ticks are equal.
  EXPECT_TRUE(hi_hat_duties_match({K::Open, 1, 2, 3}, {K::Open, 1, 9, 3}));
  EXPECT_FALSE(hi_hat_duties_match({K::Closed, 1, 2, 3}, {K::Closed, 1, 9, 3}));
  EXPECT_TRUE(hi_hat_duties_match({K::FixedClosed, 1, 2, 3}, {K::FixedClosed, 0, 0, 0}));
  EXPECT_FALSE(hi_hat_duties_match({K::None, 0, 0, 0}, {K::FixedClosed, 0, 0, 0}));
}

// Limbs 0 and 1 are the hands, 2 is the hi-hat foot and 3 the kick foot. The lists are compared in
// order, because the snare offers hand 0 first and the ride hand 1. The double pedal adds the
// hi-hat foot as second choice for the kick.
TEST(DrumLimbChoices, FollowVoiceAndDoublePedal) {
  DrummerSetup single = default_drummer_setup();
  DrummerSetup twin = single;
  twin.double_pedal = true;
  auto limbs = [](const DrumLimbChoices& c) {
    return std::vector<std::uint8_t>(c.view().begin(), c.view().end());
  };
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(limbs(drum_limb_choices(single, voice::kKick)), V{3});
  EXPECT_EQ(limbs(drum_limb_choices(twin, voice::kKick)), (V{3, 2}));
  EXPECT_EQ(limbs(drum_limb_choices(twin, voice::kSnare)), (V{0, 1}));
  EXPECT_EQ(limbs(drum_limb_choices(twin, voice::kHiHatPedal)), V{2});
  EXPECT_EQ(limbs(drum_limb_choices(twin, voice::kRide)), (V{1, 0}));
  EXPECT_EQ(limbs(drum_limb_choices(single, 10)), (V{1, 0}));

  // Indexed by voice number. Voices that share a kit position need no travel between them, and
  // voice 10 falls back to position 0.
  const std::vector<std::uint8_t> positions = {0, 1, 0, 0, 0, 5, 6, 4, 3, 2, 0};
  // Feet use a numbering of their own, checked below: the hi-hat pedal is foot position 0 and the
  // kick is 1. The int conversion makes a failure print a number and not a character.
  for (std::uint8_t v = 0; v <= 10; ++v) EXPECT_EQ(drum_kit_position(v), positions[v]) << int{v};
  EXPECT_EQ(drum_foot_position(voice::kKick), 1);
  EXPECT_EQ(drum_foot_position(voice::kHiHatPedal), 0);
}

// A claim lists kit position, start, end, kind, whether it is a stroke, and pedal state. Kinds 0
// to 3 are the limbs and kind 4 is the state of the hi-hat, with 0 for closed and 1 for open.
// Unused slots stay default-built.
TEST(StrokeClaims, BuildTheLimbAndPedalSlots) {
  const DrummerSetup setup = default_drummer_setup();
  const DrumClaim empty{};
  auto claims_of = [&](const DrumEvent& e, std::uint8_t limb) {
    // The duty has to be worked out first, because the candidate carries it into the claims.
    const HiHatDuty duty = hi_hat_duty(setup, song(), kCeiling, e, 0).value();
    return stroke_claims(setup, song(), kCeiling, e, {duty, 0, limb}).value();
  };
  // One closed stroke fills three slots: the hand at 1000, the foot holding the pedal from 960 to
  // 1040, and the closed state from 1000 on. The state starts at the stroke and not at the lead,
  // so the hi-hat may still be open until then.
  EXPECT_EQ(claims_of(hit(voice::kClosedHiHat, 1000), 1),
            (DrumClaims{DrumClaim{0, 1000, 1000, 1, true, 0}, DrumClaim{0, 960, 1040, 2, false, 0},
                        DrumClaim{0, 1000, 1040, 4, false, 0}, empty}));
  // An open stroke claims the open state for the whole range but no foot, since no pedal has to be
  // held down.
  EXPECT_EQ(claims_of(hit(voice::kOpenHiHat, 1000), 0),
            (DrumClaims{DrumClaim{0, 1000, 1000, 0, true, 0}, DrumClaim{0, 960, 1040, 4, false, 1},
                        empty, empty}));
  // The pedal foot stays down until the closed state may be released.
  EXPECT_EQ(claims_of(hit(voice::kHiHatPedal, 1000), 2),
            (DrumClaims{DrumClaim{0, 1000, 1040, 2, true, 0}, DrumClaim{0, 960, 1000, 4, false, 1},
                        DrumClaim{0, 1000, 1040, 4, false, 0}, empty}));
  EXPECT_EQ(claims_of(hit(voice::kKick, 1000), 3),
            (DrumClaims{DrumClaim{1, 1000, 1000, 3, true, 0}, empty, empty, empty}));
  EXPECT_EQ(claims_of(hit(voice::kLowTom, 1000), 0),
            (DrumClaims{DrumClaim{4, 1000, 1000, 0, true, 0}, empty, empty, empty}));
  // A choke holds the hand for choke_ms (100 ticks) or the stroke, whichever is longer.
  EXPECT_EQ(claims_of(choke(voice::kCrash, 1000), 1)[0], (DrumClaim{6, 1000, 1100, 1, true, 0}));
  // The stroke lasts 250 ticks, more than the 100 of the choke time, so the hand is held until
  // 1250.
  EXPECT_EQ(claims_of(choke(voice::kCrash, 1000, 250), 1)[0],
            (DrumClaim{6, 1000, 1250, 1, true, 0}));

  // The start is 50 below the largest value and the choke needs 100 ticks. The duty is passed in
  // empty because a cymbal choke asks nothing of the pedal.
  auto overflow = stroke_claims(setup, song(), kCeiling,
                                choke(voice::kRide, std::numeric_limits<std::uint64_t>::max() - 50),
                                {HiHatDuty{}, 0, 1});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().display(), "invalid drum timeline: choke interval overflow");
}

struct Stroke {
  DrumEvent event;
  std::uint8_t limb;
};

// Runs two strokes through the whole chain of duty, claims and comparison. The calls to value()
// require strokes that are legal on this setup. The counter is passed by reference and adds up
// over calls.
base::Result<bool, DrumKitError> compatible(const DrummerSetup& setup, const Stroke& a,
                                            const Stroke& b, std::uint64_t& work) {
  auto claims = [&](const Stroke& s) {
    const HiHatDuty duty = hi_hat_duty(setup, song(), kCeiling, s.event, 0).value();
    return stroke_claims(setup, song(), kCeiling, s.event, {duty, 0, s.limb}).value();
  };
  return claims_compatible(setup, song(), kCeiling, claims(a), claims(b), work);
}

TEST(ClaimsCompatible, HoldsLimbsToTravelRecoveryAndPedalState) {
  DrummerSetup twin = default_drummer_setup();
  twin.double_pedal = true;
  // At the ceiling: hand recovery 110 ticks, foot recovery 140, foot travel
  // 70, travel snare->ride and crash->snare 96, lead and hold 40, choke 100.
  struct Case {
    const char* name;
    Stroke a;
    Stroke b;
    bool expected;
  };
  // Two distances count on one limb: start to start must cover recovery plus travel, and release
  // to next start must cover travel. From snare to ride that is 110 + 96 = 206. After the choke
  // released at 1200 the travel decides, giving 1296. Ranges are half open, so an open state
  // ending at 1040 and a closed one starting there do not clash.
  const std::vector<Case> cases = {
      {"same hand, same drum, recovered",
       {hit(voice::kSnare, 1000), 0},
       {hit(voice::kSnare, 1110), 0},
       true},
      {"same hand, same drum, too soon",
       {hit(voice::kSnare, 1000), 0},
       {hit(voice::kSnare, 1109), 0},
       false},
      {"later stroke given first",
       {hit(voice::kSnare, 1109), 0},
       {hit(voice::kSnare, 1000), 0},
       false},
      {"two hands at one tick", {hit(voice::kSnare, 1000), 0}, {hit(voice::kSnare, 1000), 1}, true},
      // Snare to ride needs 96 ticks of travel and 206 between the starts.
      {"snare to ride in time", {hit(voice::kSnare, 1000), 0}, {hit(voice::kRide, 1206), 0}, true},
      {"snare to ride too soon",
       {hit(voice::kSnare, 1000), 0},
       {hit(voice::kRide, 1205), 0},
       false},
      // After a choke the travel counts from the release at 1200.
      {"after a long choke",
       {choke(voice::kCrash, 1000, 200), 1},
       {hit(voice::kSnare, 1296), 1},
       true},
      {"into a long choke",
       {choke(voice::kCrash, 1000, 200), 1},
       {hit(voice::kSnare, 1295), 1},
       false},
      {"kick recovered", {hit(voice::kKick, 1000), 3}, {hit(voice::kKick, 1140), 3}, true},
      {"kick too soon", {hit(voice::kKick, 1000), 3}, {hit(voice::kKick, 1139), 3}, false},
      {"kick and hi-hat foot", {hit(voice::kKick, 1000), 3}, {hit(voice::kKick, 1000), 2}, true},
      // Open state over 960..1040 against closed state from the closed stroke on.
      {"open then closed overlapping",
       {hit(voice::kOpenHiHat, 1000), 1},
       {hit(voice::kClosedHiHat, 1039), 0},
       false},
      {"open then closed apart",
       {hit(voice::kOpenHiHat, 1000), 1},
       {hit(voice::kClosedHiHat, 1040), 0},
       true},
      {"closed given first, apart",
       {hit(voice::kClosedHiHat, 1040), 0},
       {hit(voice::kOpenHiHat, 1000), 1},
       true},
      {"closed given first, overlapping",
       {hit(voice::kClosedHiHat, 1039), 0},
       {hit(voice::kOpenHiHat, 1000), 1},
       false},
      {"two closed strokes",
       {hit(voice::kClosedHiHat, 1000), 1},
       {hit(voice::kClosedHiHat, 1000), 0},
       true},
      // The pedal closes at its stroke; a closed stroke just before it finds it open.
      {"pedal with closed stroke",
       {hit(voice::kHiHatPedal, 1000), 2},
       {hit(voice::kClosedHiHat, 1000), 1},
       true},
      {"closed stroke before pedal",
       {hit(voice::kHiHatPedal, 1000), 2},
       {hit(voice::kClosedHiHat, 999), 1},
       false},
      {"pedal recovered",
       {hit(voice::kHiHatPedal, 1000), 2},
       {hit(voice::kHiHatPedal, 1140), 2},
       true},
      {"pedal too soon",
       {hit(voice::kHiHatPedal, 1000), 2},
       {hit(voice::kHiHatPedal, 1139), 2},
       false},
      // The hi-hat foot holds the pedal over 960..1040 for a closed stroke at
      // 1000; a kick on that foot needs the release plus 70 ticks of travel.
      {"kick on a held hi-hat foot",
       {hit(voice::kClosedHiHat, 1000), 1},
       {hit(voice::kKick, 1000), 2},
       false},
      {"kick after the release",
       {hit(voice::kClosedHiHat, 1000), 1},
       {hit(voice::kKick, 1110), 2},
       true},
      {"kick just before travel",
       {hit(voice::kClosedHiHat, 1000), 1},
       {hit(voice::kKick, 1109), 2},
       false},
      // A kick first: recovery plus travel (210 ticks) before the hold starts.
      {"hold after a kick",
       {hit(voice::kKick, 1000), 2},
       {hit(voice::kClosedHiHat, 1250), 1},
       true},
      {"hold too soon after a kick",
       {hit(voice::kKick, 1000), 2},
       {hit(voice::kClosedHiHat, 1249), 1},
       false},
  };
  for (const Case& c : cases) {
    // The counter starts at zero for each row, so no row can run into the default budget of
    // 4000000.
    std::uint64_t work = 0;
    auto result = compatible(twin, c.a, c.b, work);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result.value(), c.expected) << c.name;
  }
}

// One unit of work is one comparison between two filled slots. Two snares have one claim each and
// cost 1, while two closed hi-hats have three each and cost 9.
TEST(ClaimsCompatible, CountsOnlyFilledSlotPairsAgainstTheBudget) {
  DrummerSetup setup = default_drummer_setup();
  const Stroke snare{hit(voice::kSnare, 0), 0};
  const Stroke other_snare{hit(voice::kSnare, 2000), 0};
  const Stroke closed{hit(voice::kClosedHiHat, 1000), 1};
  const Stroke other_closed{hit(voice::kClosedHiHat, 3000), 1};

  // Starting at 5 shows that the function adds to the counter and does not reset it: 5 + 1 = 6,
  // then 6 + 9 = 15. The strokes lie 2000 ticks apart, so no clash cuts the comparison short.
  std::uint64_t work = 5;
  ASSERT_TRUE(compatible(setup, snare, other_snare, work).value());
  EXPECT_EQ(work, 6u);
  ASSERT_TRUE(compatible(setup, closed, other_closed, work).value());
  EXPECT_EQ(work, 15u);

  // The nine comparisons do not fit in a budget of 8 but do fit in exactly 9. Running out is an
  // error and not a "false", so a caller can tell an unfinished check from a real clash.
  setup.work_budget = 8;
  work = 0;
  auto over = compatible(setup, closed, other_closed, work);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "drum search/verification exceeded its explicit work budget");
  setup.work_budget = 9;
  work = 0;
  EXPECT_TRUE(compatible(setup, closed, other_closed, work).has_value());
}

// Checks one new stroke against those already placed. Events 0 and 1 share tick 1000 on hands 0
// and 1, and event 2 comes 50 ticks later, short of the 110 a hand needs, so neither hand is free
// for it.
TEST(FitsAssignedStrokes, StopsAtTheFirstClash) {
  const DrummerSetup setup = default_drummer_setup();
  const std::vector<DrumEvent> events = {hit(voice::kSnare, 1000), hit(voice::kSnare, 1000),
                                         hit(voice::kSnare, 1050)};
  const std::vector<LimbCandidate> assigned = {{{}, 0, 0}, {{}, 1, 1}};
  std::uint64_t work = 0;
  // With nothing assigned yet there is nothing to clash with, so the stroke fits.
  EXPECT_TRUE(fits_assigned_strokes(setup, song(), kCeiling, events, {}, {{}, 2, 0}, work).value());
  EXPECT_FALSE(
      fits_assigned_strokes(setup, song(), kCeiling, events, assigned, {{}, 2, 0}, work).value());
  EXPECT_FALSE(
      fits_assigned_strokes(setup, song(), kCeiling, events, assigned, {{}, 2, 1}, work).value());
  // One comparison against the first assignment, then the clash with the second.
  work = 0;
  EXPECT_FALSE(
      fits_assigned_strokes(setup, song(), kCeiling, events, assigned, {{}, 2, 1}, work).value());
  EXPECT_EQ(work, 2u);

  // Index 3 is one past the three events. It gives an error instead of reading beyond the list.
  auto outside = fits_assigned_strokes(setup, song(), kCeiling, events, assigned, {{}, 3, 0}, work);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().display(), "invalid drum witness: event index");
}

}  // namespace
}  // namespace velloran::arranger
