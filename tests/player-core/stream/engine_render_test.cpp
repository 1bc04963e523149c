/*
 * Runs the output engine end to end with recording instruments and inserts. A session publishes a
 * score and an instrument set through mailboxes, and render_engine_block picks them up, renders in
 * sub-blocks of at most 512 frames, passes them through an insert if there is one, then applies
 * the gain ramp, updates the peak and counts down to the next repaint. Expected levels come from
 * the recording voice's 0.25 and the default gain of 0.85. Other tests call the port or the gain
 * step directly, and the last ones check that rendering neither allocates, locks nor enters the
 * system, even while new values arrive.
 */
#include "player-core/stream/engine_render.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_voice.hpp"
#include "support/realtime_watch.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::player {
namespace {

using testing::RecordingBuilder;
using testing::RecordingSet;
using testing::RecordingVoice;
using testing::VoiceCall;
using Kind = VoiceCall::Kind;

// A one-bar keys score at 120 BPM: a chord 60 64 67 held over the whole
// bar with the pedal down from tick 0.
SharedScore chord_score() {
  PreparedScore score;
  score.length = 3840;
  score.tempo = 120.0f;
  score.ticks_per_quarter = 960;
  score.instrument_kind = 0;
  for (std::uint8_t key : {60, 64, 67}) {
    ScoreNote note;
    note.key = key;
    note.velocity = 80;
    note.start = 0;
    note.end = 3840;
    score.notes.push_back(note);
  }
  // The pedal entry is added before finish_score, which has to see it together with the notes to
  // order the entries.
  score.entries.push_back({EntryKind::PedalDown, 0, 0});
  EXPECT_TRUE(finish_score(score));
  // The finished score is moved into a shared const object, so releases can share it and none can
  // change it.
  return std::make_shared<const PreparedScore>(std::move(score));
}

// Records the sub-blocks and events an insert is given, and can write its
// own level over the block.
class RecordingInsert final : public InsertBlock {
 public:
  // Held by shared_ptr because the insert itself is handed over to the mailbox; the test reads the
  // log through its own reference after the engine has taken the insert.
  struct Seen {
    std::vector<std::size_t> lengths;
    std::vector<InsertEvents> blocks;
  };
  explicit RecordingInsert(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  std::optional<std::string_view> process_block(const InsertEvents& events, std::span<float> left,
                                                std::span<float> right) override {
    seen_->lengths.push_back(left.size());
    seen_->blocks.push_back(events);
    // Only the right side is overwritten. The left side keeps the part's level, so a test can tell
    // from one block both that the part rendered and that the insert ran.
    for (float& s : right) s = 0.5f;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Seen> seen_;
};

// Holds both ends of the engine: the session and the insert mailbox are the publishing side, the
// engine is the consuming side, and output is shared by both. Nothing runs on its own; values
// published here wait until a test renders.
struct EngineFixture {
  RecordingBuilder builds;
  std::shared_ptr<SessionPort<RecordingSet>> session;
  std::shared_ptr<sync::Mailbox<InsertValue>> inserts = sync::new_mailbox<InsertValue>(4);
  std::shared_ptr<OutputShared> output = new_output_shared();
  std::shared_ptr<int> repaints = std::make_shared<int>(0);
  std::unique_ptr<BasicOutputEngine<RecordingSet>> engine;

  explicit EngineFixture(std::uint32_t rate = 48000) {
    AudioPortSides<RecordingSet> port = new_audio_port<RecordingSet>(rate, InstrumentKind::Keys, builds.builder());
    session = port.session;
    // The lambda holds its own reference to the counter, so the count stays valid however long the
    // engine keeps the notifier.
    auto notifier = std::make_shared<const std::function<void()>>([count = repaints] { ++*count; });
    engine = std::make_unique<BasicOutputEngine<RecordingSet>>(new_output_engine(
        std::move(port.audio), sync::MailboxConsumer<InsertValue>(inserts), output, notifier, rate));
  }

  // Prepares an instrument set and publishes it together with the score, passing the same kit mix
  // to both steps. A failed ASSERT only leaves this helper, and the calling test goes on.
  void publish(SharedScore score, std::uint64_t revision, Sound sound = {}) {
    auto prepared = prepare_part_instrument(*session, sound);
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(publish_to_audio_port(*session, score, revision, sound.kit, std::move(*prepared)));
  }
  void render(std::size_t frames) {
    std::vector<float> left(frames), right(frames);
    render_engine_block(*engine, left, right);
  }
  // A raw pointer to the set currently leased. Fetch it again after a render that may take a new
  // release, since the lease can then change.
  RecordingSet* set() { return engine->port.instrument_lease.get(); }
};

TEST(EngineRender, ARequestOf1030FramesRendersAs512And512And6) {
  EngineFixture f;
  f.publish(chord_score(), 1);
  auto seen = std::make_shared<RecordingInsert::Seen>();
  ASSERT_EQ(f.inserts->publish(std::make_unique<InsertValue>(InsertValue{std::make_unique<RecordingInsert>(seen)})),
            sync::PublishOutcome::Published);
  std::vector<float> left(1030), right(1030);
  render_engine_block(*f.engine, left, right);
  EXPECT_EQ(seen->lengths, (std::vector<std::size_t>{512, 512, 6}));
  std::vector<std::size_t> renders;
  // The transport is not playing in this test, and the part is still rendered for each sub-block.
  for (const VoiceCall& c : f.set()->part.of(Kind::Render)) renders.push_back(c.frames);
  EXPECT_EQ(renders, (std::vector<std::size_t>{512, 512, 6}));
  // The gain ramp runs once over the whole request: it starts at the
  // target, so every frame carries 0.85 of the part's level.
  EXPECT_FLOAT_EQ(left[1029], 0.25f * 0.85f);
  EXPECT_FLOAT_EQ(right[700], 0.5f * 0.85f);
}

TEST(EngineRender, UnequalSlicesRenderTheSubBlocksBothHave) {
  EngineFixture f;
  f.publish(chord_score(), 1);
  // Filled with 9 so that untouched samples can be told apart. The second sub-block is cut to 600
  // - 512 = 88 frames, the part both sides have.
  std::vector<float> left(1030, 9.0f), right(600, 9.0f);
  render_engine_block(*f.engine, left, right);
  std::vector<std::size_t> renders;
  for (const VoiceCall& c : f.set()->part.of(Kind::Render)) renders.push_back(c.frames);
  // min(ceil(1030 / 512), ceil(600 / 512)) = 2 sub-blocks: 512 and 88 frames.
  EXPECT_EQ(renders, (std::vector<std::size_t>{512, 88}));
  EXPECT_EQ(left[1029], 9.0f);  // beyond both the sub-blocks and the gain ramp (min(L, R) frames)
}

TEST(EngineRender, OutputIsExactlyZeroBeforeTheFirstScore) {
  EngineFixture f;
  f.output->playing.store(true);
  // The buffers start with sound in them, so the zeros prove that the engine clears them even
  // though the transport is playing.
  std::vector<float> left(700, 0.3f), right(700, -0.3f);
  render_engine_block(*f.engine, left, right);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], 0.0f) << i;
    ASSERT_EQ(right[i], 0.0f) << i;
  }
  EXPECT_EQ(f.output->peak.load(), 0.0f);
  f.publish(chord_score(), 1);
  render_engine_block(*f.engine, left, right);
  // The part's 0.25 times the gain of 0.85 is 0.2125, just above the limit tested here.
  EXPECT_GT(f.output->peak.load(), 0.2f);
  EXPECT_EQ(f.session->shared().playing_revision.load(), 1u);
}

