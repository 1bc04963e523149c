// The staged block render: committed frames match the ordinary block render,
// a failing or work-saturating frame is rolled back from the cold twin, idle
// chunks still move the transport, and nothing allocates.

#include "synth-core/synth/modular/host/staging/block_render.hpp"

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// The largest value a work counter can hold; adding 1 to it is what sets the saturated flag.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The oscillator's step number at which the renderer below misbehaves, and
// how: report a node failure, or push one work counter past 2^64 - 1.
enum class Misstep { NodeFailure, SaturatedWork };
// At -1 the renderer behaves normally. Tests arm it just before a render and reset it right after,
// since it is shared between them.
int misstep_countdown = -1;
Misstep misstep = Misstep::NodeFailure;

NodeStepOutcome misstepping_renderer(NodeRuntime& rt, std::span<const float> in, bool changed,
                                     const VoicePerformanceContext& context, float rate, bool clock,
                                     std::span<float> out, RenderWork* work) {
  // Oscillator steps alone are counted. Passing 0 leaves the counter at -1, so one armed run
  // misbehaves once.
  if (rt.kind.code() == NodeKindCode::Oscillator && misstep_countdown >= 0 && misstep_countdown-- == 0) {
    if (misstep == Misstep::NodeFailure) {
      // Returns before the real render, so the oscillator's own step is not taken in this frame,
      // while earlier nodes or voices may have advanced.
      return NodeStepFailure{SourcePreparationError{SourcePreparationError::SourceRejected{}}};
    }
    // The counter is filled to 2^64 - 1 and then raised by 1. Control falls through to the real
    // render, so the samples are fine and the work count alone must make the frame fail.
    RenderWork full;
    full.counters[3] = kMax;
    RenderWork one;
    one.counters[3] = 1;
    add_render_counters(*work, full);
    add_render_counters(*work, one);
  }
  return render_node_binary32(rt, in, changed, context, rate, clock, out, work);
}

// Holds three banks of three voices from one context: the live one, a reference rendered in the
// ordinary way, and the cold twin inside the staged storage. As they start out equal and get the
// same notes, any difference in output comes from the staged path.
struct StagedFixture {
  std::shared_ptr<test::VoiceProgramBuilder> b = test::make_voice_program_builder();
  std::uint32_t oscillator = 0;
  std::uint32_t output = 0;
  VoiceBankContext context;
  VoiceBank live;
  VoiceBank reference;
  InstrumentTransport transport;
  std::unique_ptr<StagedRender> staged;

  explicit StagedFixture(bool mono = false) {
    oscillator = b->add(NodeKind::oscillator(Waveform::Saw));
    output = b->add(NodeKind::unit(NodeKindCode::Output));
    b->connect(oscillator, 0, output, 0);
    b->connect(oscillator, 0, output, 1, 0.5f);
    context = VoiceBankContext{test::finish(b, output), 48000.0f, true};
    const PlayMode mode = mono ? PlayMode::monophonic(MonoConfig{}) : PlayMode::polyphonic();
    live = *build_voice_bank(mode, 3, context);
    reference = *build_voice_bank(mode, 3, context);
    transport.running = true;
    // Made last, because it takes the finished live bank and the running transport as well as the
    // twin.
    staged = new_staged_render(*build_voice_bank(mode, 3, context), live, transport);
  }
  // Notes go to both banks in the same order, so that they pick the same voices. The twin gets
  // none directly.
  void play(std::uint8_t key) {
    note_on_voice_bank(live, key, 0.0f, 1.0f);
    note_on_voice_bank(reference, key, 0.0f, 1.0f);
  }
  // The result refers to the fixture's own bank, transport and storage, so a render through it
  // shows up in f.transport and f.staged.
  StagedInstrument instrument() { return StagedInstrument{live, transport, *staged, false, {&misstepping_renderer}}; }
  StagedBlockResult render(std::vector<float>& l, std::vector<float>& r) {
    StagedInstrument in = instrument();
    return render_staged_block(in, l, r);
  }
};

