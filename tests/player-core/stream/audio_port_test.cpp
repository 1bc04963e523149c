/*
 * Drives both sides of an audio port: publications go in through the session side, and the tests
 * lease scores and instruments from the audio side as a consumer would. PortFixture prepares an
 * instrument and then publishes it with a score, while a recording builder counts the builds,
 * keeps the sounds it was given and can be told to fail. Later tests cover refusals, a dropped
 * audio side, exhausted mailbox slots and the live-note ring.
 */
#include "player-core/stream/audio_port.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_voice.hpp"

namespace velloran::player {
namespace {

using testing::RecordingBuilder;
using testing::RecordingSet;

SharedScore score_for(InstrumentKind kind) {
  auto score = std::make_shared<PreparedScore>();
  score->length = 3840;
  score->instrument_kind = static_cast<std::uint8_t>(kind);
  return score;
}

// builds is declared before port because members are constructed in declaration order and the
// initializer of port calls builds.builder().
struct PortFixture {
  RecordingBuilder builds;
  AudioPortSides<RecordingSet> port;

  explicit PortFixture(InstrumentKind kind = InstrumentKind::Keys)
      : port(new_audio_port<RecordingSet>(48000, kind, builds.builder())) {}

  // The worker's instrument and publish steps for one prepared score.
  base::Result<void, std::string> publish(const Sound& sound, const SharedScore& score, std::uint64_t revision) {
    // Preparation comes first, so a failed build returns its error here before the score is
    // offered to the mailbox.
    auto prepared = VL_TRY(prepare_part_instrument(*port.session, sound));
    // A bypassed sound passes no kit mix at all, rather than a default one.
    return publish_to_audio_port(*port.session, score, revision, sound.bypass ? std::nullopt
                                                                              : std::optional<KitMix>(sound.kit),
                                 std::move(prepared));
  }
};

Sound factory_sound(std::string id) {
  Sound sound;
  sound.patch = InstrumentProgramRef::factory(std::move(id));
  return sound;
}

TEST(AudioPort, TwoPublicationsBeforeTheConsumerLeasesGiveTheSecond) {
  PortFixture f;
  ASSERT_TRUE(f.publish(Sound{}, score_for(InstrumentKind::Keys), 1));
  ASSERT_TRUE(f.publish(factory_sound("piano"), score_for(InstrumentKind::Keys), 2));
  // Both sounds are built although the first instrument is never leased; the consumer then gets
  // set 2 together with revision 2.
  EXPECT_EQ(*f.builds.builds, 2);
  sync::Lease<ScoreRelease> release = f.port.audio.scores.acquire();
  ASSERT_FALSE(release.empty());
  EXPECT_EQ(release->revision, 2u);
  sync::Lease<RecordingSet> set = f.port.audio.instruments.acquire();
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set->id, 2);
  // Nothing newer: empty leases, and the slots are free again.
  EXPECT_TRUE(f.port.audio.scores.acquire().empty());
  EXPECT_TRUE(f.port.audio.instruments.acquire().empty());
}

TEST(AudioPort, AnUnchangedSoundPublishesOnlyTheScore) {
  PortFixture f;
  ASSERT_TRUE(f.publish(factory_sound("warm-keys"), score_for(InstrumentKind::Keys), 1));
  { sync::Lease<RecordingSet> first = f.port.audio.instruments.acquire(); }
  // The first instrument has already been leased and given up, so one found in the mailbox after
  // this call would have come from this publication. An equal sound needs no second build, yet its
  // score still goes out.
  ASSERT_TRUE(f.publish(factory_sound("warm-keys"), score_for(InstrumentKind::Keys), 2));
  EXPECT_EQ(*f.builds.builds, 1);
  EXPECT_TRUE(f.port.audio.instruments.acquire().empty());
  sync::Lease<ScoreRelease> release = f.port.audio.scores.acquire();
  ASSERT_FALSE(release.empty());
  EXPECT_EQ(release->revision, 2u);
  const std::optional<InstrumentProgramRef> sound = f.port.session->published_sound();
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(*sound, InstrumentProgramRef::factory("warm-keys"));
}

// first and second are published in turn on one Keys port; rebuilt tells whether the second needs
// a build of its own, for a total of 2 instead of 1.
struct SoundCase {
  std::string name;
  Sound first;
  Sound second;
  bool ignore_sound;
  bool rebuilt;
};

class SoundChange : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundChange, TheInstrumentIsRebuiltOnlyWhenTheEffectiveSoundChanges) {
  const SoundCase& c = GetParam();
  PortFixture f;
  f.port.session->set_ignore_sound(c.ignore_sound);
  ASSERT_TRUE(f.publish(c.first, score_for(InstrumentKind::Keys), 1));
  ASSERT_TRUE(f.publish(c.second, score_for(InstrumentKind::Keys), 2));
  EXPECT_EQ(*f.builds.builds, c.rebuilt ? 2 : 1);
}

Sound bypassed(Sound sound) {
  sound.bypass = true;
  return sound;
}

// A bypassed sound and the default Sound{} both count as direct, so moving between them builds
// nothing. Removing the bypass exposes factory program a and costs a second build. With sounds
// ignored, a and b are both direct and share one build.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundChange,
    ::testing::Values(SoundCase{"SameFactory", factory_sound("a"), factory_sound("a"), false, false},
                      SoundCase{"OtherFactory", factory_sound("a"), factory_sound("b"), false, true},
                      SoundCase{"BypassedCountsAsDirect", Sound{}, bypassed(factory_sound("a")), false, false},
                      SoundCase{"UnbypassingRebuilds", bypassed(factory_sound("a")), factory_sound("a"), false, true},
                      SoundCase{"IgnoredSoundStaysDirect", factory_sound("a"), factory_sound("b"), true, false}),
    [](const auto& info) { return info.param.name; });

