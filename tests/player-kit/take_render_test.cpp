/*
 * Renders short scores to WAV in memory and checks frame counts, sample values, header bytes and
 * failures. Most tests pair one_bar with a Builder, whose GateSet gives a constant 0.5 on the left
 * and -0.5 on the right while a note sounds, so sample values can be predicted exactly.
 * DelayInsert stands for a plug-in and reports what it saw through a shared Observed, which the
 * test reads after the render. Two tests have scipy read the file as an independent check, and the
 * last ones cover the frame count formula and the WAV writer alone.
 */
#include "player-kit/render/take_render.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "gate_voice.hpp"
#include "player-core/session/session_worker.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::player_kit {
namespace {

using testing::GateSet;

// One bar at 960 ticks a quarter: a note over the first two quarters.
player::PreparedScore one_bar(float tempo = 120.0f, std::uint8_t kind = 0) {
  // The length of 3840 ticks is four quarters, which is 2 seconds at 120 BPM. The note covers the
  // first half, so the second half must be silent.
  player::PreparedScore score;
  score.instrument_kind = kind;
  score.length = 3840;
  score.tempo = tempo;
  score.ticks_per_quarter = 960;
  player::ScoreNote note;
  note.start = 0;
  note.end = 1920;
  note.key = 60;
  note.velocity = 100;
  note.string = kind == 3 ? 0 : 1;
  score.notes = {note};
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // score.
  EXPECT_TRUE(player::finish_score(score).has_value());
  return score;
}

// Configures the instrument builder of a test: it can fail, produce a non-finite sample, or copy
// out the sound it was given.
struct Builder {
  bool fail = false;
  bool poisoned = false;
  player::Sound* seen = nullptr;
  player::InstrumentSetBuilder<GateSet> make() const {
    // Captures a copy of the Builder, so the function stays valid after a temporary Builder{} is
    // gone. The seen pointer is copied as well, and its target must outlive the render.
    return [*this](player::InstrumentKind kind, std::uint32_t rate,
                   const player::Sound& sound) -> base::Result<std::unique_ptr<GateSet>, std::string> {
      if (seen != nullptr) *seen = sound;
      if (fail) return base::unexpected(std::string("Recordings unavailable for bass"));
      auto set = std::make_unique<GateSet>();
      set->part.kind = kind;
      set->part.sample_rate = rate;
      set->part.poisoned = poisoned;
      return set;
    };
  }
};

// The samples of a written file after its 68-byte header.
std::vector<float> samples_of(const std::vector<std::uint8_t>& file) {
  // The file must hold at least the header, since the subtraction is unsigned. Samples are
  // interleaved: frame n has its left sample at 2 * n and its right one at 2 * n + 1.
  std::vector<float> out((file.size() - kWavHeaderBytes) / 4);
  std::memcpy(out.data(), file.data() + kWavHeaderBytes, out.size() * 4);
  return out;
}

// What a test plug-in saw; it outlives the plug-in, which the render drops.
struct Observed {
  // Counts from 1: a value of 3 makes the third block fail.
  std::optional<int> fail_at;
  int blocks = 0;
  // The starting values are the opposite of what the tests expect, so a match can only come from a
  // block that was really processed.
  double first_position = -1.0;
  double first_tempo = 0.0;
  bool first_playing = false;
  bool last_playing = true;
  std::vector<player::InsertEvent> first_events;
};

// A plug-in that delays both channels by its latency.
class DelayInsert final : public OfflineInsert {
 public:
  // The delay line holds the left channel in its first half and the right channel in its second.
  // No latency, like a latency of zero, leaves it empty.
  DelayInsert(std::optional<std::uint64_t> latency, std::shared_ptr<Observed> seen)
      : seen_(std::move(seen)), latency_(latency), line_(2 * latency.value_or(0), 0.0f) {}
  std::optional<std::uint64_t> latency_frames() override { return latency_; }
  std::optional<std::string> process_block(const player::InsertEvents& events, std::span<float> left,
                                           std::span<float> right) override {
    Observed& o = *seen_;
    if (o.blocks == 0) {
      o.first_position = events.position;
      o.first_tempo = events.tempo;
      o.first_playing = events.playing;
      for (const player::InsertEvent& e : events.used()) o.first_events.push_back(e);
    }
    o.last_playing = events.playing;
    // Counted before the failure check, so the failing block is included in the count.
    ++o.blocks;
    if (o.fail_at && o.blocks == *o.fail_at) return std::string("Plug-in crashed");
    // Passes the audio through unchanged, and keeps the modulo below from dividing by zero.
    if (line_.empty()) return std::nullopt;
    const std::size_t l = line_.size() / 2;
    // The old sample is read before the new one takes its slot, so a sample comes out exactly l
    // frames later. With l = 300, frame 0 is stored in slot 0 and read again at frame 300. The
    // cursor is kept between blocks, so block sizes do not matter.
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float in_l = left[i], in_r = right[i];
      left[i] = line_[cursor_];
      right[i] = line_[l + cursor_];
      line_[cursor_] = in_l;
      line_[l + cursor_] = in_r;
      cursor_ = (cursor_ + 1) % l;
    }
    return std::nullopt;
  }


