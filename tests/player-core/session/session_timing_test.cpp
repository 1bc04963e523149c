// The worker's timing and take rules with a composer that a test holds at a
// latch: which requests are composed, which results are stored, and what a
// stop in the middle leaves behind.

#include <pthread.h>
#include <thread>

#include <gtest/gtest.h>

#include "player-core/session/session.hpp"
#include "session/session_fixture.hpp"

namespace velloran::player {
namespace {

using testing::ComposerProbe;
using testing::probe_composer;
using testing::wait_for_event;

// Checks which requests the worker composes, and how often, with a composer that can be blocked at
// a chosen call. A test that needs a fixed moment waits until the worker has entered the held
// call, acts while it is blocked, then releases it and compares events, settings and the call
// count. The hold has to be set before open_with, since opening already posts the first
// composition, which is call 1. The count runs on through the whole test.
std::unique_ptr<Session> open_with(const std::shared_ptr<ComposerProbe>& probe) {
  auto session = open_session(builtin_chart_preset(), new_repaint_hook(), probe_composer(probe));
  EXPECT_TRUE(session.has_value());
  return session ? std::move(*session) : nullptr;
}

// Events that arrive within a short while after the expected one.
std::size_t late_events(Session& session) {
  std::size_t count = 0;
  for (int i = 0; i < 50; ++i) {
    count += poll_session(session).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return count;
}

TEST(SessionTiming, TenEditsDuringOnePreparationGiveOneFurtherPreparationAndOneResult) {
  auto probe = std::make_shared<ComposerProbe>();
  probe->hold_at = 1;
  auto session = open_with(probe);
  probe->wait_until_entered(1);
  for (std::uint16_t i = 0; i < 10; ++i) {
    Settings settings = session->settings;
    settings.bpm = static_cast<std::uint16_t>(100 + i);
    ASSERT_TRUE(apply_session_edit(*session, SessionEdit::replace(settings)).has_value());
  }
  EXPECT_EQ(session->revision, 11u);
  probe->release();
  const std::vector<SessionEvent> events = wait_for_event(*session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(late_events(*session), 0u);
  // One call for opening and one for the newest edit, at 100 + 9 = 109; the nine edits before it
  // are never composed, and the held call's result gives no event.
  EXPECT_EQ(probe->call_count(), 2);
  EXPECT_EQ(session->settings.bpm, 109);
  EXPECT_EQ(session->score->tempo, 109.0f);
  EXPECT_EQ(session->prepared_revision, 11u);
}

TEST(SessionTiming, AnEditDuringTheTakeAttemptsAbandonsTheTake) {
  auto probe = std::make_shared<ComposerProbe>();
  probe->equal_takes = true;
  probe->hold_at = 3;  // the second attempt of the new take
  auto session = open_with(probe);
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::new_take()).has_value());
  // Call 2 was the first attempt at the take and equalled the installed score, so the worker is
  // now held inside the second of up to four attempts.
  probe->wait_until_entered(3);
  Settings settings = session->settings;
  settings.bpm = 90;
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::replace(settings)).has_value());
  probe->release();
  const std::vector<SessionEvent> events = wait_for_event(*session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(late_events(*session), 0u);
  // Initial, two take attempts, the edit: the third and fourth attempts never ran.
  EXPECT_EQ(probe->call_count(), 4);
  EXPECT_EQ(session->settings.bpm, 90);
}

TEST(SessionTiming, FourEqualTakesGiveIdenticalAndRollBack) {
  auto probe = std::make_shared<ComposerProbe>();
  probe->equal_takes = true;
  auto session = open_with(probe);
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  const SharedScore installed = session->score;
  const auto snapshot = apply_session_edit(*session, SessionEdit::new_take());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->settings.take, 1u);
  const std::vector<SessionEvent> events = wait_for_event(*session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, SessionEvent::Outcome::Identical);
  // One composition on opening and four attempts at the take, each equal to the installed score.
  EXPECT_EQ(probe->call_count(), 5);
  EXPECT_EQ(session->settings.take, 0u);
  EXPECT_EQ(session->score, installed);
}

TEST(SessionTiming, ADifferingSecondAttemptIsTheNewTake) {
  auto probe = std::make_shared<ComposerProbe>();
  auto session = open_with(probe);
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::new_take()).has_value());
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  // The probe composes key 60 for take 0 and 61 for take 1, so the first attempt already differs
  // and no further one is made.
  EXPECT_EQ(probe->call_count(), 2);
  EXPECT_EQ(session->settings.take, 1u);
  EXPECT_EQ(session->score->notes[0].key, 61);
}