TEST(EngineRender, AnInstrumentSetWithoutAScoreReleaseWaitsForTheNextRelease) {
  // The port is built by hand because the session publishes set and score together; separate
  // mailboxes let one arrive without the other.
  auto instruments = sync::new_mailbox<RecordingSet>(4);
  auto scores = sync::new_mailbox<ScoreRelease>(4);
  BasicRenderPort<RecordingSet> port{{}, {}, sync::MailboxConsumer<RecordingSet>(instruments),
                                     sync::MailboxConsumer<ScoreRelease>(scores), std::make_shared<PortShared>(),
                                     {}, {}};
  auto first = std::make_unique<RecordingSet>(InstrumentKind::Keys, 48000);
  // The ids tell the two sets apart once the port holds them.
  first->id = 1;
  instruments->publish(std::move(first));
  scores->publish(std::make_unique<ScoreRelease>(ScoreRelease{std::nullopt, chord_score(), 1}));
  std::vector<float> left(64), right(64);
  const BlockTransport playing{true, std::nullopt, std::nullopt};
  render_port_block(port, playing, left, right, true, nullptr, false);
  ASSERT_EQ(port.instrument_lease->id, 1);

  auto second = std::make_unique<RecordingSet>(InstrumentKind::Keys, 48000);
  second->id = 2;
  instruments->publish(std::move(second));
  // Three blocks pass with the second set waiting in its mailbox, and the port keeps the first one
  // throughout.
  for (int i = 0; i < 3; ++i) render_port_block(port, playing, left, right, true, nullptr, false);
  EXPECT_EQ(port.instrument_lease->id, 1);

  scores->publish(std::make_unique<ScoreRelease>(ScoreRelease{std::nullopt, chord_score(), 2}));
  render_port_block(port, playing, left, right, true, nullptr, false);
  ASSERT_EQ(port.instrument_lease->id, 2);
  // The cursor was running: the new instrument gets the pedal and the held
  // chord before anything else.
  const std::vector<VoiceCall>& calls = port.instrument_lease->part.calls;
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], (VoiceCall{Kind::Sustain, 0, true}));
  EXPECT_EQ(calls[1], (VoiceCall{Kind::On, 60}));
  EXPECT_EQ(calls[2], (VoiceCall{Kind::On, 64}));
  EXPECT_EQ(calls[3], (VoiceCall{Kind::On, 67}));
}

