// The session over the real arranger and the built-in keys preset.

#include "player-core/session/session.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "player-core/parts/part_score.hpp"
#include "session/session_fixture.hpp"

namespace velloran::player {
namespace {

using testing::wait_for_event;

// Drives a session over the real arranger, with no audio port attached, through opening, edits,
// refusals and rollbacks. CountingComposer wraps the arranger to count compositions, and
// OpenedSession opens a fresh session with it and counts repaints. A test waits for the opening
// result, changes a copy of the settings or asks for a new take, and posts it with
// apply_session_edit, which updates the session's settings at once. Polling inside installed then
// brings the result in or puts the last prepared settings back.
struct CountingComposer {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  TakeComposer composer() const {
    // The lambda holds its own copies of the counter pointer and the arranger composer, so it can
    // outlive this struct, and the count is atomic because the worker thread raises it while a
    // test reads it.
    return [calls = calls, real = arranger_take_composer()](const ChartPreset& preset, const Settings& key) {
      ++*calls;
      return real(preset, key);
    };
  }
};

struct OpenedSession {
  std::unique_ptr<Session> session;
  CountingComposer counter;
  // This and counter are declared after session and so are destroyed before it, while the worker
  // may still run; the composer and the callback keep the counts alive through shared pointers of
  // their own.
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);

  OpenedSession() {
    RepaintHook hook = new_repaint_hook();
    install_repaint_callback(hook, [r = repaints] { ++*r; });
    auto opened = open_session(builtin_chart_preset(), hook, counter.composer());
    EXPECT_TRUE(opened.has_value());
    if (opened) session = std::move(*opened);
  }

  // Returns on a failed result as well as a prepared one, so callers check the outcome.
  SessionEvent installed() {
    const std::vector<SessionEvent> events = wait_for_event(*session);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? SessionEvent{SessionEvent::Outcome::Failed, "none", 0} : events[0];
  }
};

TEST(Session, OpeningInstallsAKeysScoreOfTheDefaultChart) {
  OpenedSession s;
  ASSERT_TRUE(s.session);
  EXPECT_EQ(s.session->revision, 1u);
  // Opening posts the first request itself, so revision is already 1 and pending set before any
  // poll has run.
  EXPECT_TRUE(s.session->pending);
  const SessionEvent event = s.installed();
  EXPECT_EQ(event.outcome, SessionEvent::Outcome::Prepared) << event.message;
  ASSERT_TRUE(s.session->score);
  EXPECT_EQ(s.session->score->instrument_kind, 0);
  EXPECT_FALSE(s.session->score->notes.empty());
  // Four bars of 3840 make 15360, which is 16 beats of 960; the region tests below depend on this
  // length.
  EXPECT_EQ(s.session->score->length, 4u * 3840u);
  EXPECT_EQ(s.session->prepared_revision, 1u);
  EXPECT_FALSE(s.session->pending);
  // The worker wakes the window just after it stores the result.
  for (int i = 0; i < 5000 && *s.repaints == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(*s.repaints, 1);
  EXPECT_EQ(s.session->settings, default_settings(builtin_chart_preset()));
}

class SessionHand : public ::testing::TestWithParam<HandPosition> {};

TEST_P(SessionHand, EveryHandInstallsAKeysScore) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  Settings settings = s.session->settings;
  settings.hand = GetParam();
  settings.effort = 0.6f;  // so that the natural hand is an edit too
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(settings)).has_value());
  const SessionEvent event = s.installed();
  EXPECT_EQ(event.outcome, SessionEvent::Outcome::Prepared) << event.message;
  EXPECT_EQ(s.session->settings.hand, GetParam());
  ASSERT_TRUE(s.session->score);
  EXPECT_FALSE(s.session->score->notes.empty());
}

INSTANTIATE_TEST_SUITE_P(Hands, SessionHand,
                         ::testing::Values(HandPosition::Natural, HandPosition::First, HandPosition::Second,
                                           HandPosition::Third),
                         [](const ::testing::TestParamInfo<HandPosition>& info) {
                           return std::string(hand_position_name(info.param));
                         });

TEST(Session, AnEqualReplacePostsNothing) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  // Equal settings are skipped here because a score is installed and nothing is pending. The count
  // stays at the one composition made on opening.
  const auto snapshot = apply_session_edit(*s.session, SessionEdit::replace(s.session->settings));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->revision, 1u);
  EXPECT_FALSE(snapshot->pending);
  EXPECT_TRUE(snapshot->has_score);
  EXPECT_EQ(s.counter.calls->load(), 1);
}

TEST(Session, AChartTheGridRefusesFailsInTheWorkerAndRollsBack) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  const SharedScore installed = s.session->score;
  Settings settings = s.session->settings;
  // The bar between the two bar lines is empty. The edit is still accepted and shows in settings
  // at once, because the chart is refused later, by the worker.
  replace_chart_text(settings, "C || G");
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(settings)).has_value());
  EXPECT_EQ(s.session->settings.chart, "C || G");
  const SessionEvent event = s.installed();
  EXPECT_EQ(event.outcome, SessionEvent::Outcome::Failed);
  EXPECT_EQ(event.message, "Enter one to four chords per bar");
  EXPECT_EQ(s.session->settings, s.session->prepared_settings);
  EXPECT_EQ(s.session->settings.chart, builtin_chart_preset().chart);
  EXPECT_EQ(s.session->score, installed);
}

