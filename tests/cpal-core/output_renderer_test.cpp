/*
 * Runs fill_output_buffer as a device callback would, with small engines in place of a real one.
 * The renderer waits in a shared slot, the first fill moves it into the callback state, and later
 * fills use it from there. The tests read the device buffer for sample formats, channel layouts
 * and chunk order, and count allocations, since the callback must make none. The clock check
 * travels with the renderer and leaves its verdict in a shared cell, while stream errors reach an
 * output status as codes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cpal-core/output/output_renderer.hpp"
#include "cpal-core/output/output_stream.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::cpal {
namespace {

// Left is `value`, right `-value / 2`, or whatever the test sets.
class ConstantEngine : public BlockEngine {
 public:
  // The counter is borrowed and may be null; when given, it must outlive the engine, which
  // increments it once per block.
  explicit ConstantEngine(float left, float right, int* calls = nullptr) : left_(left), right_(right), calls_(calls) {}
  void render_block(std::span<float> left, std::span<float> right) override {
    if (calls_ != nullptr) ++*calls_;
    for (float& x : left) x = left_;
    for (float& x : right) x = right_;
  }

 private:
  float left_, right_;
  int* calls_;
};

// Counts up one step per frame, so chunk seams show.
class RampEngine : public BlockEngine {
 public:
  // Dividing by 32768, a power of two, loses nothing, so converting to int16 gives back the step
  // number itself: step 200 becomes 200 / 32768 and then the sample 200. This holds while the
  // steps stay below 32768.
  void render_block(std::span<float> left, std::span<float> right) override {
    ++calls;
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = static_cast<float>(next) / 32768.0f;
      right[i] = -left[i];
      ++next;
    }
  }
  int calls = 0;
  std::int64_t next = 0;
};

// Leaves the renderer in the slot and not in the state, so the first fill has to take it, as on a
// real stream. `frames` is the size of one render chunk, and no clock monitor is attached.
OutputCallbackState state_with(std::unique_ptr<BlockEngine> engine, std::uint32_t frames, std::uint16_t channels) {
  OutputCallbackState state;
  state.slot = std::make_shared<RendererSlot>();
  state.slot->renderer = new_output_renderer(std::move(engine), std::nullopt, frames, channels);
  state.sample_rate = 48000;
  return state;
}

// Widens the samples of whichever format to 64-bit patterns, so that one function pointer type and
// one table can serve the ten formats.
template <typename T>
std::vector<std::uint64_t> fill_as_bits(float left, float right, std::size_t samples, std::uint16_t channels,
                                        bool with_renderer) {
  OutputCallbackState state = state_with(std::make_unique<ConstantEngine>(left, right), 64, channels);
  // Marking the slot as taken beforehand makes the callback find no renderer to claim, though one
  // is still there.
  if (!with_renderer) state.slot->taken.store(true);
  std::vector<T> out(samples, T{});
  fill_output_buffer(out.data(), out.size(), state, 48000);
  std::vector<std::uint64_t> bits;
  for (T v : out) {
    // The copy fills sizeof v bytes, so the rest must be zero beforehand. On a little-endian
    // machine an int8 of -32 then reads as 224, without sign extension.
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    bits.push_back(b);
  }
  return bits;
}

using Filler = std::vector<std::uint64_t> (*)(float, float, std::size_t, std::uint16_t, bool);

// Uses the same copy as fill_as_bits, so expected and actual patterns agree for signed and
// floating formats.
template <typename T>
std::uint64_t bits_of(T v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof v);
  return b;
}

struct FormatCase {
  std::string name;
  Filler fill;
  std::uint64_t half;     // 0.5
  std::uint64_t minus;    // -0.25
  std::uint64_t silence;  // also what NaN becomes
};

class FillOutputBufferFormats : public testing::TestWithParam<FormatCase> {};

// Seven samples on a stereo device: three frames of left and right, then
// one silent sample for the partial frame.
TEST_P(FillOutputBufferFormats, SevenStereoSamplesAreThreeFramesAndASilence) {
  const FormatCase& c = GetParam();
  // The fifth argument keeps the renderer available; seven samples fit within one chunk of 64
  // frames.
  std::vector<std::uint64_t> got = c.fill(0.5f, -0.25f, 7, 2, true);
  std::vector<std::uint64_t> want = {c.half, c.minus, c.half, c.minus, c.half, c.minus, c.silence};
  EXPECT_EQ(got, want);
}

TEST_P(FillOutputBufferFormats, BeforeTheRendererIsTakenTheBufferIsSilence) {
  const FormatCase& c = GetParam();
  // The engine would give 0.5, so a renderer used by mistake would show in the buffer.
  EXPECT_EQ(c.fill(0.5f, 0.5f, 9, 2, false), std::vector<std::uint64_t>(9, c.silence));
}

TEST_P(FillOutputBufferFormats, NonFiniteSamplesBecomeTheMidValue) {
  const FormatCase& c = GetParam();
  float nan = std::numeric_limits<float>::quiet_NaN();
  float inf = std::numeric_limits<float>::infinity();
  // Left is NaN and right is infinity, so both channels are covered; infinity must not come out as
  // full scale.
  EXPECT_EQ(c.fill(nan, inf, 4, 2, true), std::vector<std::uint64_t>(4, c.silence));
}

// Unsigned values are the scaled sample plus half the range: for u8, 0.5 * 128 + 128 = 192 and
// -0.25 * 128 + 128 = 96. For u64 the same sums are 2^63 + 2^62 and 2^63 - 2^61.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, FillOutputBufferFormats,
    testing::Values(
        FormatCase{"i8", fill_as_bits<std::int8_t>, bits_of<std::int8_t>(64), bits_of<std::int8_t>(-32), 0},
        FormatCase{"i16", fill_as_bits<std::int16_t>, bits_of<std::int16_t>(16384), bits_of<std::int16_t>(-8192), 0},
        FormatCase{"i32", fill_as_bits<std::int32_t>, bits_of<std::int32_t>(1 << 30), bits_of<std::int32_t>(-(1 << 29)),
                   0},
        FormatCase{"i64", fill_as_bits<std::int64_t>, bits_of<std::int64_t>(std::int64_t{1} << 62),
                   bits_of<std::int64_t>(-(std::int64_t{1} << 61)), 0},
        FormatCase{"u8", fill_as_bits<std::uint8_t>, 192, 96, 128},
        FormatCase{"u16", fill_as_bits<std::uint16_t>, 49152, 24576, 32768},
        FormatCase{"u32", fill_as_bits<std::uint32_t>, 3221225472u, 1610612736u, 2147483648u},
        FormatCase{"u64", fill_as_bits<std::uint64_t>, 13835058055282163712ull, 6917529027641081856ull,
                   9223372036854775808ull},
        FormatCase{"f32", fill_as_bits<float>, bits_of(0.5f), bits_of(-0.25f), bits_of(0.0f)},
        FormatCase{"f64", fill_as_bits<double>, bits_of(0.5), bits_of(-0.25), bits_of(0.0)}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// `frame` must have as many entries as `channels`, because its size is used to lay out and index
// the device buffer.
struct LayoutCase {
  std::string name;
  std::uint16_t channels;
  std::vector<float> frame;  // what each frame holds for left 0.5, right 0.25
};

class FillOutputBufferLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(FillOutputBufferLayouts, ChannelsTakeLeftRightOrTheirMean) {
  const LayoutCase& c = GetParam();
  OutputCallbackState state = state_with(std::make_unique<ConstantEngine>(0.5f, 0.25f), 16, c.channels);
  // The engine can't produce -9, so the zeros expected in channels three to six must have been
  // written by the fill.
  std::vector<float> out(c.frame.size() * 3, -9.0f);
  fill_output_buffer(out.data(), out.size(), state, 48000);
  for (std::size_t f = 0; f < 3; ++f) {
    for (std::size_t ch = 0; ch < c.frame.size(); ++ch) EXPECT_EQ(out[f * c.frame.size() + ch], c.frame[ch]) << f;
  }
}

// The mono value is (0.5 + 0.25) / 2 = 0.375.
INSTANTIATE_TEST_SUITE_P(Layouts, FillOutputBufferLayouts,
                         testing::Values(LayoutCase{"mono", 1, {0.375f}}, LayoutCase{"stereo", 2, {0.5f, 0.25f}},
                                         LayoutCase{"six", 6, {0.5f, 0.25f, 0, 0, 0, 0}}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(FillOutputBuffer, OnlyTheFirstCallbackStateTakesTheRenderer) {
  int calls = 0;
  OutputCallbackState first = state_with(std::make_unique<ConstantEngine>(0.5f, 0.5f, &calls), 8, 2);
  OutputCallbackState second;
  second.slot = first.slot;  // a second stream built on the same slot
  // -1 matches neither the engine's 0.5 nor silence, so both fills must overwrite the buffer.
  // Eight samples are four stereo frames, which one render covers.
  std::vector<float> out(8, -1.0f);
  fill_output_buffer(out.data(), out.size(), first, 48000);
  EXPECT_EQ(out, std::vector<float>(8, 0.5f));
  EXPECT_TRUE(first.renderer.has_value());
  // The renderer was moved, not shared: the slot is empty once the first state holds it.
  EXPECT_FALSE(first.slot->renderer.has_value());
  fill_output_buffer(out.data(), out.size(), second, 48000);
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));
  EXPECT_FALSE(second.renderer.has_value());
  // The count is still the one from the first stream, so the second fill got its silence without
  // running the engine.
  EXPECT_EQ(calls, 1);
}

// A device asking for more than one buffer costs several renders into the
// same preallocated buffers, in order, and no allocation, the take of the
// renderer included.
TEST(FillOutputBuffer, ALongRequestRendersInChunksWithoutAllocating) {
  auto engine = std::make_unique<RampEngine>();
  // Kept before the engine is moved away, to read its counter later; it stays valid as long as
  // `state` owns the renderer.
  RampEngine* ramp = engine.get();
  OutputCallbackState state = state_with(std::move(engine), 64, 2);
  std::vector<std::int16_t> out(2 * 200, 0);
  {
    // The buffer and the renderer exist by now, so the scope covers just the two fills, and the
    // first of them includes the take.
    test::AllocationScope scope;
    fill_output_buffer(out.data(), out.size(), state, 48000);
    fill_output_buffer(out.data(), out.size(), state, 48000);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  EXPECT_EQ(ramp->calls, 8);  // 64 + 64 + 64 + 8 frames, twice
  for (std::int64_t f = 0; f < 200; ++f) {
    // The second fill overwrote the first, so frame 0 holds step 200 and frame 199 holds step 399.
    // A gap or a repeated chunk would shift the values after it.
    ASSERT_EQ(out[2 * f], static_cast<std::int16_t>(200 + f)) << f;
    ASSERT_EQ(out[2 * f + 1], static_cast<std::int16_t>(-(200 + f))) << f;
  }
}

// With the clock check on, the callback counts frames, not samples.
TEST(FillOutputBuffer, TheClockMonitorCountsFramesOfEachCallback) {
  OutputCallbackState state;
  state.slot = std::make_shared<RendererSlot>();
  ClockMonitor monitor;
  monitor.verdict_cell = std::make_shared<VerdictCell>();
  state.slot->renderer =
      new_output_renderer(std::make_unique<ConstantEngine>(0.0f, 0.0f), std::move(monitor), 256, 6);
  // With six channels, 600 samples are 100 frames and the 180 of the next call are 30, which gives
  // the total of 130.
  std::vector<float> out(6 * 100);
  fill_output_buffer(out.data(), out.size(), state, 48000);
  fill_output_buffer(out.data(), 6 * 30, state, 48000);
  // Two callbacks are too few for a verdict, so the monitor must still be in place to be read.
  ASSERT_TRUE(state.renderer->clock_monitor.has_value());
  EXPECT_EQ(state.renderer->clock_monitor->frames, 130u);
  EXPECT_EQ(state.renderer->clock_monitor->largest_callback, 100u);
  EXPECT_EQ(state.renderer->clock_monitor->callbacks, 2u);
}

// The whole clock check runs inside the callback without allocating: a
// device taking 256 frames every few microseconds is judged to have no
// clock after two windows of 100 ms, and the verdict is handed over.
TEST(FillOutputBuffer, TheClockCheckDecidesInsideTheCallbackWithoutAllocating) {
  OutputCallbackState state;
  state.slot = std::make_shared<RendererSlot>();
  ClockMonitor monitor;
  auto cell = std::make_shared<VerdictCell>();
  monitor.verdict_cell = cell;
  state.slot->renderer = new_output_renderer(std::make_unique<ConstantEngine>(0.1f, 0.1f), std::move(monitor), 256, 2);
  std::vector<float> out(512);
  // Bounds the loop, so a verdict that does not come fails the test after ten seconds instead of
  // hanging it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  test::AllocationScope scope;
  // The body has to run before the condition, because state.renderer is empty until the first fill
  // takes it from the slot.
  do {
    fill_output_buffer(out.data(), out.size(), state, 48000);
  } while (state.renderer->clock_monitor.has_value() && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(scope.allocations(), 0u);
  // Reaching a verdict removes the monitor from the renderer, which is also what ends the loop.
  EXPECT_FALSE(state.renderer->clock_monitor.has_value());
  // The cell can be read without its lock here because the callbacks ran on this same thread.
  ASSERT_TRUE(cell->content.has_value());
  EXPECT_EQ(cell->content->kind, ClockVerdict::Kind::NoClock);
}

struct StreamErrorCase {
  std::string name;
  StreamErrorKind kind;
  std::uint8_t code;
};
class StreamErrors : public testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrors, TheErrorCallbackStoresTheStatusCode) {
  // A status created with true starts as pending, so the code checked afterwards must come from
  // the error callback.
  auto status = new_output_status(true);
  EXPECT_EQ(status->code.load(), kOutputClockPending);
  on_output_stream_error(*status, {GetParam().kind, "whatever the layer said"});
  EXPECT_EQ(status->code.load(), GetParam().code);
  // Guards the link between the two sides: a code stored here must have a text to show.
  EXPECT_TRUE(describe_output_status(status->code.load()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamErrors,
                         testing::Values(StreamErrorCase{"device_gone", StreamErrorKind::DeviceNotAvailable, 1},
                                         StreamErrorCase{"backend", StreamErrorKind::BackendSpecific, 2}),
                         [](const testing::TestParamInfo<StreamErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::cpal