TEST(SessionTiming, AReplaceEqualToSettingsWithoutScoreOrPendingPostsAgain) {
  auto probe = std::make_shared<ComposerProbe>();
  probe->fail = true;
  auto session = open_with(probe);
  const std::vector<SessionEvent> events = wait_for_event(*session);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (SessionEvent{SessionEvent::Outcome::Failed, "composer refused", 0}));
  EXPECT_FALSE(session->score);
  // With a score installed and nothing pending, an equal replace posts nothing. Here there is
  // neither a score nor a pending request, so the same settings go to the worker again as revision
  // 2.
  const auto snapshot = apply_session_edit(*session, SessionEdit::replace(session->settings));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->revision, 2u);
  EXPECT_TRUE(snapshot->pending);
  ASSERT_EQ(wait_for_event(*session).size(), 1u);
}

TEST(SessionTiming, ATakeEditWithoutAScorePostsWithoutAPreviousScore) {
  auto probe = std::make_shared<ComposerProbe>();
  probe->fail = true;
  // Against a previous score, equal takes would cost four attempts, so the count of 2 below, the
  // failed opening and one take, shows that nothing was compared.
  probe->equal_takes = true;
  auto session = open_with(probe);
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Failed);
  probe->fail = false;
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::new_take()).has_value());
  // Without a previous score there is nothing to differ from: one composition.
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(probe->call_count(), 2);
}

TEST(SessionTiming, StoppingMidComposeJoinsAndStoresNothing) {
  auto probe = std::make_shared<ComposerProbe>();
  probe->hold_at = 1;
  auto worker = start_session_worker(builtin_chart_preset(), new_repaint_hook(), probe_composer(probe));
  ASSERT_TRUE(worker.has_value());
  post_worker_request(**worker, WorkerRequest{default_settings(builtin_chart_preset()), nullptr, 1, nullptr});
  probe->wait_until_entered(1);
  // The stop joins the worker, which is blocked in the composer until release, so another thread
  // has to open the latch or the stop would never return. The 20 ms delay lets the stop begin
  // first; the composition then finishes, but its result is not stored.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    probe->release();
  });
  stop_session_worker(**worker);
  releaser.join();
  EXPECT_FALSE((*worker)->thread.joinable());
  EXPECT_FALSE(take_worker_result(**worker).has_value());
  EXPECT_EQ(probe->call_count(), 1);
}

// The kernel keeps 15 bytes of a thread's name.
TEST(SessionWorkerThread, IsNamedInstrumentPrepareAsFarAsTheKernelKeeps) {
  auto probe = std::make_shared<ComposerProbe>();
  auto worker = start_session_worker(builtin_chart_preset(), new_repaint_hook(), probe_composer(probe));
  ASSERT_TRUE(worker.has_value());
  char name[32] = {};
  // The name is read straight after the start, so it has to be set by the time
  // start_session_worker returns.
  ASSERT_EQ(pthread_getname_np((*worker)->thread.native_handle(), name, sizeof name), 0);
  EXPECT_STREQ(name, "instrument-prep");
}

TEST(SessionTiming, TheCachedCompositionServesSoundAndShapingEdits) {
  auto probe = std::make_shared<ComposerProbe>();
  auto session = open_with(probe);
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  Settings settings = session->settings;
  settings.shaping.ring = 0.5f;
  // No port is attached, so this name never reaches an instrument builder; the edit changes
  // shaping and sound together, and neither may cause a composition.
  settings.sound.patch = InstrumentProgramRef::factory("pad");
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::replace(settings)).has_value());
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(probe->call_count(), 1);
  // 0.27 + 0.365 = 0.635, and 960 * 0.635 = 609.6, which rounds to 610. The first note starts at
  // 0, so its end is also its length.
  EXPECT_EQ(session->score->notes[0].end, 610u);  // round(960 * (0.27 + 0.73 * 0.5))
}

TEST(SessionTiming, AppendingAVariationComposesOnlyTheNewVariation) {
  auto probe = std::make_shared<ComposerProbe>();
  auto session = open_with(probe);
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::new_region_take(0, 2)).has_value());
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(probe->call_count(), 2);
  ASSERT_TRUE(apply_session_edit(*session, SessionEdit::new_region_take(2, 4)).has_value());
  ASSERT_EQ(wait_for_event(*session).at(0).outcome, SessionEvent::Outcome::Prepared);
  // One more than before: the opening composition and the first region's are reused, and just the
  // region from beat 2 to 4 needs a new one.
  EXPECT_EQ(probe->call_count(), 3);
  ASSERT_EQ(session->settings.variations.size(), 2u);
  EXPECT_EQ(session->settings.variations[1].take, 2u);
}

}  // namespace
}  // namespace velloran::player
