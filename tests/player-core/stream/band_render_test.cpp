// The whole road: a session over the built-in preset, for each part kind,
// composes the default chart, prepares the real part instrument, publishes
// both to a render port at 48000 Hz, and the engine renders the chart on a
// thread that is watched for allocation, locks and system calls from the
// first score on, a new take included.

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/session/session.hpp"
#include "player-core/stream/engine_render.hpp"
#include "session/session_fixture.hpp"
#include "support/realtime_watch.hpp"

namespace velloran::player {
namespace {

using testing::wait_for_event;

// Accumulates level figures over repeated add calls. Left and right are added separately, so
// frames counts samples of both channels: one stereo block of 512 adds 1024.
struct Loudness {
  std::uint64_t frames = 0;
  std::uint64_t non_finite = 0;
  double sum_squares = 0.0;
  float peak = 0.0f;

  void add(std::span<const float> samples) {
    for (float s : samples) {
      if (!std::isfinite(s)) {
        // A single NaN would turn the whole sum into NaN, so such samples are counted and left out
        // of the sum and peak. They still count in frames.
        ++non_finite;
        continue;
      }
      sum_squares += static_cast<double>(s) * s;
      peak = std::max(peak, std::fabs(s));
    }
    frames += samples.size();
  }
  // Gives zero before any sample is added, which avoids dividing by zero.
  double rms() const { return frames == 0 ? 0.0 : std::sqrt(sum_squares / static_cast<double>(frames)); }
};

// Turns the score's length from ticks into quarter notes, then into seconds by the tempo and into
// frames by the rate, rounded to the nearest. For example, 8 quarters at tempo 120 last 4 seconds,
// or 192000 frames at 48000 Hz.
std::uint64_t loop_frames(const PreparedScore& score, double rate) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(score.length) /
                                                 static_cast<double>(score.ticks_per_quarter) * rate * 60.0 /
                                                 static_cast<double>(score.tempo)));
}

// voice is the kind the part must end up with once the sound is applied: Keys give Piano with the
// default sound but Layer with a factory tone.
struct KindCase {
  std::string name;
  InstrumentKind kind;
  PartVoiceKind voice;
  Sound sound{};  // the default sound unless a case names one
};

Sound factory_sound(std::string id) {
  Sound sound;
  sound.patch = InstrumentProgramRef::factory(std::move(id));
  return sound;
}

class BandRender : public ::testing::TestWithParam<KindCase> {};

