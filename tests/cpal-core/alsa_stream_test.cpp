/*
 * Runs output streams and device lookups against ALSA's software PCMs, so no sound card is needed.
 * The main test numbers the frames in its callback, lets a file PCM record them, and compares the
 * recording after the stream is gone. The others check lookup, format choice and the wording of
 * errors.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cpal-core/device/alsa/alsa_device.hpp"
#include "cpal-core/output/output_format.hpp"

namespace velloran::cpal {
namespace {

// ALSA's `file` PCM over `null` captures exactly what a stream writes.
TEST(AlsaStream, AFilePcmCapturesTheCallbacksSamples) {
  // The process id keeps test programs running at the same time from sharing a capture file.
  std::filesystem::path capture =
      std::filesystem::temp_directory_path() / ("cpal-capture-" + std::to_string(::getpid()) + ".raw");
  OutputDevice device{"file:FILE=" + capture.string() + ",FORMAT=raw"};
  // The callback advances this counter while the test thread polls it, hence the atomic.
  std::atomic<std::int64_t> written{0};
  std::atomic<int> errors{0};
  constexpr std::int64_t kFrames = 4096;
  {
    auto stream = build_output_stream(
        device, 2, 48000, 256, SampleFormat::I16,
        [&](void* buffer, std::size_t samples) {
          auto* out = static_cast<std::int16_t*>(buffer);
          // Samples are interleaved stereo, so one frame is two samples and the index moves by
          // two.
          for (std::size_t i = 0; i < samples; i += 2) {
            std::int64_t frame = written.fetch_add(1);
            // Left carries the frame number and right its negative, so swapped channels show up as
            // well as lost frames. Frame 32768 wraps to -32768, and the check below narrows in the
            // same way.
            out[i] = static_cast<std::int16_t>(frame);
            out[i + 1] = static_cast<std::int16_t>(-frame);
          }
        },
        [&](const StreamError&) { errors.fetch_add(1); });
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_EQ((*stream)->period_frames(), 256u);
    ASSERT_TRUE((*stream)->play().has_value());
    while (written.load() < kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }  // dropping the stream stops its thread and closes the PCM
  EXPECT_EQ(errors.load(), 0);
  std::ifstream in(capture, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Removed before the size checks, since a failing ASSERT returns from the test at once.
  std::filesystem::remove(capture);
  // A frame is two 16-bit samples, 4 bytes, so 4096 frames need at least 16384 bytes. The file may
  // hold more because the callback runs on until the stream is dropped.
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(kFrames) * 4);
  ASSERT_EQ(bytes.size() % 4, 0u);
  // Every frame the callback wrote before the stop reached the file in order.
  std::size_t frames = bytes.size() / 4;
  bool in_order = true;
  for (std::size_t f = 0; f < frames; ++f) {
    std::int16_t l, r;
    // The samples are copied out because a char buffer must not be read through an int16_t
    // pointer.
    std::memcpy(&l, bytes.data() + 4 * f, 2);
    std::memcpy(&r, bytes.data() + 4 * f + 2, 2);
    in_order = in_order && l == static_cast<std::int16_t>(f) && r == static_cast<std::int16_t>(-static_cast<std::int64_t>(f));
  }
  EXPECT_TRUE(in_order);
}

TEST(AlsaStream, TheNullDeviceHasConfigurationsAndANamedLookupFindsIt) {
  auto configs = supported_output_configs({"null"});
  ASSERT_TRUE(configs.has_value()) << configs.error();
  EXPECT_FALSE(configs->empty());
  auto device = find_output_device(std::string("null"));
  ASSERT_TRUE(device.has_value()) << fmt_audio_start_error(device.error());
  EXPECT_EQ(device->name, "null");
  auto format = choose_output_format(*device, 44100);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->sample_rate, 44100u);
}

TEST(AlsaStream, AMissingDeviceNamesTheOnesThereAre) {
  auto device = find_output_device(std::string("no-such-device"));
  ASSERT_FALSE(device.has_value());
  std::string text = fmt_audio_start_error(device.error());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("audio device error: output device not found: no-such-device", 0), 0u) << text;
  // `null` is an output device on every ALSA installation.
  EXPECT_NE(text.find("; available output devices: "), std::string::npos) << text;
  EXPECT_NE(text.find("null"), std::string::npos) << text;
}

TEST(AlsaStream, AFormatAlsaLacksIsRefusedAtBuild) {
  // The refusal has to come from building the stream, before play is called, and it names the
  // format.
  auto stream = build_output_stream({"null"}, 2, 48000, std::nullopt, SampleFormat::I64,
                                    [](void*, std::size_t) {}, [](const StreamError&) {});
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), "sample format i64 is not supported");
}

}  // namespace
}  // namespace velloran::cpal