 private:
  std::shared_ptr<Observed> seen_;
  std::optional<std::uint64_t> latency_;
  std::vector<float> line_;
  std::size_t cursor_ = 0;
};

// Replaces made with a fresh Observed and gives the factory its own reference. A factory made
// earlier with the same variable therefore keeps reporting to its old Observed.
InsertFactory factory_of(std::shared_ptr<Observed>& made, std::optional<std::uint64_t> latency,
                         std::optional<int> fail_at = {}) {
  made = std::make_shared<Observed>();
  made->fail_at = fail_at;
  return [made, latency](std::uint32_t) -> base::Result<std::unique_ptr<OfflineInsert>, std::string> {
    return std::unique_ptr<OfflineInsert>(std::make_unique<DelayInsert>(latency, made));
  };
}

TEST(TakeRender, OneBarAt120BpmIs96000FramesAndTheNoteEndsOnItsFrame) {
  MemorySink sink;
  const auto frames =
      render_take_wav<GateSet>(Builder{}.make(), 0.5f, sink, one_bar(), 48000, player::Sound{}, nullptr);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(*frames, 96000u);
  // 96000 frames of 2 channels at 4 bytes a sample are 768000 bytes.
  ASSERT_EQ(sink.bytes().size(), kWavHeaderBytes + 768000u);
  const std::vector<float> s = samples_of(sink.bytes());
  // Two quarters at 120 BPM are 48000 frames; the gain is the volume.
  EXPECT_EQ(s[0], 0.25f);
  // The gate gives 0.5 and -0.5, halved by the volume of 0.5. Frame 47999 is the last one of the
  // note and frame 48000 the first silent one, which leaves no room for an error of a single
  // frame.
  EXPECT_EQ(s[1], -0.25f);
  EXPECT_EQ(s[2 * 47999], 0.25f);
  EXPECT_EQ(s[2 * 48000], 0.0f);
  EXPECT_EQ(s[2 * 95999], 0.0f);
}

// Without an insert nothing is rendered past the score: a note that lasts
// to the end still sounds in the last frame.
TEST(TakeRender, ANoteHeldToTheEndIsNotReleasedBeforeTheFileEnds) {
  player::PreparedScore score = one_bar();
  score.notes[0].end = score.length;
  // one_bar has already finished this score, so the old entries go before finish_score runs again
  // on the longer note.
  score.entries.clear();
  ASSERT_TRUE(player::finish_score(score).has_value());
  MemorySink sink;
  ASSERT_TRUE(render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, score, 48000, player::Sound{}, nullptr));
  const std::vector<float> s = samples_of(sink.bytes());
  ASSERT_EQ(s.size(), 2u * 96000u);
  EXPECT_EQ(s[2 * 95999], 0.5f);
  EXPECT_EQ(s[2 * 95999 + 1], -0.5f);
}

