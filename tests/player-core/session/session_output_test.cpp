// The session's audio port: attaching it, and the worker's instrument and
// publish steps for every prepared score.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/session/session.hpp"
#include "session/session_fixture.hpp"
#include "stream/recording_voice.hpp"

namespace velloran::player {
namespace {

using testing::ComposerProbe;
using testing::RecordingBuilder;
using testing::RecordingSet;
using testing::probe_composer;
using testing::wait_for_event;

// Attaches an audio port to a session and reads back, from the port's score and instrument
// mailboxes, what the worker published for a result. PortSession opens the session over the probe
// composer, while builds supplies the instrument builder, counts its builds and can make one fail.
// A test posts an edit, waits in next_event for the result, and then acquires from the port.
// Attaching prepares the score again, so that preparation's event has to be taken before the next
// edit's.
struct PortSession {
  std::shared_ptr<ComposerProbe> probe = std::make_shared<ComposerProbe>();
  std::unique_ptr<Session> session;
  RecordingBuilder builds;

  explicit PortSession(ChartPreset preset = builtin_chart_preset(), TakeComposer composer = nullptr) {
    auto opened = open_session(preset, new_repaint_hook(), composer ? composer : probe_composer(probe));
    EXPECT_TRUE(opened.has_value());
    if (opened) session = std::move(*opened);
  }
  // Once the wait has run out, a Failed event with the text "none" takes the place of the missing
  // one, so the caller's comparison fails without reading an empty vector.
  SessionEvent next_event() {
    const std::vector<SessionEvent> events = wait_for_event(*session);
    return events.empty() ? SessionEvent{SessionEvent::Outcome::Failed, "none", 0} : events.front();
  }
};

struct RateCase {
  std::string name;
  std::uint32_t rate;
  bool accepted;
};

class RenderPortRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(RenderPortRate, OnlyRatesFrom16000To192000Attach) {
  PortSession s;
  ASSERT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  // Read after the initial result is in and before the attach, so an accepted rate must move it
  // from 1 to 2 and a refused one must leave it at 1.
  const std::uint64_t revision = s.session->revision;
  auto port = attach_render_port<RecordingSet>(*s.session, GetParam().rate, s.builds.builder());
  if (GetParam().accepted) {
    ASSERT_TRUE(port.has_value());
    EXPECT_NE(s.session->output, nullptr);
    EXPECT_EQ(s.session->output->sample_rate(), GetParam().rate);
    EXPECT_EQ(s.session->revision, revision + 1);  // prepared again for the new port
  } else {
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error(), new_coded_error("invalid_argument", "Unsupported audio clock"));
    EXPECT_EQ(s.session->output, nullptr);
    EXPECT_EQ(s.session->revision, revision);
  }
}

// The pairs 15999 and 16000, 192000 and 192001 sit on either side of each bound, which shows that
// both bounds are inclusive.
INSTANTIATE_TEST_SUITE_P(Cases, RenderPortRate,
                         ::testing::Values(RateCase{"Below", 15999, false}, RateCase{"Lowest", 16000, true},
                                           RateCase{"Common", 48000, true}, RateCase{"Highest", 192000, true},
                                           RateCase{"Above", 192001, false}),
                         [](const auto& info) { return info.param.name; });

TEST(SessionOutput, EveryPreparedScoreIsPublishedWithItsRevision) {
  PortSession s;
  // No poll comes between opening and attaching, so the single event awaited below stands for the
  // attach's revision.
  auto port = attach_render_port<RecordingSet>(*s.session, 44100, s.builds.builder());
  ASSERT_TRUE(port.has_value());
  ASSERT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  sync::Lease<ScoreRelease> release = port->scores.acquire();
  ASSERT_FALSE(release.empty());
  EXPECT_EQ(release->revision, s.session->revision);
  EXPECT_EQ(release->score, s.session->score);
  ASSERT_TRUE(release->kit.has_value());
  sync::Lease<RecordingSet> set = port->instruments.acquire();
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set->part.kind, InstrumentKind::Keys);
  EXPECT_EQ(set->part.sample_rate, 44100u);