// Moves the bank on by the given number of frames, so a second call continues where the first one
// ended. With 0 frames it returns empty channels.
std::vector<float> reference_block(VoiceBank& bank, std::size_t frames, std::vector<float>& right) {
  std::vector<float> left(frames, 0.0f);
  right.assign(frames, 0.0f);
  render_voice_bank(bank, left, right);
  return left;
}

TEST(StagedBlock, CommittedFramesMatchTheBlockRenderBitForBit) {
  for (const bool mono : {false, true}) {
    StagedFixture f(mono);
    misstep_countdown = -1;
    f.play(60);
    f.play(67);
    std::vector<float> ref_right;
    const std::vector<float> ref_left = reference_block(f.reference, 600, ref_right);
    std::vector<float> l(600, 0.0f), r(600, 0.0f);
    const StagedBlockResult result = f.render(l, r);
    ASSERT_FALSE(result.fault.has_value()) << mono;
    EXPECT_EQ(result.work, RenderWork{}) << "no checked source, no work";
    for (std::size_t i = 0; i < l.size(); ++i) {
      ASSERT_EQ(l[i], ref_left[i]) << "frame " << i << " mono " << mono;
      ASSERT_EQ(r[i], ref_right[i]) << "frame " << i << " mono " << mono;
    }
    // The match above would also hold for silence; a sounding last frame rules that out.
    EXPECT_NE(l[599], 0.0f);
    EXPECT_EQ(f.transport.frame, 600u) << "every frame committed";
    // The storage still describes the last chunk, not the block: 600 - 2 x 256 = 88.
    EXPECT_EQ(f.staged->frames, 88u) << "chunks of 256, 256 and 88 frames";
    EXPECT_EQ(f.staged->count, 88u);
  }
}

struct MisstepCase {
  std::string name;
  Misstep kind;
  // The frame whose oscillator step misbehaves (one voice sounding).
  std::size_t frame;
};

void PrintTo(const MisstepCase& c, std::ostream* os) { *os << c.name; }

class StagedBlockFault : public ::testing::TestWithParam<MisstepCase> {};

TEST_P(StagedBlockFault, EndsTheBlockWithTheVoicesAsBeforeTheFrame) {
  const MisstepCase& c = GetParam();
  StagedFixture f;
  f.play(60);
  misstep = c.kind;
  // One voice with one oscillator takes one step per frame, so the step number equals the frame
  // number.
  misstep_countdown = static_cast<int>(c.frame);
  std::vector<float> ref_right;
  // The reference renders just the frames that should survive. For frame 0 both channels are
  // empty, and the loop below never indexes them because i < 0 is never true.
  const std::vector<float> ref_left = reference_block(f.reference, c.frame, ref_right);
  std::vector<float> l(600, 0.0f), r(600, 0.0f);
  const StagedBlockResult result = f.render(l, r);
  misstep_countdown = -1;
  ASSERT_TRUE(result.fault.has_value());
  if (c.kind == Misstep::NodeFailure) {
    // A failing node step is traced to its voice, index 0, and to the oscillator's identity in the
    // patch. The overflow below belongs to the frame as a whole and names neither.
    const InstrumentRenderFault expected{std::uint8_t{0}, f.b->nodes[f.oscillator].identity, std::nullopt,
                                         SourcePreparationError{SourcePreparationError::SourceRejected{}}};
    EXPECT_EQ(*result.fault, expected);
    EXPECT_FALSE(result.work.saturated);
  } else {
    const InstrumentRenderFault expected{std::nullopt, std::nullopt, std::nullopt,
                                         SourcePreparationError{SourcePreparationError::WorkOverflow{}}};
    EXPECT_EQ(*result.fault, expected);
    EXPECT_TRUE(result.work.saturated);
    EXPECT_EQ(result.work.counters[3], kMax) << "the full counter stays at its maximum";
  }
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], i < c.frame ? ref_left[i] : 0.0f) << "frame " << i;
    ASSERT_EQ(r[i], i < c.frame ? ref_right[i] : 0.0f) << "frame " << i;
  }
  EXPECT_EQ(f.transport.frame, c.frame) << "the transport moved by the committed frames only";
  // The rolled-back voice goes on exactly as one that rendered c.frame frames.
  std::vector<float> next_right;
  // This call continues the reference from c.frame, the point to which the live bank must have
  // been rolled back.
  const std::vector<float> next_left = reference_block(f.reference, 32, next_right);
  std::vector<float> l2(32, 0.0f), r2(32, 0.0f);
  ASSERT_FALSE(f.render(l2, r2).fault.has_value());
  EXPECT_EQ(l2, next_left);
  EXPECT_EQ(r2, next_right);
}