TEST(EngineRender, AScoreReleaseRetargetsBothKitsOfTheSet) {
  EngineFixture f;
  Sound sound;
  sound.kit.channels[2].db = -6;  // not valid for keys: publish by hand
  // The set is prepared from a plain Sound, and the altered mix is passed only to the publish
  // step, which shows that the mix reaches the set with the score release.
  auto prepared = prepare_part_instrument(*f.session, Sound{});
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(publish_to_audio_port(*f.session, chord_score(), 1, sound.kit, std::move(*prepared)));
  f.render(32);
  EXPECT_EQ(f.set()->part.mix, sound.kit);
  EXPECT_EQ(f.set()->audition.mix, sound.kit);
  // A bypassed sound carries no mix: the kit goes back to the untouched one.
  ASSERT_TRUE(publish_to_audio_port(*f.session, chord_score(), 2, std::nullopt, nullptr));
  f.render(32);
  EXPECT_EQ(f.set()->part.mix, KitMix{});
}

TEST(OutputShared, StartsAtTheWindowsDefaultVolumeSilentAndStopped) {
  const std::shared_ptr<OutputShared> output = new_output_shared();
  // The engine tests rely on this value: their expected levels are multiplied by 0.85.
  EXPECT_EQ(output->gain_target.load(), 0.85f);
  EXPECT_EQ(output->peak.load(), 0.0f);
  EXPECT_EQ(output->host_tempo.load(), 0.0f);
  EXPECT_FALSE(output->playing.load());
}

TEST(ApplyOutputGain, ZeroToOneTakes240FramesAt48000Hz) {
  OutputShared output;
  output.gain_target.store(1.0f);
  std::vector<float> left(300, 1.0f), right(300, 1.0f);
  float gain = 0.0f;
  apply_output_gain(output, left, right, gain, 48000);
  // The gain steps up before it is applied, so frame 0 already carries 1/240, frame 119 carries
  // 120/240 = 0.5 and frame 239 reaches the target.
  EXPECT_FLOAT_EQ(left[0], 1.0f / 240.0f);
  EXPECT_NEAR(left[119], 0.5f, 1e-5f);
  EXPECT_LT(left[238], 1.0f);
  EXPECT_NEAR(left[239], 1.0f, 1e-6f);
  // Exact from here on, without a tolerance: once the ramp is done the gain equals the target and
  // carries no rounding error from the steps. The gain is passed by reference and carries over to
  // the next call.
  EXPECT_EQ(left[240], 1.0f);
  EXPECT_EQ(gain, 1.0f);
  EXPECT_EQ(output.peak.load(), 1.0f);
}

