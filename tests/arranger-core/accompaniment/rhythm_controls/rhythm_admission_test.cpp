/*
 * Follows rhythm controls, the strikes, holds and cuts written into a song, through building,
 * proving and playing them. build_rhythm_controls merges them with the ordinary bass and drum
 * events, giving each result an origin and marking struck ones as required; the fretboard and the
 * drum kit may then leave out ordinary events, recorded by origin, but not required ones.
 * accept_drum_kit_plan does the last step with a plan made elsewhere, and prepare_section_source
 * plays a captured performance again. The kit and the bass hand are optional settings, and tests
 * reset them to compare or to avoid the proof.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/rhythm_controls/rhythm_fixture.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_plan.hpp"
#include "arranger-core/accompaniment/rhythm_controls/rhythm_controls.hpp"

namespace velloran::arranger {
namespace {

using sequencer::kPartBass;
using sequencer::kPartDrums;
using testing::hit;
using testing::instruction;
using testing::kBar;

// The error value carries this bare text, while its display puts "rhythm control source: " in
// front; the limits test checks both forms.
constexpr char kLimitsText[] =
    "control admission needs the actual tempo ceiling and at most32ms preparation";

// Keeps the order of the controls. A drum plan refers to events by index, so the same index must
// mean the same stroke in both lists.
std::vector<DrumEvent> events_of(const std::vector<RhythmControl<DrumEvent>>& controls) {
  std::vector<DrumEvent> events;
  for (const auto& control : controls) events.push_back(control.event);
  return events;
}

TEST(AdmitControlLimits, HoldsTheCeilingAndThePreparationToTheirBounds) {
  struct Case {
    std::string name;
    float ceiling;
    std::uint16_t preparation_ms;
    bool admitted;
  };
  // Each refused row breaks one bound and keeps the other, so it shows which one was checked: 33
  // ms with a good ceiling, then three bad ceilings with a good preparation.
  const std::vector<Case> cases = {
      {"the highest ceiling and the longest preparation", 320.0f, 32, true},
      {"a ceiling at the song tempo", 120.0f, 0, true},
      {"33 ms of preparation", 320.0f, 33, false},
      {"a ceiling just below the song tempo", 119.99f, 32, false},
      {"a ceiling above 320", 320.5f, 32, false},
      {"an infinite ceiling", INFINITY, 32, false},
  };
  const sequencer::Song song = testing::rhythm_song();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RhythmSettings settings = testing::band_settings();
    settings.tempo_ceiling = c.ceiling;
    settings.preparation_ms = c.preparation_ms;
    const auto admitted = admit_control_limits(settings, song);
    if (c.admitted) {
      // The message is only evaluated when the expectation fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(admitted.has_value()) << admitted.error().display();
    } else {
      ASSERT_FALSE(admitted.has_value());
      EXPECT_EQ(admitted.error(), RhythmControlError::source(kLimitsText));
      EXPECT_EQ(admitted.error().display(), std::string("rhythm control source: ") + kLimitsText);
    }
  }
}

TEST(BuildRhythmControls, ADownbeatDrumStrikeTakesThePlaceOfTheHitsItCopies) {
  // The strike copies bar 2's opening kick and hi-hat onto the same tick; the
  // ordinary pair it replaces is not proved beside it.
  const auto song = testing::rhythm_song({instruction(kBar, kBar + 960, 4, kPartDrums)});
  const auto controls = build_rhythm_controls(song, testing::ordinary_bass(),
                                              testing::ordinary_drums(), testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  std::vector<RhythmControl<DrumEvent>> at_downbeat;
  // Collects what sounds on bar 2's first tick. Had the ordinary pair stayed beside the struck one
  // there would be four controls, not two.
  std::ranges::copy_if(controls->drums, std::back_inserter(at_downbeat),
                       [](const auto& c) { return c.event.start == kBar; });
  ASSERT_EQ(at_downbeat.size(), 2u);
  EXPECT_TRUE(at_downbeat[0].required && at_downbeat[1].required);
  EXPECT_EQ(at_downbeat[0].event.voice, drum_voice::kKick);
  EXPECT_EQ(at_downbeat[1].event.voice, drum_voice::kClosedHiHat);
  // Two copies came in and two ordinary hits went out, so the total is unchanged. The replaced
  // pair does not count as omitted, since the kit did not leave it out.
  EXPECT_EQ(controls->drums.size(), testing::ordinary_drums().size());
  EXPECT_TRUE(controls->omitted_drums.empty());

  // The kept plan is the one the verifier passes for exactly these controls.
  ASSERT_TRUE(controls->drum_plan.has_value());
  // The plan must be checked against the events as they were admitted, in that order, not against
  // the ordinary drums it started from.
  const auto events = events_of(controls->drums);
  EXPECT_TRUE(verify_drum_kit_plan(default_drummer_setup(), song, events, *controls->drum_plan,
                                   120.0f)
                  .has_value());

  // Proving the part leaves what is played unchanged.
  RhythmSettings unproved = testing::band_settings();
  // Without a drummer no drum plan is proved. Here every stroke can be played, so the proof has
  // nothing to leave out and both performances must have the same drums.
  unproved.drum_kit.reset();
  const auto performed =
      prepare_rhythm_controls(song, testing::ordinary_plan(), testing::band_settings());
  const auto unproved_performed =
      prepare_rhythm_controls(song, testing::ordinary_plan(), unproved);
  ASSERT_TRUE(performed.has_value()) << performed.error().display();
  ASSERT_TRUE(unproved_performed.has_value()) << unproved_performed.error().display();
  EXPECT_EQ(performed->drum_events, events);
  EXPECT_EQ(performed->drum_events, unproved_performed->drum_events);
}

TEST(BuildRhythmControls, CutsEndSoundingControlsAtTheirStart) {
  const auto song = testing::rhythm_song(
      {instruction(480, 960, 3, kPartBass), instruction(60, 120, 3, kPartDrums)});
  const auto controls = build_rhythm_controls(song, testing::ordinary_bass(),
                                              testing::ordinary_drums(), testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  ASSERT_FALSE(controls->bass.empty());
  EXPECT_EQ(controls->bass[0].origin, 0u);
  EXPECT_EQ(controls->bass[0].event.duration, 480u);
  // Cuts shorten what sounds and remove nothing, so the number of controls stays that of the
  // ordinary drums.
  ASSERT_EQ(controls->drums.size(), testing::ordinary_drums().size());
  EXPECT_EQ(controls->drums[0].event.duration, 60u);  // the kick on 0
  EXPECT_EQ(controls->drums[1].event.duration, 60u);  // the hi-hat on 0
  // The snare starts after the cut at 60 and keeps its full 120 ticks, while the two hits on 0 end
  // at 60.
  EXPECT_EQ(controls->drums[2].event.duration, 120u);  // the snare after the cut
}

TEST(BuildRhythmControls, AHeldStrikeSustainsUnlessItIsPicked) {
  struct Case {
    BassArticulation written;
    BassArticulation held;
  };
  const std::vector<Case> cases = {
      {BassArticulation::Finger, BassArticulation::Sustain},
      {BassArticulation::PalmMute, BassArticulation::Sustain},
      {BassArticulation::Pick, BassArticulation::Pick},
  };
  const auto song = testing::rhythm_song({instruction(1920, 3840, 5, kPartBass)});
  for (const Case& c : cases) {
    SCOPED_TRACE(bass_articulation_name(c.written));
    auto bass = testing::ordinary_bass();
    // The struck note is a copy of this one, so its articulation is what the strike starts from:
    // finger and palm mute turn into a sustain, a pick stays a pick.
    bass[0].articulation = c.written;
    RhythmSettings settings = testing::band_settings();
    settings.bass_hand.reset();  // a picked note needs a picking hand
    const auto controls = build_rhythm_controls(song, bass, testing::ordinary_drums(), settings);
    ASSERT_TRUE(controls.has_value()) << controls.error().display();
    ASSERT_EQ(controls->bass.size(), bass.size() + 1);
    // The strike is inserted in order of start, right after the root it copies. It lasts as long
    // as its instruction, from 1920 to 3840.
    const auto& held = controls->bass[1];
    EXPECT_TRUE(held.required);
    EXPECT_EQ(held.event.start, 1920u);
    EXPECT_EQ(held.event.duration, 1920u);
    EXPECT_EQ(held.event.role, BassRole::Sustain);
    EXPECT_EQ(held.event.articulation, c.held);
    // The written root before it gives way at the strike.
    EXPECT_EQ(controls->bass[0].event.duration, 960u);
    // With the bass hand reset no fretboard solution is made, and the controls are still built.
    EXPECT_FALSE(controls->bass_solution.has_value());
  }
}

// A ghost note crowded against a bass strike: one tick of attack room.
std::vector<BassEvent> bass_with_crowded_ghost() {
  auto bass = testing::ordinary_bass();
  BassEvent ghost = testing::root_note(0, 38);
  // The ghost ends at 1010, ten ticks before the strike at 1020 that the test adds. The strike is
  // required and cannot give way, so the ghost has to.
  ghost.start = 1000;
  ghost.duration = 10;
  ghost.role = BassRole::GhostNote;
  bass.push_back(ghost);
  // Sorting puts the ghost second, after bar 1's root. Origins count positions in this list, so
  // the ghost becomes origin 1, the number the test expects among the omissions.
  std::ranges::stable_sort(bass, {}, &BassEvent::start);
  return bass;
}

TEST(BuildRhythmControls, TheFretboardLeavesOutAnOrdinaryNoteAndRecordsItsOrigin) {
  const auto bass = bass_with_crowded_ghost();
  const auto song = testing::rhythm_song({instruction(1020, 1500, 4, kPartBass)});
  // The default band settings keep the bass hand, so the notes go through the fretboard, which may
  // drop those that are not required.
  const auto controls =
      build_rhythm_controls(song, bass, testing::ordinary_drums(), testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  EXPECT_EQ(controls->omitted_bass, (std::vector<std::uint64_t>{1}));
  ASSERT_TRUE(controls->bass_solution.has_value());
  EXPECT_EQ(controls->bass_solution->dropped, (std::vector<std::size_t>{1}));
  std::vector<std::uint64_t> origins;
  for (const auto& control : controls->bass) origins.push_back(control.origin);
  // The strike copies bar 1's root (origin 0); the ghost is gone.
  EXPECT_EQ(origins, (std::vector<std::uint64_t>{0, 0, 2, 3, 4, 5}));
  // There is one fingering per control that was kept, in the same order, so the two lists can be
  // read side by side once the ghost is gone.
  ASSERT_EQ(controls->bass_solution->fingerings.size(), controls->bass.size());
  for (std::size_t i = 0; i < controls->bass.size(); ++i) {
    EXPECT_EQ(controls->bass[i].event.pitch, controls->bass_solution->fingerings[i].pitch);
  }
  // The strike moves up to the second place when the ghost before it is dropped.
  EXPECT_TRUE(controls->bass[1].required);
  EXPECT_EQ(controls->bass[1].event.start, 1020u);
}

// A soft ghost snare ten ticks after bar 3's snare and crash, which hold both
// hands.
std::vector<DrumEvent> drums_with_crowded_ghost() {
  auto drums = testing::ordinary_drums();
  drums.push_back(hit(2 * kBar + 960, drum_voice::kCrash));
  // The low last argument and the ghost articulation make this the stroke to give up when the
  // hands run out. The snare and crash ten ticks earlier are full strokes.
  DrumEvent ghost = hit(2 * kBar + 970, drum_voice::kSnare, 30);
  ghost.articulation = drum_articulation::kGhost;
  drums.push_back(ghost);
  return drums;
}

TEST(BuildRhythmControls, TheDrumKitLeavesOutAnOrdinaryHitAndRecordsItsOrigin) {
  const auto drums = drums_with_crowded_ghost();
  const auto song = testing::rhythm_song({instruction(1920, 2400, 4, kPartDrums)});
  const auto controls =
      build_rhythm_controls(song, testing::ordinary_bass(), drums, testing::band_settings());
  ASSERT_TRUE(controls.has_value()) << controls.error().display();
  EXPECT_EQ(controls->omitted_drums, (std::vector<std::uint64_t>{13}));
  // An origin outlives the control: the omission list can still name the ghost although no control
  // carries its number any more.
  EXPECT_TRUE(std::ranges::none_of(controls->drums, [](const auto& c) { return c.origin == 13; }));
  ASSERT_TRUE(controls->drum_plan.has_value());
  EXPECT_EQ(controls->drum_plan->omitted.size(), 1u);
  EXPECT_EQ(controls->drums.size(), drums.size() + 2 - 1);  // two struck copies, one left out
}

TEST(BuildRhythmControls, RefusesWhatTheFretboardOrTheKitCannotPlay) {
  struct Case {
    std::string name;
    std::vector<sequencer::PlaybackInstruction> instructions;
    // Each change gets the settings and both parts and edits what it needs, so a case can break
    // the drummer, the bass or the drums with the rest left in order.
    std::function<void(RhythmSettings&, std::vector<BassEvent>&, std::vector<DrumEvent>&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a written bass note above the fretboard", {instruction(1920, 2400, 4, kPartBass)},
       [](RhythmSettings&, std::vector<BassEvent>& bass, auto&) { bass[4].pitch = 60; },
       "bass event 5 must be a pitched note in MIDI range 28..=55"},
      {"a kick ten ticks before a struck kick",
       {instruction(kBar + 1920, kBar + 2400, 4, kPartDrums)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) {
         drums.push_back(hit(kBar + 1910, drum_voice::kKick));
       },
       "required score has no witness under the declared kit constraints (event 6)"},
      {"a drummer who recovers too fast", {instruction(1920, 2400, 4, kPartDrums)},
       [](RhythmSettings& s, auto&, auto&) { s.drum_kit->hand_recovery_ms = 54; },
       "invalid drummer setup: guard, travel, gesture or work bounds"},
      {"a work budget of one unit", {instruction(1920, 2400, 4, kPartDrums)},
       [](RhythmSettings& s, auto&, auto&) { s.drum_kit->work_budget = 1; },
       "drum search/verification exceeded its explicit work budget"},
      // The struck copy of a soft ghost is one the kit may leave out; here it
      // must, since the struck crash and ride hold both hands.
      {"a struck ghost the hands cannot reach",
       {instruction(kBar + 1920, kBar + 2400, 4, kPartDrums)},
       [](RhythmSettings&, auto&, std::vector<DrumEvent>& drums) {
         // Division by the bar length picks the events that start in bar 2. Clearing them leaves
         // the ghost, crash and ride as the only hits there for the strike to copy.
         std::erase_if(drums, [](const DrumEvent& d) { return d.start / kBar == 1; });
         DrumEvent ghost = hit(kBar + 480, drum_voice::kSnare, 40);
         ghost.articulation = drum_articulation::kGhost;
         drums.push_back(ghost);
         drums.push_back(hit(kBar + 480, drum_voice::kCrash));
         drums.push_back(hit(kBar + 480, drum_voice::kRide));
       },
       "rhythm control source: required drum control was omitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and parts are made afresh for each case, because the change edits them in place.
    RhythmSettings settings = testing::band_settings();
    auto bass = testing::ordinary_bass();
    auto drums = testing::ordinary_drums();
    c.change(settings, bass, drums);
    const auto controls =
        build_rhythm_controls(testing::rhythm_song(c.instructions), bass, drums, settings);
    ASSERT_FALSE(controls.has_value());
    EXPECT_EQ(controls.error().display(), c.error);
  }
}

// Controls built without a drummer, planned apart, so that a test can hand
// the acceptance a plan of its own: a strike of bar 2's kick and hi-hat on
// beat 3, a tick after a written crash.
struct UnprovedDrums {
  sequencer::Song song;
  RhythmControls controls;
  // Assignments name strokes by their index in controls.drums above, so this plan is only good
  // together with those controls.
  DrumKitPlan plan;
};

UnprovedDrums unproved_drums() {
  UnprovedDrums fixture;
  fixture.song = testing::rhythm_song({instruction(kBar + 1920, kBar + 2400, 4, kPartDrums)});
  // The crash falls one tick before the strike at kBar + 1920. Its hand cannot recover in that
  // time, which the refusal test uses by giving it the struck hi-hat too.
  auto drums = testing::ordinary_drums();
  drums.push_back(hit(kBar + 1919, drum_voice::kCrash));
  RhythmSettings settings = testing::band_settings();
  settings.drum_kit.reset();
  auto controls = build_rhythm_controls(fixture.song, testing::ordinary_bass(), drums, settings);
  // This function returns a value, so a fatal assertion, which returns void, cannot be used. A
  // failure is recorded, and value_or goes on with empty controls.
  EXPECT_TRUE(controls.has_value()) << controls.error().display();
  fixture.controls = controls.value_or(RhythmControls{});
  // Planned from the controls' own events, so the indexes in the plan match them.
  auto plan = plan_drum_kit(default_drummer_setup(), fixture.song,
                            events_of(fixture.controls.drums), 120.0f);
  EXPECT_TRUE(plan.has_value()) << plan.error().display();
  fixture.plan = plan.value_or(DrumKitPlan{});
  return fixture;
}

// Returns the position in plan.assignments, not the index of the event in the controls; the two
// may differ. If nothing matches, the test is marked as failed and 0 is returned, so callers go on
// with the first assignment.
std::size_t assignment_of(const DrumKitPlan& plan, const RhythmControls& controls,
                          std::uint64_t start, std::uint8_t voice) {
  for (std::size_t i = 0; i < plan.assignments.size(); ++i) {
    const DrumEvent& event = controls.drums.at(plan.assignments[i].event_index).event;
    if (event.start == start && event.voice == voice) return i;
  }
  ADD_FAILURE() << "no assignment at " << start << " for voice " << int{voice};
  return 0;
}

TEST(AcceptDrumKitPlan, KeepsTheVerifiedPlanOfTheAdmission) {
  UnprovedDrums fixture = unproved_drums();
  // Works on a copy, since accepting a plan writes it into the controls it is given.
  RhythmControls accepted = fixture.controls;
  const auto result = accept_drum_kit_plan(fixture.song, default_drummer_setup(), 120.0f,
                                           fixture.plan, accepted);
  ASSERT_TRUE(result.has_value()) << result.error().display();

  // The same as admitting the controls with the band's drummer.
  auto drums = testing::ordinary_drums();
  drums.push_back(hit(kBar + 1919, drum_voice::kCrash));
  const auto admitted = build_rhythm_controls(fixture.song, testing::ordinary_bass(), drums,
                                              testing::band_settings());
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  // Compares the whole result, not only the drums: planning apart and then accepting must end in
  // the same controls as letting the build do the planning.
  EXPECT_EQ(accepted, *admitted);
}

TEST(AcceptDrumKitPlan, RefusesAPlanTheVerifierRejects) {
  struct Case {
    std::string name;
    std::function<void(DrumKitPlan&, const RhythmControls&)> corrupt;
    std::string error;
  };
  // Each corruption starts from a plan that the verifier accepts and spoils one thing, so the
  // expected text belongs to that rule alone.
  const std::vector<Case> cases = {
      {"the struck hi-hat on the crash's hand",
       [](DrumKitPlan& plan, const RhythmControls& controls) {
         const std::size_t crash = assignment_of(plan, controls, kBar + 1919, drum_voice::kCrash);
         const std::size_t hi_hat =
             assignment_of(plan, controls, kBar + 1920, drum_voice::kClosedHiHat);
         // Crash and hi-hat are one tick apart, so a single hand cannot play both. The limb is
         // still a hand, which keeps the limb rule satisfied and leaves recovery as the reason.
         plan.assignments[hi_hat].limb = plan.assignments[crash].limb;
       },
       "invalid drum witness: recovery, travel, or hi-hat conflict"},
      {"a kick played by hand",
       [](DrumKitPlan& plan, const RhythmControls& controls) {
         plan.assignments[assignment_of(plan, controls, kBar + 1920, drum_voice::kKick)].limb =
             drum_limb::kFirstHand;
       },
       "invalid drum witness: duplicate, limb, or hi-hat duty"},
      {"a struck kick left out",
       [](DrumKitPlan& plan, const RhythmControls& controls) {
         const std::size_t kick = assignment_of(plan, controls, kBar + 1920, drum_voice::kKick);
         // The event index has to be read before the erase, after which this position holds
         // another assignment or none. Listing the kick as omitted keeps every stroke accounted
         // for, so the refusal is about leaving out a required one and not about coverage.
         plan.omitted.push_back(plan.assignments[kick].event_index);
         plan.assignments.erase(plan.assignments.begin() + static_cast<std::ptrdiff_t>(kick));
         plan.simplified = true;
       },
       "invalid drum witness: omitted required or duplicate event"},
      {"a stroke missing",
       [](DrumKitPlan& plan, const RhythmControls&) { plan.assignments.pop_back(); },
       "invalid drum witness: score coverage"},
      {"more work than the budget",
       [](DrumKitPlan& plan, const RhythmControls&) {
         // One unit above the drummer's budget. This is refused with the same text as a missing
         // stroke.
         plan.work_used = default_drummer_setup().work_budget + 1;
       },
       "invalid drum witness: score coverage"},
      {"a stroke beyond the controls",
       [](DrumKitPlan& plan, const RhythmControls& controls) {
         // Valid indexes end at size() - 1, so size() is the first one beyond the controls.
         plan.assignments.back().event_index = controls.drums.size();
       },
       "invalid drum witness: event index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnprovedDrums fixture = unproved_drums();
    DrumKitPlan plan = fixture.plan;
    c.corrupt(plan, fixture.controls);
    RhythmControls controls = fixture.controls;
    const auto result =
        accept_drum_kit_plan(fixture.song, default_drummer_setup(), 120.0f, plan, controls);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<RhythmControlError::DrumKit>());
    EXPECT_EQ(result.error().display(), c.error);
    // A refused plan must leave the caller's controls exactly as they were, with no part of the
    // plan stored.
    EXPECT_EQ(controls, fixture.controls);
  }
}

TEST(PrepareSectionSource, PerformsACaptureWithItsRecordedOmissionsAgain) {
  Accompaniment plan = testing::ordinary_plan();
  plan.drum_events = drums_with_crowded_ghost();
  const auto song = testing::rhythm_song({instruction(1920, 2400, 4, kPartDrums)});
  const auto performed = prepare_rhythm_controls(song, plan, testing::band_settings());
  ASSERT_TRUE(performed.has_value()) << performed.error().display();
  ASSERT_TRUE(performed->capture.has_value());
  EXPECT_EQ(performed->capture->omitted_drums, (std::vector<std::uint64_t>{13}));
  // The strike adds two copies and the kit leaves out the ghost, so one more event is played than
  // was written.
  EXPECT_EQ(performed->drum_events.size(), plan.drum_events.size() + 1);

  // The capture alone is enough to play the section again: neither the song nor the plan is passed
  // in, and both parts must come out the same.
  const auto again = prepare_section_source(*performed->capture);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(again->bass_events, performed->bass_events);
  EXPECT_EQ(again->drum_events, performed->drum_events);

  RhythmCapture unbound = *performed->capture;
  // With the list cleared, the capture no longer explains why the ghost is missing. The replay
  // compares its own result with what was recorded and refuses, rather than playing something
  // else.
  unbound.omitted_drums.clear();
  const auto refused = prepare_section_source(unbound);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "rhythm control source: captured rhythm control/origin binding differs");
}

}  // namespace
}  // namespace velloran::arranger