// scipy, a WAV reader nobody here wrote, reads the float file.
TEST(TakeRender, ScipyReadsTheFloatWav) {
  MemorySink sink;
  ASSERT_TRUE(render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, one_bar(), 48000, player::Sound{}, nullptr));
  char path[] = "/tmp/velloran-wav-XXXXXX";
  // mkstemp fills in the name inside the array, so path is the real file name from here on.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, sink.bytes()));
  close(fd);
  // Warnings are turned into errors, so a file that scipy reads only with complaints fails as
  // well.
  const std::string script =
      "import sys, warnings\n"
      "warnings.simplefilter('error')\n"
      "from scipy.io import wavfile\n"
      "rate, d = wavfile.read(sys.argv[1])\n"
      "print(rate, d.dtype, d.shape[0], d.shape[1], repr(float(d[0,0])), repr(float(d[0,1])), "
      "repr(float(d[47999,0])), repr(float(d[48000,0])), repr(float(abs(d).sum())))\n";
  const test::ProgramRun run = test::run_program(
      fmt::format("{} -c {} {} 2>&1", test::shell_quote(VELLORAN_SYSTEM_PYTHON), test::shell_quote(script), path));
  std::remove(path);
  ASSERT_TRUE(run.succeeded()) << run.output;
  // The last number is the sum of all magnitudes: 48000 sounding frames times 2 channels times
  // 0.5.
  EXPECT_EQ(run.output, "48000 float32 96000 2 0.5 -0.5 0.5 0.0 48000.0\n");
}

// The player's own instruments: the default chart on the piano, read back
// by scipy, finite, audible and with the peak the render wrote.
TEST(TakeRender, TheDefaultChartRendersThroughThePartInstruments) {
  const player::ChartPreset preset = player::builtin_chart_preset();
  player::ScoreCache cache;
  const auto score = player::prepare_score(preset, player::default_settings(preset), cache,
                                           player::arranger_take_composer());
  ASSERT_TRUE(score.has_value()) << score.error();
  MemorySink sink;
  // This overload takes no instrument builder and so uses the player's own instruments.
  const auto frames = render_take_wav(0.85f, sink, **score, 48000, player::Sound{}, nullptr);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(*frames, score_frames(**score, 48000));
  float peak = 0.0f;
  // std::max keeps the old peak when the sample is NaN, so a NaN would go unnoticed here. The
  // isfinite flag from numpy covers that case.
  for (float v : samples_of(sink.bytes())) peak = std::max(peak, std::fabs(v));
  char path[] = "/tmp/velloran-wav-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, sink.bytes()));
  close(fd);
  // The peak is printed in hexadecimal, which loses no bits, so it can be compared for equality
  // below.
  const std::string script =
      "import sys, numpy\n"
      "from scipy.io import wavfile\n"
      "rate, d = wavfile.read(sys.argv[1])\n"
      "print(rate, d.shape[0], d.shape[1], int(numpy.isfinite(d).all()), float(numpy.abs(d).max()).hex())\n";
  const test::ProgramRun run = test::run_program(fmt::format("{} -c {} {} 2>&1", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                                             test::shell_quote(script), path));
  std::remove(path);
  ASSERT_TRUE(run.succeeded()) << run.output;
  EXPECT_GT(peak, 1e-5f);
  const std::vector<double> seen = test::parse_numbers(run.output);
  ASSERT_EQ(seen.size(), 5u) << run.output;
  EXPECT_EQ(seen[0], 48000.0);
  EXPECT_EQ(seen[1], static_cast<double>(*frames));
  EXPECT_EQ(seen[2], 2.0);
  EXPECT_EQ(seen[3], 1.0) << "non-finite samples";
  EXPECT_EQ(seen[4], static_cast<double>(peak));
}