// Two watched runs share one engine: a loop of the first take, then a loop of a new take edited in
// from another thread. The chart, sound and port are prepared before the first run begins, so that
// work stays outside its counts.
TEST_P(BandRender, TheDefaultChartRendersFiniteAndAudibleWithoutLocksAllocationsOrSystemCalls) {
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = GetParam().kind;
  auto opened = open_session(preset, new_repaint_hook());
  ASSERT_TRUE(opened.has_value());
  Session& session = **opened;
  // Takes the event of the opening preparation, so that the next one waited for belongs to the
  // edit or the attachment that follows.
  ASSERT_EQ(wait_for_event(session).at(0).outcome, SessionEvent::Outcome::Prepared);
  if (!(GetParam().sound == Sound{})) {
    Settings edited = session.settings;
    edited.sound = GetParam().sound;
    ASSERT_TRUE(apply_session_edit(session, SessionEdit::replace(edited)));
    ASSERT_EQ(wait_for_event(session).at(0).outcome, SessionEvent::Outcome::Prepared);
  }

  auto port = attach_render_port(session, 48000);
  ASSERT_TRUE(port.has_value()) << port.error().message;
  const std::vector<SessionEvent> published = wait_for_event(session);
  ASSERT_EQ(published.size(), 1u);
  ASSERT_EQ(published[0].outcome, SessionEvent::Outcome::Prepared) << published[0].message;
  const std::uint64_t first_revision = session.revision;
  const std::uint64_t frames = loop_frames(*session.score, 48000.0);
  ASSERT_GT(frames, 48000u);

  auto repaints = std::make_shared<std::atomic<int>>(0);
  auto inserts = sync::new_mailbox<InsertValue>(4);
  OutputEngine engine = new_output_engine(
      std::move(*port), sync::MailboxConsumer<InsertValue>(inserts), new_output_shared(),
      std::make_shared<const std::function<void()>>([repaints] { repaints->fetch_add(1); }), 48000);
  engine.output->playing.store(true);
  PortShared& shared = *engine.port.shared;

  // Allocated ahead of the watched sections, where creating the buffers would itself count as an
  // allocation.
  std::vector<float> left(512), right(512);
  Loudness first_take;
  // The first take, from the block that receives its score.
  const testing::RealTimeCounts first = testing::count_realtime(nullptr, [&] {
    // Advances by whole blocks, so the run rounds the loop up to a multiple of 512 frames.
    for (std::uint64_t done = 0; done < frames; done += left.size()) {
      render_engine_block(engine, left, right);
      first_take.add(left);
      first_take.add(right);
    }
  });
  ASSERT_TRUE(first.watched) << first.failure;
  EXPECT_EQ(first.news, 0u);
  EXPECT_EQ(first.native_allocations, 0u);
  EXPECT_EQ(first.locks, 0u);
  // The message reads syscalls[0], but it is evaluated only when the expectation fails, and then
  // the list has an entry.
  EXPECT_TRUE(first.syscalls.empty()) << first.syscalls.size() << " system calls, the first " << first.syscalls[0];
  EXPECT_EQ(engine.port.instrument_lease->part.voice_kind(), GetParam().voice);
  EXPECT_EQ(shared.playing_revision.load(), first_revision);
  EXPECT_EQ(first_take.non_finite, 0u);
  EXPECT_GT(first_take.rms(), 0.003) << "peak " << first_take.peak;
  EXPECT_LE(first_take.peak, 0.98f * 0.85f + 1e-6f);
  EXPECT_GT(repaints->load(), 0);

  // A new take arrives while the engine keeps rendering.
  std::atomic<bool> edited{false};
  std::atomic<std::uint64_t> new_revision{0};
  // Until the join, this thread alone touches the session; the render loop uses the engine, its
  // shared state and the two atomics. Checks here use EXPECT because an ASSERT would return from
  // the lambda before edited is set and leave the render loop running.
  std::thread editor([&] {
    auto snapshot = apply_session_edit(session, SessionEdit::new_take());
    EXPECT_TRUE(snapshot.has_value());
    const std::vector<SessionEvent> events = wait_for_event(session);
    EXPECT_EQ(events.size(), 1u);
    if (!events.empty()) {
      EXPECT_EQ(events[0].outcome, SessionEvent::Outcome::Prepared) << events[0].message;
    }
    // The revision is stored before the flag. In the other order the loop could see edited set
    // while new_revision is still 0.
    new_revision.store(session.revision);
    edited.store(true);
  });
  Loudness second_take;
  std::uint64_t blocks_after = 0;
  const testing::RealTimeCounts second = testing::count_realtime(nullptr, [&] {
    // Until the new take plays, then one more loop of it.
    while (!edited.load() || shared.playing_revision.load() != new_revision.load() || blocks_after * 512 < frames) {
      render_engine_block(engine, left, right);
      if (edited.load() && shared.playing_revision.load() == new_revision.load()) {
        ++blocks_after;
        second_take.add(left);
        second_take.add(right);
      }
    }
  });
  // Joined ahead of the next ASSERT, since returning while the thread is still joinable would
  // terminate the program.
  editor.join();
  ASSERT_TRUE(second.watched) << second.failure;
  EXPECT_EQ(second.news + second.native_allocations + second.locks, 0u);
  EXPECT_TRUE(second.syscalls.empty()) << second.syscalls.size() << " system calls, the first "
                                       << second.syscalls[0];
  EXPECT_GT(new_revision.load(), first_revision);
  EXPECT_EQ(second_take.non_finite, 0u);
  EXPECT_GT(second_take.rms(), 0.003) << "peak " << second_take.peak;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BandRender,
                         ::testing::Values(KindCase{"KeysOnThePiano", InstrumentKind::Keys, PartVoiceKind::Piano},
                                           KindCase{"BassOnItsSoundFont", InstrumentKind::Bass,
                                                    PartVoiceKind::SoundFont},
                                           KindCase{"DrumsOnTheKit", InstrumentKind::Drums, PartVoiceKind::Kit},
                                           KindCase{"GuitarOnItsSoundFont", InstrumentKind::Guitar,
                                                    PartVoiceKind::SoundFont},
                                           KindCase{"KeysOnAFactoryTone", InstrumentKind::Keys, PartVoiceKind::Layer,
                                                    factory_sound("felt-tines")}),
                         [](const auto& info) { return info.param.name; });

TEST(BandRender, AKitMixEditReachesBothKitsOfTheDrumPartWithTheNextScore) {
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = InstrumentKind::Drums;
  auto opened = open_session(preset, new_repaint_hook());
  ASSERT_TRUE(opened.has_value());
  Session& session = **opened;
  ASSERT_EQ(wait_for_event(session).at(0).outcome, SessionEvent::Outcome::Prepared);
  auto port = attach_render_port(session, 48000);
  ASSERT_TRUE(port.has_value());
  ASSERT_EQ(wait_for_event(session).at(0).outcome, SessionEvent::Outcome::Prepared);
  std::vector<float> left(256), right(256);
  const BlockTransport playing{true, std::nullopt, std::nullopt};
  // The first block makes the port lease its instrument, which must be held before the address of
  // its part can be taken.
  render_port_block(*port, playing, left, right, true, nullptr, false);
  const PartInstrument* part = &port->instrument_lease->part;

  Settings edited = session.settings;
  edited.sound.kit.channels[1].db = -12;
  edited.sound.kit.channels[4].mute = true;
  ASSERT_TRUE(apply_session_edit(session, SessionEdit::replace(edited)));
  ASSERT_EQ(wait_for_event(session).at(0).outcome, SessionEvent::Outcome::Prepared);
  // The mix travels with the score, and the port takes the new score up while rendering, so the
  // checks have to come after this block.
  render_port_block(*port, playing, left, right, true, nullptr, false);
  // The same instrument (the sound's program did not change), retargeted.
  ASSERT_EQ(&port->instrument_lease->part, part);
  EXPECT_EQ(std::get<DrumKit>(port->instrument_lease->part.voice).mix, edited.sound.kit);
  // The audition has a kit of its own, so it must receive the mix as well, or live notes would
  // keep the old levels and mutes.
  EXPECT_EQ(std::get<DrumKit>(port->instrument_lease->audition.voice).mix, edited.sound.kit);
}

}  // namespace
}  // namespace velloran::player