TEST(ApplyOutputGain, ThePeakHoldsThroughNaNAndDecaysWithTheLeftLength) {
  OutputShared output;
  output.gain_target.store(1.0f);
  output.peak.store(0.5f);
  float gain = 1.0f;
  std::vector<float> left = {0.1f, std::nanf(""), 0.2f}, right = {0.0f, 0.0f, 0.0f};
  apply_output_gain(output, left, right, gain, 48000);
  // The held peak falls with a time constant of 0.18 seconds, 8640 frames at 48000 Hz. Three
  // frames take it from 0.5 to about 0.4998, still above the block's own 0.2, so the decayed value
  // stays.
  const float decay = std::exp(-3.0f / (0.18f * 48000.0f));
  EXPECT_FLOAT_EQ(output.peak.load(), 0.5f * decay);
  // An empty request changes nothing: exp(0) = 1 and no frames.
  std::vector<float> none;
  apply_output_gain(output, none, none, gain, 48000);
  EXPECT_FLOAT_EQ(output.peak.load(), 0.5f * decay);
  // A louder block replaces the held peak.
  std::vector<float> loud = {0.9f}, quiet = {-0.95f};
  // The peak uses magnitudes, so -0.95 on the right beats 0.9 on the left.
  apply_output_gain(output, loud, quiet, gain, 48000);
  EXPECT_FLOAT_EQ(output.peak.load(), 0.95f);
}

struct PeakCase {
  std::string name;
  std::vector<float> left;
  std::vector<float> right;
  float peak;
};

class BlockPeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(BlockPeak, IsTheLargestMagnitudeOfEitherSideAndNeverANaN) {
  const PeakCase& c = GetParam();
  OutputShared output;
  // Gain and target are both 1, so the samples pass unchanged and the peak can be compared
  // exactly.
  output.gain_target.store(1.0f);
  float gain = 1.0f;
  // Copied because apply_output_gain works in place and the parameter is const.
  std::vector<float> left = c.left, right = c.right;
  apply_output_gain(output, left, right, gain, 48000);
  EXPECT_EQ(output.peak.load(), c.peak);
}

// A NaN is skipped and the rest of the block still counts, while an infinity is kept as a real
// magnitude. The subnormal 1e-40 lies below the smallest normal float, about 1.18e-38, so that
// case fails if such values are flushed to zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockPeak,
    ::testing::Values(
        PeakCase{"NegativeSampleLargest", {0.1f, -0.7f, 0.3f}, {0.2f, 0.0f, 0.6f}, 0.7f},
        PeakCase{"RightSideLargestPastEightFrames",
                 {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
                 {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.45f},
                 0.45f},
        PeakCase{"NaNSkipped", {std::numeric_limits<float>::quiet_NaN(), 0.25f}, {0.5f, 0.0f}, 0.5f},
        PeakCase{"NegativeNaNSkipped", {-std::numeric_limits<float>::quiet_NaN()}, {-0.125f}, 0.125f},
        PeakCase{"OnlyNaNsGiveZero", {std::numeric_limits<float>::quiet_NaN()}, {std::numeric_limits<float>::quiet_NaN()}, 0.0f},
        PeakCase{"InfinityIsAMagnitude", {-std::numeric_limits<float>::infinity()}, {0.5f}, std::numeric_limits<float>::infinity()},
        PeakCase{"SubnormalKept", {1e-40f}, {0.0f}, 1e-40f}),
    [](const auto& info) { return info.param.name; });

struct RepaintCase {
  std::string name;
  bool playing;
  float peak;
  std::size_t block;
  std::size_t blocks;
  int repaints;
};

class Repaint : public ::testing::TestWithParam<RepaintCase> {};

TEST_P(Repaint, TheNotifierRunsEvery1066FramesWhilePlayingOrAudible) {
  const RepaintCase& c = GetParam();
  EngineFixture f;
  f.output->playing.store(c.playing);
  for (std::size_t i = 0; i < c.blocks; ++i) {
    // Set again before each block because rendering updates the peak, and a decaying value could
    // cross the audible limit during the test.
    f.output->peak.store(c.peak);
    f.render(c.block);
  }
  EXPECT_EQ(*f.repaints, c.repaints);
}

// The first call repaints at once and later ones wait for 1066 frames. With 128-frame calls, eight
// make 1024, which is too few, so the ninth is needed: repaints fall on calls 0, 9 and 18. Calls
// of 0 frames never move the countdown, so only the first one repaints.
INSTANTIATE_TEST_SUITE_P(
    Cases, Repaint,
    ::testing::Values(
        // 1-frame calls: at call 0, 1066, 2132 and 3198.
        RepaintCase{"PlayingOneFrameCalls", true, 0.0f, 1, 3199, 4},
        RepaintCase{"PlayingOneFrameShortOfTheFourth", true, 0.0f, 1, 3198, 3},
        // 128-frame calls: the countdown is tested once per call, so every 9th.
        RepaintCase{"PlayingBlocksOf128", true, 0.0f, 128, 19, 3},
        RepaintCase{"StoppedAndSilent", false, 0.0005f, 64, 100, 0},
        RepaintCase{"StoppedButAudible", false, 0.01f, 1, 1067, 2},
        RepaintCase{"ZeroFrameCallsWhilePlayingOnlyTheFirst", true, 0.0f, 0, 10, 1}),
    [](const auto& info) { return info.param.name; });