TEST(AudioPort, TheBuilderSeesTheEffectiveSound) {
  PortFixture f;
  f.port.session->set_ignore_sound(true);
  ASSERT_TRUE(f.publish(factory_sound("x"), score_for(InstrumentKind::Keys), 1));
  ASSERT_EQ(f.builds.sounds->size(), 1u);
  // The builder is handed a direct patch in place of factory program x, so the substitution
  // happens before the build.
  EXPECT_TRUE(f.builds.sounds->front().patch.is_direct());
}

struct RefusalCase {
  std::string name;
  InstrumentKind port_kind;
  Sound sound;
  InstrumentKind score_kind;
  std::string builder_failure;
  std::string message;
};

class PublishRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PublishRefusal, NothingIsPublished) {
  const RefusalCase& c = GetParam();
  PortFixture f(c.port_kind);
  *f.builds.failure = c.builder_failure;
  auto published = f.publish(c.sound, score_for(c.score_kind), 1);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), c.message);
  EXPECT_TRUE(f.port.audio.scores.acquire().empty());
  EXPECT_TRUE(f.port.audio.instruments.acquire().empty());
  // If a refused sound were remembered as published, a later publication of the same sound could
  // pass for unchanged and go out without its instrument.
  EXPECT_FALSE(f.port.session->published_sound().has_value());
}

Sound loud_kit() {
  Sound sound;
  sound.kit.channels[1].db = 13;  // above the kit's range
  return sound;
}

// The first three cases are refused for a mismatch between port, score and sound while the builder
// is left able to succeed. In the last one the builder's own text must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefusal,
    ::testing::Values(RefusalCase{"BassScoreOnADrumPort", InstrumentKind::Drums, Sound{}, InstrumentKind::Bass, "",
                                  "Incorrect part for this instrument"},
                      RefusalCase{"ProgramOnADrumPort", InstrumentKind::Drums, factory_sound("a"),
                                  InstrumentKind::Drums, "", "Incompatible instrument settings"},
                      RefusalCase{"KitOutOfRange", InstrumentKind::Drums, loud_kit(), InstrumentKind::Drums, "",
                                  "Incompatible instrument settings"},
                      RefusalCase{"BuildFails", InstrumentKind::Bass, Sound{}, InstrumentKind::Bass,
                                  "Recordings unavailable for Bass", "Recordings unavailable for Bass"}),
    [](const auto& info) { return info.param.name; });

TEST(AudioPort, DroppingTheAudioSideClosesBothMailboxes) {
  PortFixture f;
  // A weak pointer watches the shared state without keeping it alive, so the final check shows
  // that another owner remains after the audio side is gone.
  std::weak_ptr<PortShared> shared = f.port.audio.shared;
  { BasicRenderPort<RecordingSet> gone = std::move(f.port.audio); }
  EXPECT_TRUE(f.port.session->score_mailbox_closed());
  auto published = f.publish(Sound{}, score_for(InstrumentKind::Keys), 1);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), "Audio port closed");
  EXPECT_FALSE(push_live_note(*f.port.session, {500, 60, 0, 90, 0}));
  EXPECT_FALSE(shared.expired());  // the session side still holds it
}

TEST(AudioPort, FourLeasesInFlightLeaveTheFifthEmptyUntilTheProducerReclaims) {
  PortFixture f;
  std::vector<sync::Lease<ScoreRelease>> held;
  for (std::uint64_t revision = 1; revision <= 4; ++revision) {
    ASSERT_TRUE(f.publish(Sound{}, score_for(InstrumentKind::Keys), revision));
    held.push_back(f.port.audio.scores.acquire());
    ASSERT_FALSE(held.back().empty()) << revision;
  }
  // Publishing succeeds even with four leases out; the new score is just out of the consumer's
  // reach.
  ASSERT_TRUE(f.publish(Sound{}, score_for(InstrumentKind::Keys), 5));
  EXPECT_TRUE(f.port.audio.scores.acquire().empty());  // every slot is busy
  for (auto& lease : held) sync::return_mailbox_lease(lease);
  // Returned values keep their slots until the producer reclaims them.
  EXPECT_TRUE(f.port.audio.scores.acquire().empty());
  // This publication reclaims the returned slots. The consumer then gets revision 6, as revision 5
  // was superseded before it could be leased.
  ASSERT_TRUE(f.publish(Sound{}, score_for(InstrumentKind::Keys), 6));
  sync::Lease<ScoreRelease> next = f.port.audio.scores.acquire();
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next->revision, 6u);
}

TEST(AudioPort, LiveNotesReachTheRingOnlyWithinThePortsRange) {
  PortFixture f(InstrumentKind::Bass);
  EXPECT_TRUE(push_live_note(*f.port.session, {500, 40, 1, 90, 0}));
  EXPECT_FALSE(push_live_note(*f.port.session, {500, 70, 1, 90, 0}));  // above the bass
  EXPECT_FALSE(push_live_note(*f.port.session, {500, 40, 4, 90, 0}));  // no fifth string
  EXPECT_FALSE(push_live_note(*f.port.session, {20, 40, 1, 90, 0}));
  EXPECT_FALSE(push_live_note(*f.port.session, {500, 40, 1, 200, 0}));  // negative as a signed byte
  EXPECT_EQ(f.port.audio.shared->live_notes.queued(), 1u);
  // Counting starts at 1 because one note is already queued: 31 more make 32, which fills the
  // ring.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(push_live_note(*f.port.session, {500, 40, 1, 90, 0}));
  EXPECT_FALSE(push_live_note(*f.port.session, {500, 40, 1, 90, 0}));  // the ring is full
}

}  // namespace
}  // namespace velloran::player