TEST(TakeRender, TheHeaderIsTheExtensibleFloatLayout) {
  MemorySink sink;
  ASSERT_TRUE(render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, one_bar(), 48000, player::Sound{}, nullptr));
  const std::vector<std::uint8_t>& b = sink.bytes();
  // Both readers put the low byte first, as RIFF does, whatever the byte order of the host.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8-byte chunk header: 68 + 768000 - 8 = 768060.
  EXPECT_EQ(u32(4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  // The extensible format chunk is 40 bytes: 16 basic ones, a 2-byte extension size, and the 22
  // bytes of extension that the field at 36 announces.
  EXPECT_EQ(u32(16), 40u);
  EXPECT_EQ(u16(20), 0xFFFEu);
  EXPECT_EQ(u16(22), 2u);
  EXPECT_EQ(u32(24), 48000u);
  // Bytes per second: 48000 frames of 8 bytes.
  EXPECT_EQ(u32(28), 384000u);
  EXPECT_EQ(u16(32), 8u);
  EXPECT_EQ(u16(34), 32u);
  EXPECT_EQ(u16(36), 22u);
  EXPECT_EQ(u16(38), 32u);
  // The channel mask: bit 0 is front left and bit 1 front right.
  EXPECT_EQ(u32(40), 3u);
  EXPECT_EQ(u32(44), 3u);  // the sub-format's first field: IEEE float
  // The format chunk starts its content at 20 and is 40 long, so the data chunk begins at 60 and
  // the samples at 68.
  EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "data");
  EXPECT_EQ(u32(64), 768000u);
}

// With no latency and no failing factory, the render gets no insert at all.
struct RefusalCase {
  const char* name;
  float volume;
  Builder builder;
  std::optional<std::uint64_t> latency;  // with an insert of this latency
  bool insert_factory_fails;
  bool writes_header;  // the failure comes after the header
};

class TakeRenderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TakeRenderRefusal, FailsAndWritesNothingBeforeTheRender) {
  const RefusalCase& c = GetParam();
  MemorySink sink;
  std::shared_ptr<Observed> made;
  // factory_of runs even for rows without an insert; the condition in the render call decides
  // whether the factory is passed on.
  InsertFactory factory = c.insert_factory_fails
                              ? InsertFactory([](std::uint32_t) -> base::Result<std::unique_ptr<OfflineInsert>, std::string> {
                                  return base::unexpected(std::string("Plug-in missing"));
                                })
                              : factory_of(made, c.latency);
  const auto frames = render_take_wav<GateSet>(c.builder.make(), c.volume, sink, one_bar(), 48000, player::Sound{},
                                               c.latency || c.insert_factory_fails ? &factory : nullptr);
  EXPECT_FALSE(frames.has_value());
  // A refusal found before rendering must leave the sink empty. A bad sample is only found once
  // audio is produced, when the header has already been written.
  EXPECT_EQ(sink.bytes().empty(), !c.writes_header) << sink.bytes().size();
}

