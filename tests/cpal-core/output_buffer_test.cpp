/*
 * Checks the path from float samples to a device buffer, then the buffer size rule and the texts
 * shown for errors. A sample is sanitised, then converted to the device format; render_into_output
 * asks a render callback for planar left and right chunks and interleaves them through that same
 * conversion. FakeRender stands at the source end and records what was asked of it, so frame
 * counts and chunking can be checked beside the samples. The size and text tests are independent
 * tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cpal-core/device/callback/buffer.hpp"
#include "cpal-core/output/output_errors.hpp"
#include "cpal-core/output/output_format.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::cpal {
namespace {

// Sanitising comes first because the range and NaN expectations below belong to the pair of steps,
// not to the conversion alone.
template <typename T>
T convert(float x) {
  return SampleConversion<T>::convert(sanitise_sample(x));
}

TEST(SampleConversion, FullScaleAndMidScaleInEveryFormat) {
  // Full scale is 128, so 1.0 would give 128, which int8 can't hold, and it saturates at 127; -1.0
  // gives exactly -128 and fits.
  EXPECT_EQ(convert<std::int8_t>(1.0f), 127);
  EXPECT_EQ(convert<std::int8_t>(-1.0f), -128);
  EXPECT_EQ(convert<std::uint8_t>(1.0f), 255);
  EXPECT_EQ(convert<std::uint8_t>(-1.0f), 0);
  EXPECT_EQ(convert<std::int16_t>(1.0f), 32767);
  EXPECT_EQ(convert<std::int16_t>(-1.0f), -32768);
  EXPECT_EQ(convert<std::int16_t>(0.5f), 16384);
  // -0.99999 * 32768 is about -32767.67; rounding to nearest would give -32768 instead.
  EXPECT_EQ(convert<std::int16_t>(-0.99999f), -32767);  // truncation toward zero
  EXPECT_EQ(convert<std::uint16_t>(1.0f), 65535);
  // Unsigned formats are shifted by half their range, so silence is 32768 and not 0.
  EXPECT_EQ(convert<std::uint16_t>(0.0f), 32768);
  EXPECT_EQ(convert<std::int32_t>(1.0f), 2147483647);
  EXPECT_EQ(convert<std::int32_t>(-1.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(convert<std::uint32_t>(1.0f), 4294967295u);
  EXPECT_EQ(convert<std::uint32_t>(-1.0f), 0u);
  // The largest binary32 below 2^31 still converts; the next product saturates.
  EXPECT_EQ(convert<std::int32_t>(2147483520.0f / 2147483648.0f), 2147483520);
  EXPECT_EQ(convert<std::int64_t>(1.0f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(convert<std::int64_t>(-1.0f), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(convert<std::uint64_t>(1.0f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(convert<std::uint64_t>(-1.0f), 0u);
  EXPECT_EQ(convert<float>(2.0f), 1.0f);
  // The expected value is the widened binary32 0.1f; the double literal 0.1 is a different number
  // and would not compare equal.
  EXPECT_EQ(convert<double>(0.1f), static_cast<double>(0.1f));
  // NaN and both infinities become 0.0, the mid value. An infinity is therefore not clamped to
  // full scale, unlike the finite 2.0 above.
  EXPECT_EQ(convert<std::uint8_t>(std::nanf("")), 128);
  EXPECT_EQ(convert<std::uint16_t>(std::numeric_limits<float>::infinity()), 32768);
  EXPECT_EQ(convert<float>(-std::numeric_limits<float>::infinity()), 0.0f);
}

// Writes a ramp that carries on from one call to the next, with right as the negative of left, so
// a lost chunk or swapped channels would show. The tests read the counters after the call, which
// works because the renderer is used by reference.
struct FakeRender {
  int calls = 0;
  std::size_t frames = 0;
  float next = 0.0f;
  void operator()(float* left, float* right, std::size_t n) {
    ++calls;
    frames += n;
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = next;
      right[i] = -next;
      next += 0.001f;
    }
  }
};

TEST(RenderIntoOutput, ChannelLayouts) {
  std::vector<float> left(4), right(4);
  {
    // One channel makes 3 samples 3 frames, within the room for 4. Mono is the mean of the pair,
    // here 0.
    FakeRender render{0, 0, 0.25f};
    std::vector<float> out(3);
    render_into_output(out.data(), out.size(), left, right, 1, 4, render);
    EXPECT_EQ(out[0], (0.25f + -0.25f) * 0.5f);
    EXPECT_EQ(render.frames, 3u);
  }
  {
    // 12 samples over 6 channels are 2 frames; channels past the first two stay at zero.
    FakeRender render{0, 0, 0.25f};
    std::vector<float> out(12);
    render_into_output(out.data(), out.size(), left, right, 6, 4, render);
    EXPECT_EQ(render.frames, 2u);
    EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 6)),
              (std::vector<float>{0.25f, -0.25f, 0, 0, 0, 0}));
  }
}

TEST(RenderIntoOutput, ATrailingPartialFrameIsSilence) {
  std::vector<float> left(16), right(16);
  FakeRender render{0, 0, 0.5f};
  // 7 samples hold 3 stereo frames and one left over. The buffer starts at 0, so 128 in the last
  // place shows that silence was written there.
  std::vector<std::uint8_t> out(7, 0);
  render_into_output(out.data(), out.size(), left, right, 2, 16, render);
  EXPECT_EQ(render.frames, 3u);
  EXPECT_EQ(out[0], convert<std::uint8_t>(0.5f));
  EXPECT_EQ(out[6], 128);
}

TEST(RenderIntoOutput, ALongBufferRendersInChunksWithoutAllocating) {
  std::vector<float> left(64), right(64);
  FakeRender render;
  std::vector<std::int16_t> out(2 * 1000);
  // Opened after the vectors exist, so their allocations are not counted.
  test::AllocationScope scope;
  render_into_output(out.data(), out.size(), left, right, 2, 64, render);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(render.frames, 1000u);
  EXPECT_EQ(render.calls, 16);  // 15 chunks of 64 and one of 40
  // Frames land in order across the chunks: the last is the 1000th rendered.
  float last = 0.0f;
  // Repeats the renderer's 999 additions, since 999 * 0.001f would round differently from the
  // running sum.
  for (int i = 0; i < 999; ++i) last += 0.001f;
  EXPECT_EQ(out[2 * 999], convert<std::int16_t>(last));
  EXPECT_EQ(out[2 * 999 + 1], convert<std::int16_t>(-last));
}

TEST(RenderIntoOutput, NoRoomMeansSilence) {
  std::vector<float> none;
  FakeRender render;
  // Filled with 1 so that a sample left unwritten differs from the silence value. Empty scratch
  // buffers give room for no frame, and the renderer must not be called at all.
  std::vector<std::uint16_t> out(8, 1);
  render_into_output(out.data(), out.size(), none, none, 2, 512, render);
  EXPECT_EQ(render.calls, 0);
  EXPECT_EQ(out, std::vector<std::uint16_t>(8, 32768));
}

struct BufferCase {
  const char* name;
  std::uint32_t requested;
  std::optional<BufferSizeRange> range;
  std::uint32_t frames;
};

class EffectiveBufferFrames : public ::testing::TestWithParam<BufferCase> {};

TEST_P(EffectiveBufferFrames, ClampsToTheLayerAndTheDevice) {
  EXPECT_EQ(effective_buffer_frames(GetParam().requested, GetParam().range), GetParam().frames);
}

// A request is held within 16 to 16384, and 0 stands for 512. The reversed range 4096..1024 lifts
// 256 to 1024, the lower of its two ends, while {0, 300} brings 512 down to 300 and {0, 0} is no
// limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectiveBufferFrames,
    ::testing::Values(BufferCase{"ZeroAsksFor512", 0, std::nullopt, 512},
                      BufferCase{"EightRisesTo16", 8, std::nullopt, 16},
                      BufferCase{"HugeFallsTo16384", 100000, std::nullopt, 16384},
                      BufferCase{"DeviceFloor", 256, BufferSizeRange{1024, 4096}, 1024},
                      BufferCase{"ReversedRange", 256, BufferSizeRange{4096, 1024}, 1024},
                      BufferCase{"DeviceCeilingWithZeroFloor", 512, BufferSizeRange{0, 300}, 300},
                      BufferCase{"EmptyRangeKeepsTheRequest", 512, BufferSizeRange{0, 0}, 512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputTexts, StatusCodesAndErrors) {
  // Codes 0 and 4 carry no error text, whereas 5 and 255 share the unknown-error text.
  EXPECT_FALSE(describe_output_status(0).has_value());
  EXPECT_FALSE(describe_output_status(4).has_value());
  EXPECT_EQ(*describe_output_status(1), "audio output device is no longer available");
  EXPECT_EQ(*describe_output_status(2), "audio output backend reported a stream error");
  EXPECT_EQ(*describe_output_status(3), "audio output device is consuming samples without a playback clock");
  EXPECT_EQ(*describe_output_status(5), "audio output stream reported an unknown error");
  EXPECT_EQ(*describe_output_status(255), "audio output stream reported an unknown error");
  EXPECT_EQ(fmt_audio_start_error(AudioStartError::device("x")), "audio device error: x");
  EXPECT_EQ(fmt_audio_start_error(AudioStartError::stream("y")), "audio stream error: y");
  EXPECT_EQ(fmt_audio_start_error(AudioStartError::start_timeout(5000)), "audio stream start timed out after 5000 ms");
  using K = AudioFileError::Kind;
  EXPECT_EQ(fmt_audio_file_error({K::Io, "gone", 0, 0}), "io error: gone");
  EXPECT_EQ(fmt_audio_file_error({K::Decode, "d", 0, 0}), "decode failed: d");
  EXPECT_EQ(fmt_audio_file_error({K::Encode, "e", 0, 0}), "encode failed: e");
  EXPECT_EQ(fmt_audio_file_error({K::UnsupportedChannelLayout, "7.1", 0, 0}), "unsupported channel layout: 7.1");
  EXPECT_EQ(fmt_audio_file_error({K::InvalidInput, "i", 0, 0}), "invalid input: i");
  // The two numbers are the requested amount and the limit; the allocation text uses the first
  // alone, as a byte count.
  EXPECT_EQ(fmt_audio_file_error({K::LimitExceeded, "frames", 10, 5}), "audio frames exceeds its limit (10 > 5)");
  EXPECT_EQ(fmt_audio_file_error({K::AllocationFailed, "render", 64, 0}),
            "audio allocation failed for render (64 bytes requested)");
  EXPECT_EQ(fmt_audio_file_error({K::BackendUnavailable, "b", 0, 0}), "backend unavailable: b");
}

}  // namespace
}  // namespace velloran::cpal