// Frame 300 lies in the second chunk, 256 to 511, at offset 44, so the first chunk is already
// committed when it fails. Frame 599 is the last one of the block, at offset 87 of the short third
// chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagedBlockFault,
    ::testing::Values(MisstepCase{"FailureInTheFirstFrame", Misstep::NodeFailure, 0},
                      MisstepCase{"FailureAtFrameTen", Misstep::NodeFailure, 10},
                      MisstepCase{"FailureInTheSecondChunk", Misstep::NodeFailure, 300},
                      MisstepCase{"SaturatedFirstFrameRendersNothing", Misstep::SaturatedWork, 0},
                      MisstepCase{"SaturatedAtFrameTen", Misstep::SaturatedWork, 10},
                      MisstepCase{"SaturatedInTheLastChunk", Misstep::SaturatedWork, 599}),
    [](const auto& info) { return info.param.name; });

TEST(StagedBlock, AnIdleBlockAddsNothingAndMovesTheTransport) {
  StagedFixture f;
  misstep_countdown = -1;
  f.transport.frame = 1000;
  // Nonzero contents show that an idle block neither clears nor overwrites the caller's samples.
  std::vector<float> l(600, 0.25f), r(600, -0.25f);
  const StagedBlockResult result = f.render(l, r);
  EXPECT_FALSE(result.fault.has_value());
  EXPECT_EQ(l, std::vector<float>(600, 0.25f));
  EXPECT_EQ(r, std::vector<float>(600, -0.25f));
  EXPECT_EQ(f.transport.frame, 1600u);
  f.transport.running = false;
  f.render(l, r);
  EXPECT_EQ(f.transport.frame, 1600u) << "a stopped transport stays";
  // Past the 128-bit count the elapsed frames fold into the beats first.
  f.transport.running = true;
  // This is 2^128 - 100, so just 99 more frames would fit and a block of 600 would wrap the count.
  f.transport.frame = std::numeric_limits<unsigned __int128>::max() - 99;
  f.transport.beat_position = 2.0;
  f.render(l, r);
  EXPECT_EQ(f.transport.frame, 600u) << "re-based, then the block's frames";
  // The old position turns into beats at 120 per minute and 48000 frames per second. The true
  // count is 100 short of 2^128, but a double rounds it to 2^128, hence the exact comparison.
  EXPECT_EQ(f.transport.beat_position, 2.0 + 0x1p128 * 120.0 / (60.0 * 48000.0));
}

TEST(StagedBlockDeath, ATwinOfAnotherVoiceCountIsRefused) {
  StagedFixture f;
  // The fixture's live bank has 3 voices and this twin has 2, so a voice could be left with
  // nothing to restore it from. The mismatch stops at construction, before any render.
  EXPECT_DEATH(new_staged_render(*build_voice_bank(PlayMode::polyphonic(), 2, f.context), f.live, f.transport),
               "cold twin uses its owner's exact resources");
}

TEST(StagedBlock, RendersAndRollsBackWithoutAllocating) {
  StagedFixture f;
  f.play(60);
  f.play(64);
  std::vector<float> l(300, 0.0f), r(300, 0.0f);
  // Opened after the fixture, the notes and the buffers are set up, so that the count covers the
  // render and its rollback.
  velloran::test::AllocationScope scope;
  misstep = Misstep::NodeFailure;
  // Two sounding voices take two oscillator steps per frame, so 560 steps cover frames 0 to 279
  // and the failure comes in frame 280, inside the second chunk.
  misstep_countdown = 2 * 280;
  const StagedBlockResult result = f.render(l, r);
  misstep_countdown = -1;
  EXPECT_EQ(scope.allocations(), 0u);
  ASSERT_TRUE(result.fault.has_value());
  EXPECT_EQ(f.transport.frame, 280u);
}

}  // namespace
}  // namespace velloran::synth