TEST(EngineRender, AnInsertArrivingMidPlayGetsThePedalAndHeldNotesAtOffset0) {
  EngineFixture f;
  f.output->playing.store(true);
  f.publish(chord_score(), 1);
  f.render(1024);  // the chord sounds, pedal down
  auto seen = std::make_shared<RecordingInsert::Seen>();
  f.inserts->publish(std::make_unique<InsertValue>(InsertValue{std::make_unique<RecordingInsert>(seen)}));
  // 600 frames make two sub-blocks, 512 and 88, so the insert sees one block with the catch-up
  // events and one without.
  f.render(600);
  ASSERT_EQ(seen->blocks.size(), 2u);
  const InsertEvents& first = seen->blocks[0];
  EXPECT_EQ(first.transport_present, 1u);
  EXPECT_TRUE(first.playing);
  EXPECT_EQ(first.tempo_present, 1u);
  // The host gives no tempo here, so the insert is told the score's 120 BPM. The position is in
  // quarters, 24000 frames each.
  EXPECT_EQ(first.tempo, 120.0);
  EXPECT_DOUBLE_EQ(first.position, 1024.0 / 24000.0);
  const std::vector<InsertEvent> expected = {insert_event(0, 7, InsertEventKind::Sustain, 1, 0),
                                             insert_event(0, 7, InsertEventKind::NoteOn, 60, 80),
                                             insert_event(0, 7, InsertEventKind::NoteOn, 64, 80),
                                             insert_event(0, 7, InsertEventKind::NoteOn, 67, 80)};
  EXPECT_EQ(std::vector<InsertEvent>(first.used().begin(), first.used().end()), expected);
  // Only the first sub-block of the insert is fresh.
  EXPECT_EQ(seen->blocks[1].count, 0u);
  EXPECT_DOUBLE_EQ(seen->blocks[1].position, 1536.0 / 24000.0);
}

TEST(EngineRender, AnInsertWithoutAProcessorSwitchesBackToThePlainPath) {
  EngineFixture f;
  f.publish(chord_score(), 1);
  auto seen = std::make_shared<RecordingInsert::Seen>();
  f.inserts->publish(std::make_unique<InsertValue>(InsertValue{std::make_unique<RecordingInsert>(seen)}));
  f.render(512);
  // A default InsertValue holds no processor; publishing one is how an insert is removed.
  f.inserts->publish(std::make_unique<InsertValue>());
  std::vector<float> left(512), right(512);
  render_engine_block(*f.engine, left, right);
  EXPECT_EQ(seen->lengths.size(), 1u);
  EXPECT_FLOAT_EQ(right[0], 0.25f * 0.85f);  // the part, not the insert's level
  // The replaced insert went back to its slot and is freed by its publisher.
  EXPECT_EQ(sync::reclaim_mailbox_values(*f.inserts), 1u);
}

TEST(EngineRender, LiveNotesSoundOverThePartAndReachTheInsert) {
  EngineFixture f;
  f.output->playing.store(true);
  f.publish(chord_score(), 1);
  f.render(512);
  auto seen = std::make_shared<RecordingInsert::Seen>();
  f.inserts->publish(std::make_unique<InsertValue>(InsertValue{std::make_unique<RecordingInsert>(seen)}));
  // The insert is taken in this block, which uses up its catch-up events, so the next block
  // contains nothing but the live note.
  f.render(512);
  ASSERT_TRUE(push_live_note(*f.session, {500, 72, 0, 100, 0}));
  std::vector<float> left(512), right(512);
  render_engine_block(*f.engine, left, right);
  // The live note sounds through the audition instrument at 0.82 of its 0.25, on top of the part's
  // 0.25: 0.455 before the gain, about 0.387 after it.
  EXPECT_FLOAT_EQ(left[0], (0.25f + 0.25f * 0.82f) * 0.85f);
  ASSERT_EQ(seen->blocks.size(), 2u);
  ASSERT_EQ(seen->blocks[1].count, 1u);
  EXPECT_EQ(seen->blocks[1].events[0], (insert_event(0, 15, InsertEventKind::NoteOn, 72, 100)));
  EXPECT_EQ(f.set()->audition.count(Kind::On), 1u);
}

