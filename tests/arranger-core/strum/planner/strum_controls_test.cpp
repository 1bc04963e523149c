/*
 * Checks how strum admission treats captured comping controls laid over a C bar followed by a G
 * bar. `controlled` builds a score from a control list and the C bar's strums, `failure` runs the
 * admission and reduces the outcome to one string, and the case table compares that string with
 * the expected text. The expected refusals name the broken rule, so a score refused for another
 * reason still fails its case.
 */
#include "arranger-core/strum/planner/admission/controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "strum_score_fixture.hpp"

namespace velloran::arranger {
namespace {

using test::kBar;
using test::Strum;

// Latest tick at which the C strings may still ring when the hand must be on G at the bar line. A
// hold written through the whole bar has to let go here, 156 ticks early.
constexpr std::uint64_t kCToG = kBar - test::kTinyCToGPreparation;

sequencer::PlaybackInstruction control(std::uint64_t start, std::uint64_t end, std::uint8_t kind,
                                       std::uint8_t part = sequencer::kPartComping) {
  return {.start_tick = start, .end_tick = end, .kind = kind, .part = part};
}

// C then G under catalog planning with captured controls; `strums` are the
// C bar's strums (the G strum follows at its downbeat).
CatalogGuitarScore controlled(std::vector<sequencer::PlaybackInstruction> controls,
                              std::vector<Strum> strums) {
  CatalogGuitarScore score = test::tiny_frame(
      {test::tiny_span("c1", "C", 0, kBar, test::kCMajor),
       test::tiny_span("c2", "G", kBar, 2 * kBar, test::kGMajor)},
      2 * kBar, kCatalogPlanningPolicy);
  score.guitar_schema = kGuitarSchemaInstructions;
  score.controls = std::move(controls);
  // Strums go in by ascending tick because `add_strum` appends its notes and the admission wants
  // them in onset order. The caller lists its own strums in that order too, all before the G
  // strum.
  for (const Strum& strum : strums) test::add_strum(score, strum);
  test::add_strum(score, {.span = 1, .tick = kBar, .strings = {0, 1, 2, 3, 4, 5}, .release = 7000});
  return score;
}

// The default strings are the five that sound in the C shape, where string 0 is muted. Passing
// fewer gives an incomplete strike or a single-string pick.
Strum c_strum(std::uint64_t tick, std::uint64_t release, std::vector<std::uint8_t> strings = {1, 2, 3, 4, 5}) {
  return {.span = 0, .tick = tick, .strings = std::move(strings), .release = release};
}

std::string failure(const CatalogGuitarScore& score) {
  const auto admission = compute_strum_admission(score);
  return admission.has_value() ? "admitted" : admission.error().display();
}

TEST(GuitarControls, PlaysEveryCapturedControlExactly) {
  const char* held = "guitar performance: held guitar string release differs from the actual hold and "
                     "hand-change boundary";
  // A held C chord whose second string is picked again right after the hold.
  auto repicked = [](std::uint64_t second_string_release) {
    CatalogGuitarScore score = controlled({control(0, 1920, kControlHold)},
                                          {c_strum(0, 1920), c_strum(1920, 3000, {2})});
    // Note 1 is string 2 of the opening strum, the string picked again at 1920. Releasing it at
    // 1900, 20 ticks early, is admitted, while ringing until 1920 is refused even though the hold
    // ends there.
    score.notes[1].release_tick = second_string_release;
    return score;
  };
  struct Case {
    const char* what;
    CatalogGuitarScore score;
    std::string text;
  };
  // At 16 ticks per string, a strum at 0 over strings 1 to 5 sounds at 0, 16, 32, 48 and 64, so
  // suppression from 50 cuts into the sweep and suppression from 65 does not. A hold fixes the
  // release at its end, or at the end of a continuation that starts on that same tick, while a
  // shot ending at 960 accepts a release at 3000. Two touching suppressed ranges are refused
  // although they cover one unbroken stretch.
  const Case cases[] = {
      {"a shot struck on every string", controlled({control(0, 960, kControlShot)}, {c_strum(0, 3000)}),
       "admitted"},
      {"a hold released at its end", controlled({control(0, 1920, kControlHold)}, {c_strum(0, 1920)}),
       "admitted"},
      {"a hold released late", controlled({control(0, 1920, kControlHold)}, {c_strum(0, 3000)}), held},
      {"a hold carried through its continuation",
       controlled({control(0, 1920, kControlHold), control(1920, 2880, kControlHoldContinuation)},
                  {c_strum(0, 2880)}),
       "admitted"},
      {"a hold released at its first part only",
       controlled({control(0, 1920, kControlHold), control(1920, 2880, kControlHoldContinuation)},
                  {c_strum(0, 1920)}),
       held},
      {"a hold through the bar lets go for the chord change",
       controlled({control(0, kBar, kControlHold)}, {c_strum(0, kCToG)}), "admitted"},
      {"a hold through the bar kept past the chord change",
       controlled({control(0, kBar, kControlHold)}, {c_strum(0, kCToG + 16)}), held},
      {"a held string released before its next pick", repicked(1920 - test::kTinyReleaseLead),
       "admitted"},
      {"a held string released into its next pick", repicked(1920), held},
      {"a continuation a tick after its hold",
       controlled({control(0, 1919, kControlHold), control(1920, 2880, kControlHoldContinuation)},
                  {c_strum(0, 1919)}),
       "guitar performance: hold continuation lacks its contiguous captured strike"},
      {"a continuation after a shot",
       controlled({control(0, 1920, kControlShot), control(1920, 2880, kControlHoldContinuation)},
                  {c_strum(0, 1900)}),
       "guitar performance: hold continuation lacks its contiguous captured strike"},
      {"a shot without its strike",
       controlled({control(960, 1500, kControlShot)}, {c_strum(0, 900)}),
       "guitar performance: guitar Hold/Shot is missing its exact physical strike"},
      {"a shot struck on three of five strings",
       controlled({control(960, 1500, kControlShot)}, {c_strum(0, 900), c_strum(960, 1400, {3, 4, 5})}),
       "guitar performance: guitar instruction strike omits a physical chord string"},
      {"a strike a tick after its hold starts",
       controlled({control(0, 1920, kControlHold)}, {c_strum(1, 1920)}),
       "guitar performance: physical guitar sweep crosses a suppressed attack boundary"},
      {"a sweep running into suppressed attacks",
       controlled({control(50, 500, kControlSuppressAttacks)}, {c_strum(0, 3000)}),
       "guitar performance: physical guitar sweep crosses a suppressed attack boundary"},
      {"a sweep ending before suppressed attacks",
       controlled({control(65, 500, kControlSuppressAttacks)}, {c_strum(0, 3000)}), "admitted"},
      {"a bass control", controlled({control(1000, 1500, 1, sequencer::kPartBass)}, {c_strum(0, 3000)}),
       "guitar performance: a guitar score may only capture comping controls"},
      {"split suppressed attacks",
       controlled({control(1000, 1500, kControlSuppressAttacks),
                   control(1500, 2000, kControlSuppressAttacks)},
                  {c_strum(0, 3000)}),
       "guitar performance: guitar controls must be canonical"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.score), c.text) << c.what;
}

TEST(GuitarControls, ShowsTheSongModelsRefusalOfAControl) {
  // The end lies one tick past the two-bar song, which the song model refuses.
  const std::vector<sequencer::PlaybackInstruction> past = {control(7000, 2 * kBar + 1, kControlShot)};
  const auto refused = sequencer::validate_playback_instructions(past, 2 * kBar);
  // Reading `error()` below requires a refusal, so an unexpected success ends the test here.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(failure(controlled(past, {c_strum(0, 3000)})),
            "guitar performance: " + refused.error().display());
}

}  // namespace
}  // namespace velloran::arranger