  // A balance edit keeps the sound: only a new score is published.
  Settings edited = s.session->settings;
  edited.shaping.balance = 0.7f;
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(edited)));
  ASSERT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  sync::Lease<ScoreRelease> second = port->scores.acquire();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second->revision, s.session->revision);
  // The first set was acquired above, so an empty mailbox means that no second set was published.
  EXPECT_TRUE(port->instruments.acquire().empty());
  EXPECT_EQ(*s.builds.builds, 1);

  // A bypassed sound publishes no kit mix.
  edited.sound.bypass = true;
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(edited)));
  ASSERT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  sync::Lease<ScoreRelease> third = port->scores.acquire();
  ASSERT_FALSE(third.empty());
  EXPECT_FALSE(third->kit.has_value());
}

TEST(SessionOutput, AFailedInstrumentBuildFailsTheEditAndKeepsTheInstalledScore) {
  PortSession s;
  auto port = attach_render_port<RecordingSet>(*s.session, 48000, s.builds.builder());
  ASSERT_TRUE(port.has_value());
  ASSERT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  // Kept for comparison after the rollback. The next line empties the score mailbox, since a
  // release left from the attach would hide whether the failed edit published one.
  const SharedScore installed = s.session->score;
  { sync::Lease<ScoreRelease> taken = port->scores.acquire(); }

  *s.builds.failure = "Unknown factory sound";
  Settings edited = s.session->settings;
  // A changed sound makes the worker call the builder again, whereas a balance edit would never
  // meet the failure set above.
  edited.sound.patch = InstrumentProgramRef::factory("no-such-sound");
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(edited)));
  const SessionEvent event = s.next_event();
  EXPECT_EQ(event.outcome, SessionEvent::Outcome::Failed);
  EXPECT_EQ(event.message, "Unknown factory sound");
  EXPECT_EQ(s.session->score, installed);
  EXPECT_TRUE(s.session->settings.sound.patch.is_direct());  // rolled back
  EXPECT_TRUE(port->scores.acquire().empty());
}

TEST(SessionOutput, AfterTheAudioSideIsDroppedScoresArePreparedButNotPublished) {
  PortSession s;
  auto port = attach_render_port<RecordingSet>(*s.session, 48000, s.builds.builder());
  ASSERT_TRUE(port.has_value());
  ASSERT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  { BasicRenderPort<RecordingSet> gone = std::move(*port); }
  EXPECT_TRUE(s.session->output->score_mailbox_closed());
  Settings edited = s.session->settings;
  // This edit would need a new instrument if the port were open, so the count of 1 below, left by
  // the attach, shows that the build was skipped.
  edited.sound.patch = InstrumentProgramRef::factory("another");
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(edited)));
  EXPECT_EQ(s.next_event().outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(*s.builds.builds, 1);  // no instrument prepared for a closed port
}

TEST(SessionOutput, AScoreOfAnotherPartFailsWithIncorrectPart) {
  ChartPreset drums = builtin_chart_preset();
  drums.instrument = InstrumentKind::Drums;
  auto probe = std::make_shared<ComposerProbe>();
  // Relabels the score after the inner composer has finished it, so composing succeeds and the
  // mismatch is left for the worker's instrument step: the preset says Drums, the score Bass.
  TakeComposer bass_scores = [inner = probe_composer(probe)](const ChartPreset& preset, const Settings& key) {
    auto score = inner(preset, key);
    if (score) score->instrument_kind = static_cast<std::uint8_t>(InstrumentKind::Bass);
    return score;
  };
  PortSession s(drums, bass_scores);
  (void)s.next_event();
  // The attach itself succeeds with the wrong part; the failure comes as the event of the
  // preparation it starts.
  auto port = attach_render_port<RecordingSet>(*s.session, 48000, s.builds.builder());
  ASSERT_TRUE(port.has_value());
  const SessionEvent event = s.next_event();
  EXPECT_EQ(event.outcome, SessionEvent::Outcome::Failed);
  EXPECT_EQ(event.message, "Incorrect part for this instrument");
  EXPECT_TRUE(port->scores.acquire().empty());
  EXPECT_TRUE(port->instruments.acquire().empty());
}

}  // namespace
}  // namespace velloran::player