TEST(EngineRender, FromTheFirstScoreOnNothingAllocates) {
  EngineFixture f;
  f.output->playing.store(true);
  f.publish(chord_score(), 1);
  std::vector<float> left(1030), right(1030);
  render_engine_block(*f.engine, left, right);  // takes the first score
  f.publish(chord_score(), 2);                  // a new take arrives
  auto seen = std::make_shared<RecordingInsert::Seen>();
  // The log is written inside the measured scope, so it needs its room beforehand: 20 requests of
  // three sub-blocks make 60 entries, within the 64 reserved.
  seen->lengths.reserve(64);
  seen->blocks.reserve(64);
  f.inserts->publish(std::make_unique<InsertValue>(InsertValue{std::make_unique<RecordingInsert>(seen)}));
  ASSERT_TRUE(push_live_note(*f.session, {300, 62, 0, 90, 0}));
  // The new take, the insert and the live note are already waiting when the scope opens, so the
  // cost of taking them over is measured as well.
  test::AllocationScope scope;
  for (int i = 0; i < 20; ++i) render_engine_block(*f.engine, left, right);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(f.session->shared().playing_revision.load(), 2u);
  EXPECT_EQ(seen->lengths.size(), 60u);
}

TEST(EngineRender, FromTheFirstScoreOnNoBlockLocksAllocatesOrCallsTheSystem) {
  EngineFixture f;
  f.output->playing.store(true);
  f.publish(chord_score(), 1);
  std::vector<float> left(1030), right(1030);
  auto seen = std::make_shared<RecordingInsert::Seen>();
  seen->lengths.reserve(256);
  seen->blocks.reserve(256);
  const testing::RealTimeCounts counts = testing::count_realtime(nullptr, [&] {
    for (int i = 0; i < 10; ++i) render_engine_block(*f.engine, left, right);
  });
  // Without a working watch the counts would prove nothing, so the test stops here. The message
  // after << is evaluated only on failure, which is why front() below is not called on an empty
  // list.
  ASSERT_TRUE(counts.watched) << counts.failure;
  EXPECT_EQ(counts.news, 0u);
  EXPECT_EQ(counts.native_allocations, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_TRUE(counts.syscalls.empty()) << "first system call: " << counts.syscalls.front();
  // One request of 1030 frames falls short of 1066 and two are enough, so calls 0, 2, 4, 6 and 8
  // repaint.
  EXPECT_EQ(*f.repaints, 5);  // every second block of 1030 frames

  // A new take, a live note and an insert arrive: still nothing.
  f.publish(chord_score(), 2);
  f.inserts->publish(std::make_unique<InsertValue>(InsertValue{std::make_unique<RecordingInsert>(seen)}));
  ASSERT_TRUE(push_live_note(*f.session, {300, 62, 0, 90, 0}));
  // The sanitizer's dynamic-type check of a virtual call probes the object's
  // memory with a pipe the first time it meets a type; meet it before.
  auto warm_type_check = [] {
    auto probe_seen = std::make_shared<RecordingInsert::Seen>();
    std::unique_ptr<InsertBlock> probe = std::make_unique<RecordingInsert>(probe_seen);
    InsertEvents none;
    std::vector<float> frame(1);
    (void)probe->process_block(none, frame, frame);
  };
  const testing::RealTimeCounts later = testing::count_realtime(warm_type_check, [&] {
    for (int i = 0; i < 40; ++i) render_engine_block(*f.engine, left, right);
  });
  ASSERT_TRUE(later.watched) << later.failure;
  EXPECT_EQ(later.news + later.native_allocations + later.locks, 0u);
  EXPECT_TRUE(later.syscalls.empty()) << "first system call: " << later.syscalls.front();
  EXPECT_EQ(f.session->shared().playing_revision.load(), 2u);
  // 40 requests of three sub-blocks, within the 256 entries reserved above.
  EXPECT_EQ(seen->lengths.size(), 120u);
}

}  // namespace
}  // namespace velloran::player