// In the Builder braces the first flag is fail and the second poisoned. The volume limit of 1 is
// itself allowed, as other tests render with 1.0. NaN needs its own row because each ordering
// comparison with it is false, so a check such as "below 0 or above 1" would let it through. The
// latency row is one frame above the accepted maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeRenderRefusal,
    ::testing::Values(RefusalCase{"VolumeAboveOne", 1.2f, {}, std::nullopt, false, false},
                      RefusalCase{"VolumeNaN", std::numeric_limits<float>::quiet_NaN(), {}, std::nullopt, false, false},
                      RefusalCase{"VolumeNegative", -0.01f, {}, std::nullopt, false, false},
                      RefusalCase{"InstrumentsCannotBeBuilt", 0.5f, {true, false}, std::nullopt, false, false},
                      RefusalCase{"LatencyAbove131072", 0.5f, {}, 131073, false, false},
                      RefusalCase{"InsertFactoryError", 0.5f, {}, std::nullopt, true, false},
                      RefusalCase{"NonFiniteSample", 0.5f, {false, true}, std::nullopt, false, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(TakeRender, AnInsertsLatencyIsRenderedAfterTheScoreAndDroppedAtTheStart) {
  MemorySink sink;
  std::shared_ptr<Observed> made;
  // With a latency of 300 the render runs for 96300 frames and drops the first 300, leaving the
  // 96000 of the score. The score takes 188 blocks, the last with 256 frames, and the tail adds
  // one block of 300.
  InsertFactory factory = factory_of(made, 300);
  const auto frames = render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, one_bar(), 48000, player::Sound{}, &factory);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(*frames, 96000u);
  ASSERT_EQ(sink.bytes().size(), kWavHeaderBytes + 768000u);
  const std::vector<float> s = samples_of(sink.bytes());
  // The delayed output is aligned with the score again.
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_EQ(s[2 * 47999], 0.5f);
  EXPECT_EQ(s[2 * 48000], 0.0f);
  // 96300 frames in blocks of 512 that never straddle the score's end.
  EXPECT_EQ(made->blocks, 188 + 1);
  // The first block lies inside the score and the last one in the tail, where the transport must
  // be reported as stopped.
  EXPECT_TRUE(made->first_playing);
  EXPECT_FALSE(made->last_playing);
  EXPECT_EQ(made->first_position, 0.0);
  EXPECT_EQ(made->first_tempo, 120.0);
  ASSERT_FALSE(made->first_events.empty());
  EXPECT_EQ(made->first_events[0].kind, static_cast<std::uint8_t>(player::InsertEventKind::NoteOn));
  EXPECT_EQ(made->first_events[0].data1, 60);
}

TEST(TakeRender, LatencyAtTheLimitStillRenders) {
  MemorySink sink;
  std::shared_ptr<Observed> made;
  // The largest accepted latency; the refusal table has 131073 as the first rejected one.
  InsertFactory factory = factory_of(made, 131072);
  const auto frames = render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, one_bar(), 48000, player::Sound{}, &factory);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(samples_of(sink.bytes()).size(), 2u * 96000u);
  EXPECT_EQ(samples_of(sink.bytes())[2 * 47999], 0.5f);
}

TEST(TakeRender, AnInsertWithoutALatencyCountsAsZeroAndItsErrorFails) {
  MemorySink sink;
  std::shared_ptr<Observed> made;
  InsertFactory factory = factory_of(made, std::nullopt);
  ASSERT_TRUE(render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, one_bar(), 48000, player::Sound{}, &factory));
  EXPECT_EQ(sink.bytes().size(), kWavHeaderBytes + 768000u);
  MemorySink second;
  // The second factory gets a new Observed, so its block count starts at zero and the error comes
  // in the third block.
  InsertFactory failing = factory_of(made, std::nullopt, 3);
  const auto frames = render_take_wav<GateSet>(Builder{}.make(), 1.0f, second, one_bar(), 48000, player::Sound{}, &failing);
  ASSERT_FALSE(frames.has_value());
  // The plug-in's own text must reach the caller unchanged.
  EXPECT_EQ(frames.error(), "Plug-in crashed");
}

TEST(TakeRender, AFactoryThatGivesNothingRendersWithoutAnInsert) {
  MemorySink sink;
  // A null pointer inside a successful result means no insert, unlike an error result, which makes
  // the render fail.
  InsertFactory none = [](std::uint32_t) -> base::Result<std::unique_ptr<OfflineInsert>, std::string> {
    return std::unique_ptr<OfflineInsert>();
  };
  const auto frames = render_take_wav<GateSet>(Builder{}.make(), 1.0f, sink, one_bar(), 48000, player::Sound{}, &none);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(*frames, 96000u);
}

