/*
 * Takes finished guitar captures from a band fixture, alters the capture or the performed song,
 * and checks what verify_captured_guitar_performance reports. A capture first has to pass its own
 * check, then its composition is rebuilt from the sources and compared with the stored one. A
 * failure in either of the first two steps comes back as that step's text, and a mismatch as
 * kDiffers. The comparison, captured_compositions_equal, is also tested directly.
 */
#include "arranger-core/strum/planner/compose/captured_performance.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "accompaniment/band/guitar_fixture.hpp"
#include "arranger-core/strum/planner/admission/witness.hpp"
#include "arranger-core/strum/planner/catalog/controls/lane.hpp"

namespace velloran::arranger {
namespace {

using testing::guitar_band;
using testing::GuitarBand;

constexpr const char* kDiffers = "captured guitar performance differs from its canonical sources";

// Keeps the band beside its capture because verification needs the performed song the capture was
// made from.
struct Captured {
  GuitarBand band;
  GuitarCapture capture;
};

Captured captured(GuitarBand band) {
  auto plan = testing::guitar_stage(band);
  // Covers both a failed stage and a stage without a capture. The failure recorded here does not
  // stop the test, so an empty capture is returned to let the caller carry on.
  if (!plan || !plan->guitar_capture) {
    ADD_FAILURE() << (plan ? "no capture" : plan.error());
    return Captured{std::move(band), {}};
  }
  return Captured{std::move(band), *plan->guitar_capture};
}

std::string outcome(const base::Result<void, GuitarCaptureError>& result) {
  return result.has_value() ? "verified" : result.error().text;
}

TEST(VerifyCapturedGuitarPerformance, AcceptsAFinishedCapture) {
  const Captured plain = captured(guitar_band({"A", "B", "A"}));
  EXPECT_EQ(outcome(verify_captured_guitar_performance(plain.capture, plain.band.performed.song)),
            "verified");
}

TEST(VerifyCapturedGuitarPerformance, AnEditedReleaseWithAConsistentWitnessDiffers) {
  Captured edited = captured(guitar_band({"A", "B", "A"}));
  CatalogGuitarScore& composition = edited.capture.composition;
  ASSERT_FALSE(composition.notes.empty());
  // One tick shorter is still physically fine, and the stored witness is
  // made to agree, so only the rebuild can tell.
  composition.notes.front().release_tick -= 1;
  auto admission = compute_strum_admission(composition);
  ASSERT_TRUE(admission.has_value()) << admission.error().display();
  composition.admission = std::move(admission).value();
  // Confirms that the edited capture passes its own check, so the refusal below can come only from
  // comparing it with the rebuild.
  ASSERT_TRUE(check_guitar_capture(edited.capture).has_value());
  EXPECT_EQ(outcome(verify_captured_guitar_performance(edited.capture, edited.band.performed.song)),
            kDiffers);
}

TEST(VerifyCapturedGuitarPerformance, RebuildsAControlPolicyCaptureWithTemplates) {
  GuitarBand band = guitar_band({"A", "B"});
  band.settings.options.guitar->planner_options.playing_mode = 1;
  band.performed.song.schema_version = 3;
  const sequencer::PerformedPart& b = band.performed.parts.at(1);
  // The hold covers the first 960 ticks of the second part. Its values are copied out through b,
  // which refers into band, before band is moved away.
  band.performed.song.playback_instructions = {
      {b.performance_start, b.performance_start + 960, kControlHold, sequencer::kPartComping}};
  const Captured policy = captured(std::move(band));
  ASSERT_TRUE(policy.capture.control_policy);
  EXPECT_EQ(outcome(verify_captured_guitar_performance(policy.capture, policy.band.performed.song)),
            "verified");

  // Without the policy the same capture is refused by its own check.
  GuitarCapture stripped = policy.capture;
  stripped.control_policy = false;
  EXPECT_EQ(outcome(verify_captured_guitar_performance(stripped, policy.band.performed.song)),
            "captured control entries require part4 and their explicit policy");
}

TEST(VerifyCapturedGuitarPerformance, ANaNTempoNeverVerifies) {
  Captured nan = captured(guitar_band({"A", "B"}));
  const CatalogGuitarScore stored = nan.capture.composition;
  CatalogGuitarScore same = stored;
  EXPECT_TRUE(captured_compositions_equal(same, stored));
  // NaN compares unequal even to itself, so two copies of the same score no longer count as equal.
  same.song_tempo = std::numeric_limits<float>::quiet_NaN();
  CatalogGuitarScore other = same;
  EXPECT_FALSE(captured_compositions_equal(same, other));

  nan.capture.composition.song_tempo = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(outcome(verify_captured_guitar_performance(nan.capture, nan.band.performed.song)),
            "verified");
}

TEST(VerifyCapturedGuitarPerformance, ReportsTheCheckOrTheRebuildFailureAsItsText) {
  Captured check = captured(guitar_band({"A", "B"}));
  // An empty segment list fails the capture's own check, before anything is rebuilt.
  check.capture.segments.clear();
  EXPECT_EQ(outcome(verify_captured_guitar_performance(check.capture, check.band.performed.song)),
            "invalid captured guitar source membership or revision");

  // The performed chart changed under the capture.
  const Captured rebuild = captured(guitar_band({"A", "B"}));
  // Only a copy of the song is changed. The capture stays intact and passes its check, so the
  // error comes from the rebuild and carries its prefix.
  sequencer::Song changed = rebuild.band.performed.song;
  ASSERT_TRUE(sequencer::set_chord_symbol(changed.chords.at(0), "Dm").has_value());
  EXPECT_EQ(outcome(verify_captured_guitar_performance(rebuild.capture, changed)),
            "guitar source composition: canonical source harmony differs from performed chart");
}

TEST(CapturedCompositionsEqual, ComparesControlsBySpanAndKindOnly) {
  const Captured plain = captured(guitar_band({"A", "B"}));
  CatalogGuitarScore stored = plain.capture.composition;
  stored.controls = {{0, 960, kControlHold, sequencer::kPartComping}};
  CatalogGuitarScore rebuilt = stored;
  // The part is left out of the comparison, so this edit keeps the scores equal, while the change
  // of kind below does not.
  rebuilt.controls.front().part = sequencer::kPartBass;
  EXPECT_TRUE(captured_compositions_equal(rebuilt, stored));
  rebuilt.controls.front().kind = kControlSilence;
  EXPECT_FALSE(captured_compositions_equal(rebuilt, stored));
  // Starts again from the stored score, which leaves the gesture count as the only difference.
  rebuilt = stored;
  rebuilt.admission.gesture_count += 1;
  EXPECT_FALSE(captured_compositions_equal(rebuilt, stored));
}

}  // namespace
}  // namespace velloran::arranger