TEST(Session, ABalanceEditReshapesWithoutComposing) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  const SharedScore plain = s.session->score;
  Settings settings = s.session->settings;
  settings.shaping.balance = 1.0f;
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(settings)).has_value());
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(s.counter.calls->load(), 1);
  // The expected score is worked out from the first one installed, so the test relies on that
  // score carrying no shaping of its own. The inequality below keeps the check from passing when
  // shaping changes nothing.
  EXPECT_EQ(*s.session->score, apply_shaping(*plain, 1.0f, 1.0f).value());
  EXPECT_NE(*s.session->score, *plain);
}

TEST(Session, ANewTakeInstallsADifferingTake) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  const SharedScore first = s.session->score;
  const auto snapshot = apply_session_edit(*s.session, SessionEdit::new_take());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->settings.take, 1u);
  const SessionEvent event = s.installed();
  ASSERT_EQ(event.outcome, SessionEvent::Outcome::Prepared) << event.message;
  EXPECT_TRUE(take_region_differs(*first, *s.session->score, std::nullopt));
  // May be above 1: the worker tries further takes while a composition equals the previous score,
  // and the take it settles on is written back to the settings.
  EXPECT_GE(s.session->settings.take, 1u);
  EXPECT_EQ(s.session->prepared_settings, s.session->settings);
}

struct RegionCase {
  const char* name;
  std::uint16_t first;
  std::uint16_t end;
};

class SessionRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(SessionRegion, IncompleteBeatsAreRefusedAndNothingIsPosted) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  const auto refused = apply_session_edit(*s.session, SessionEdit::new_region_take(GetParam().first, GetParam().end));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), new_coded_error("invalid_argument", "Select complete beats"));
  EXPECT_EQ(s.session->revision, 1u);
  EXPECT_TRUE(s.session->settings.variations.empty());
}

// The end beat is exclusive, so 4 to 4 selects nothing; 129 is one past the greatest end allowed,
// since a later test has 0 to 128 accepted.
INSTANTIATE_TEST_SUITE_P(Cases, SessionRegion,
                         ::testing::Values(RegionCase{"Empty", 4, 4}, RegionCase{"PastBeat128", 0, 129},
                                           RegionCase{"Reversed", 8, 4}),
                         [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

TEST(Session, ARegionTakeSplicesTheNewTakeIntoItsBeats) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  const SharedScore first = s.session->score;
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::new_region_take(4, 8)).has_value());
  const SessionEvent event = s.installed();
  ASSERT_EQ(event.outcome, SessionEvent::Outcome::Prepared) << event.message;
  ASSERT_EQ(s.session->settings.variations.size(), 1u);
  EXPECT_EQ(s.session->settings.variations[0].beats, (Beats{4, 8}));
  const auto range = std::pair<std::uint16_t, std::uint16_t>{4, 8};
  EXPECT_TRUE(take_region_differs(*first, *s.session->score, range));
  // Compares beats 0 to 2; beat 3, the last before the region, is covered by neither check.
  EXPECT_FALSE(take_region_differs(*first, *s.session->score, std::pair<std::uint16_t, std::uint16_t>{0, 3}));
}

TEST(Session, AWholeRangeRegionPastTheChartIsAcceptedThenFailsAndRollsBack) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  // An end of 128 passes the check made on posting, but the chart has 16 beats, so the worker
  // refuses the region and the variation is removed again.
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::new_region_take(0, 128)).has_value());
  const SessionEvent event = s.installed();
  EXPECT_EQ(event.outcome, SessionEvent::Outcome::Failed);
  EXPECT_EQ(event.message, "Mismatched performance region");
  EXPECT_TRUE(s.session->settings.variations.empty());
}

TEST(Session, InvalidSettingsAreRefusedAndResetReturnsToThePreset) {
  OpenedSession s;
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  Settings settings = s.session->settings;
  settings.bpm = 300;
  const auto refused = apply_session_edit(*s.session, SessionEdit::replace(settings));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), new_coded_error("invalid_argument", "Invalid performance settings"));
  EXPECT_EQ(s.session->revision, 1u);

  // Copied afresh, because the local settings still hold the refused tempo of 300.
  settings = s.session->settings;
  settings.scene = 2;
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::replace(settings)).has_value());
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  // The scene edit was prepared first, so the reset has something to undo; it is posted and
  // awaited like the other edits.
  ASSERT_TRUE(apply_session_edit(*s.session, SessionEdit::reset()).has_value());
  ASSERT_EQ(s.installed().outcome, SessionEvent::Outcome::Prepared);
  EXPECT_EQ(s.session->settings, default_settings(builtin_chart_preset()));
}

}  // namespace
}  // namespace velloran::player