TEST(TakeRender, ABypassedSoundBuildsTheDirectInstrumentWithTheDefaultKit) {
  player::Sound seen;
  Builder builder;
  builder.seen = &seen;
  player::Sound sound;
  sound.bypass = true;
  // Set to something other than the direct program, so that the comparison below can only hold if
  // bypass replaced it.
  sound.patch = player::InstrumentProgramRef::factory("ep-classic");
  MemorySink sink;
  ASSERT_TRUE(render_take_wav<GateSet>(builder.make(), 1.0f, sink, one_bar(), 48000, sound, nullptr));
  EXPECT_EQ(seen.patch, player::InstrumentProgramRef::direct());
}

struct FramesCase {
  const char* name;
  std::uint64_t length;
  std::uint16_t tpq;
  float tempo;
  std::uint32_t rate;
  std::uint64_t frames;
};

class ScoreFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(ScoreFrames, RoundsHalvesAwayFromZero) {
  // Only length, resolution and tempo are set; the score has no notes and is not passed through
  // finish_score.
  player::PreparedScore score;
  score.length = GetParam().length;
  score.ticks_per_quarter = GetParam().tpq;
  score.tempo = GetParam().tempo;
  EXPECT_EQ(score_frames(score, GetParam().rate), GetParam().frames);
}

// The count is length / tpq * 60 / tempo * rate, rounded. For one bar at 82 BPM that is 4 * 60 /
// 82 * 48000. The 2.5 row tells this rounding from rounding halves to even, which would give 2,
// and the 1.5 row tells it from truncation. A NaN or negative tempo gives 0 frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreFrames,
    ::testing::Values(FramesCase{"OneBarAt120", 3840, 960, 120.0f, 48000, 96000},
                      FramesCase{"OneBarAt82", 3840, 960, 82.0f, 48000, 140488},  // 140487.80
                      // One tick at 120 BPM is 2.5 frames at 4800 Hz and 1.5 at 2880 Hz.
                      FramesCase{"TwoAndAHalfRoundsUp", 1, 960, 120.0f, 4800, 3},
                      FramesCase{"OneAndAHalfRoundsUp", 1, 960, 120.0f, 2880, 2},
                      FramesCase{"EmptyScore", 0, 960, 120.0f, 48000, 0},
                      FramesCase{"NaNTempo", 3840, 960, std::numeric_limits<float>::quiet_NaN(), 48000, 0},
                      FramesCase{"NegativeTempo", 3840, 960, -120.0f, 48000, 0}),
    [](const ::testing::TestParamInfo<FramesCase>& info) { return std::string(info.param.name); });

TEST(WavWriter, RefusesUnequalRunsAndMoreFramesThanDeclared) {
  MemorySink sink;
  // The frame count is declared up front, and the writer holds the caller to exactly 4 frames.
  auto wav = WavFloatWriter::create(sink, 48000, 4);
  ASSERT_TRUE(wav.has_value());
  const float three[3] = {0.1f, 0.2f, 0.3f};
  const float two[2] = {0.1f, 0.2f};
  // A refused write must not count: three frames are still accepted next and one more after that.
  EXPECT_FALSE(wav->write(three, two).has_value());
  EXPECT_TRUE(wav->write(three, three).has_value());
  // Three of four frames are written, so finishing fails, yet the writer stays usable.
  EXPECT_FALSE(wav->finish().has_value());
  // Two more would make five, so the whole run is refused instead of being cut to the one that
  // fits.
  EXPECT_FALSE(wav->write(two, two).has_value());
  EXPECT_TRUE(wav->write(std::span(two, 1), std::span(two, 1)).has_value());
  EXPECT_TRUE(wav->finish().has_value());
  MemorySink big;
  EXPECT_TRUE(WavFloatWriter::create(big, 48000, kMaxWavFrames).has_value());
  EXPECT_FALSE(WavFloatWriter::create(big, 48000, kMaxWavFrames + 1).has_value());
}

}  // namespace
}  // namespace velloran::player_kit
