// The echo, inside effect documents and as an engine: the delay floor, the
// feedback ceiling, the glide limit, the stereo offset, ping-pong, and the
// damped repeats against scipy's lfilter.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/delay/echo_engine.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// Builds a running graph of one input and one echo node by parsing, compiling and instantiating a
// JSON document. `parameters` is pasted in as it stands, so it must be a whole JSON object with
// its own braces; `maximum_ms` sets the node's capacity.
EffectRuntime echo_runtime(const std::string& parameters, float rate, float maximum_ms = 1000.0f) {
  const std::string json = fmt::format(
      R"({{"schema_version":18,"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{{"echo":{{"maximum_delay_ms":{}}}}},"parameters":{},"inputs":[{{"source":0,"gain":1}}]}}],)"
      R"("output":1}})",
      maximum_ms, parameters);
  auto document = parse_effect_document(json);
  EXPECT_TRUE(document.has_value()) << document.error().display();
  auto compiled = compile_effect_graph(*document, rate);
  EXPECT_TRUE(compiled.has_value()) << compiled.error().display();
  return instantiate_effect_runtime(std::move(*compiled));
}

// The output for `count` frames of an impulse of (left, right) at frame 0.
std::vector<StereoFrame> impulse_response(EffectRuntime& runtime, std::size_t count, float left = 1.0f,
                                          float right = 1.0f) {
  std::vector<StereoFrame> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Only frame 0 carries the impulse. The silent frames after it let the runtime play out what
    // it has stored, so `out[i]` is the response `i` frames later.
    out[i] = process_effect_frame(runtime, i == 0 ? StereoFrame{left, right} : StereoFrame{0.0f, 0.0f});
  }
  return out;
}

// Compares with exactly zero, so even the smallest leak counts as an arrival. A silent channel
// gives -1, which no expected arrival equals.
long first_nonzero(const std::vector<StereoFrame>& out, bool right) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((right ? out[i].right : out[i].left) != 0.0f) return static_cast<long>(i);
  }
  return -1;
}

// A fragment without braces, to be placed after a delay setting. Mix 1 matters most: with dry
// signal in the output, the impulse at frame 0 would be found as the first arrival.
constexpr const char* kDry = R"("feedback":0,"mix":1,"low_cut_hz":0,"high_cut_hz":0,"width":1)";

// `arrival` is the delay in frames, delay_ms * rate / 1000, but at least 1. For example, 10 ms at
// 44100 Hz gives 441, and 0 ms gives 1.
struct DelayCase {
  std::string name;
  double delay_ms;
  float rate;
  long arrival;
};
class EchoArrival : public ::testing::TestWithParam<DelayCase> {};

TEST_P(EchoArrival, TheFirstEchoComesAfterTheDelayAndNeverBeforeOneFrame) {
  EffectRuntime runtime = echo_runtime(fmt::format(R"({{"delay_ms":{},{}}})", GetParam().delay_ms, kDry),
                                       GetParam().rate);
  // The 16 extra frames keep the index `arrival` inside the vector and leave room for a slightly
  // late echo to be reported with its real position.
  const std::vector<StereoFrame> out = impulse_response(runtime, static_cast<std::size_t>(GetParam().arrival) + 16);
  EXPECT_EQ(first_nonzero(out, false), GetParam().arrival);
  EXPECT_EQ(first_nonzero(out, true), GetParam().arrival);
  EXPECT_NEAR(out[static_cast<std::size_t>(GetParam().arrival)].left, 1.0f, 1e-6f);
}

// The last case asks for 1000 ms, which is also the default `maximum_ms`, so it reads at the full
// 8000 frames of the node's capacity.
INSTANTIATE_TEST_SUITE_P(Delays, EchoArrival,
                         ::testing::Values(DelayCase{"ZeroIsOneFrame", 0.0, 48000.0f, 1},
                                           DelayCase{"TenMsAt8kHz", 10.0, 8000.0f, 80},
                                           DelayCase{"TenMsAt44k1", 10.0, 44100.0f, 441},
                                           DelayCase{"HundredMsAt96kHz", 100.0, 96000.0f, 9600},
                                           DelayCase{"TheWholeCapacityAt8kHz", 1000.0, 8000.0f, 8000}),
                         [](const auto& info) { return info.param.name; });

TEST(EchoEngine, FeedbackOneIsAppliedAs098) {
  // The settings are delay in ms, feedback, mix, damping in Hz, slew in ms and ping-pong. At 48
  // frames per ms, 10.0 / 48.0 ms is a delay of exactly 10 frames, well inside the line of 64.
  const EchoEngine probe = new_echo_engine(64, 48000.0, {10.0 / 48.0, 1.0, 1.0, 4500.0, 0.0, false});
  EXPECT_EQ(probe.target_feedback, 0.98);
  EchoEngine engine = probe;
  // The step of a one-pole low-pass at 4500 Hz, about 0.445. The first echo at frame 10 has not
  // been through the feedback path; the one at frame 20 has been once, so it is about 0.98 * 0.445
  // = 0.436.
  const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * 4500.0 / 48000.0);
  std::vector<float> left(40, 0.0f);
  std::vector<float> right(40, 0.0f);
  left[0] = 1.0f;
  process_echo(engine, left, right);
  // The second repeat starts at twice the delay, scaled by the feedback and
  // the damping's first step.
  EXPECT_NEAR(left[20], 0.98 * c, 1e-6);
}

TEST(EchoEngine, A80msSlewGlidesAtMostHalfAFramePerFrame) {
  EchoEngine engine = new_echo_engine(48000, 48000.0, {10.0, 0.0, 1.0, 4500.0, 80.0, false});
  // One frame is run first, so that the new delay reaches an engine already running at 480 frames
  // and has to glide.
  process_echo_frame(engine, 0.0f, 0.0f);
  apply_echo_settings(engine, {500.0, 0.0, 1.0, 4500.0, 80.0, false});
  EXPECT_EQ(engine.target_delay, 24000.0);
  double previous = engine.current_delay;
  double largest = 0;
  for (int i = 0; i < 4800; ++i) {
    process_echo_frame(engine, 0.0f, 0.0f);
    largest = std::max(largest, std::abs(engine.current_delay - previous));
    previous = engine.current_delay;
  }
  EXPECT_LE(largest, 0.5);
  // Together with the check above, this shows that the limit is really reached: a glide that was
  // merely slower would pass the first check alone.
  EXPECT_EQ(largest, 0.5);
  // 100 ms of gliding covers at most 2400 of the 23520 frames.
  EXPECT_LE(engine.current_delay, 480.0 + 2400.0 + 1e-9);
}

TEST(EchoEngine, SettingsOutsideTheirRangesAreHeld) {
  // Every numeric setting is outside its range here. The delay asks for 48000 frames from a line
  // of 100 and is held at 98; the damping of 10 Hz is raised to 200 Hz, as the coefficient below
  // shows.
  EchoEngine engine = new_echo_engine(100, 48000.0, {1000.0, -1.0, 2.0, 10.0, 1e9, false});
  EXPECT_EQ(engine.target_delay, 98.0);
  EXPECT_EQ(engine.target_feedback, 0.0);
  EXPECT_EQ(engine.target_mix, 1.0);
  EXPECT_EQ(engine.damping_coefficient, 1.0 - std::exp(-2.0 * std::numbers::pi * 200.0 / 48000.0));
  set_echo_stereo_offset(engine, 500.0);
  // An offset of 500 ms is held to 100 ms, which is 4800 frames at 48 kHz. Before the first frame
  // the current offset takes the target at once, with no glide.
  EXPECT_EQ(engine.target_offset, 4800.0);
  EXPECT_EQ(engine.current_offset, 4800.0);
  // Once running, reads stay inside the line even with the offset.
  for (int i = 0; i < 300; ++i) {
    const auto [l, r] = process_echo_frame(engine, 1.0f, 1.0f);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
  }
  // NaN must not reach the audio. Feedback and mix fall back to 0.35 and 0.25, and the delay ends
  // once more at the 98 frames that this short line allows.
  apply_echo_settings(engine, {NAN, NAN, NAN, NAN, NAN, false});
  EXPECT_EQ(engine.target_delay, 98.0);
  EXPECT_EQ(engine.target_feedback, 0.35);
  EXPECT_EQ(engine.target_mix, 0.25);
}

TEST(EchoEngine, NoSlewTakesANewDelayOnTheNextFrame) {
  EchoEngine engine = new_echo_engine(48000, 48000.0, {10.0, 0.0, 1.0, 4500.0, 0.0, false});
  process_echo_frame(engine, 0.0f, 0.0f);
  apply_echo_settings(engine, {500.0, 0.0, 1.0, 4500.0, 0.0, false});
  // With a slew of 0 the delay goes from 480 to 24000 frames within this single frame, where an 80
  // ms slew would move it by half a frame.
  process_echo_frame(engine, 0.0f, 0.0f);
  EXPECT_EQ(engine.current_delay, 24000.0);
}

// Expected arrivals in frames at 48 kHz. The base delay of 10 ms is 480 frames; an offset of 2 ms
// adds 96 to the right channel, giving 576, and a negative offset adds its size to the left
// instead.
struct OffsetCase {
  std::string name;
  double offset_ms;
  long left;
  long right;
};
class EchoOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(EchoOffset, DelaysOneChannelMore) {
  EffectRuntime runtime = echo_runtime(
      fmt::format(R"({{"delay_ms":10,"stereo_offset_ms":{},{}}})", GetParam().offset_ms, kDry), 48000.0f);
  // 5400 frames reach past the latest arrival in the table, 480 + 4800 = 5280.
  const std::vector<StereoFrame> out = impulse_response(runtime, 5400);
  EXPECT_EQ(first_nonzero(out, false), GetParam().left);
  EXPECT_EQ(first_nonzero(out, true), GetParam().right);
}

INSTANTIATE_TEST_SUITE_P(Offsets, EchoOffset,
                         ::testing::Values(OffsetCase{"None", 0.0, 480, 480}, OffsetCase{"Positive", 2.0, 480, 576},
                                           OffsetCase{"Negative", -2.0, 576, 480},
                                           OffsetCase{"Full100ms", 100.0, 480, 5280}),
                         [](const auto& info) { return info.param.name; });

TEST(EchoInDocument, PingPongSendsTheSecondEchoToTheOtherSide) {
  EffectRuntime runtime = echo_runtime(
      R"({"delay_ms":10,"feedback":0.5,"mix":1,"ping_pong":1,"damping_hz":20000,"width":1})", 48000.0f);
  // Only the left channel is fed, so each repeat shows which side it was sent to: left at 480,
  // right at 960 and left again at 1440.
  const std::vector<StereoFrame> out = impulse_response(runtime, 1500, 1.0f, 0.0f);
  EXPECT_EQ(first_nonzero(out, false), 480);
  EXPECT_EQ(first_nonzero(out, true), 960);
  for (std::size_t i = 481; i < 1440; ++i) ASSERT_EQ(out[i].left, 0.0f) << i;
  // Only the presence of the third echo is checked, because its level depends on the feedback and
  // on two passes through the damping.
  EXPECT_GT(std::abs(out[1440].left), 0.0f);
}

TEST(EchoInDocument, RepeatsMatchScipysDampedImpulse) {
  constexpr double kDamping = 3000.0;
  constexpr double kFeedback = 0.6;
  EffectRuntime runtime = echo_runtime(
      fmt::format(R"({{"delay_ms":250,"mix":1,"low_cut_hz":0,"high_cut_hz":0,"width":1,"feedback":{},)"
                  R"("damping_hz":{}}})",
                  kFeedback, kDamping),
      48000.0f);
  const std::vector<StereoFrame> out = impulse_response(runtime, 24000 + 2000);
  EXPECT_EQ(first_nonzero(out, false), 12000);
  EXPECT_NEAR(out[12000].left, 1.0, 1e-6);
  // The first repeat is a single sample, as it has not yet met the damping. The second, from frame
  // 24000 on, is the first to be smeared into a decaying tail.
  for (std::size_t i = 12001; i < 24000; ++i) ASSERT_EQ(out[i].left, 0.0f) << i;

  const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * kDamping / 48000.0);
  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_ECHO_REFERENCE_SCRIPT));
  // Seventeen significant digits carry a double through text without loss, so both sides compute
  // with the same coefficient, here about 0.3248.
  const test::ProgramRun run = test::run_program(command, fmt::format("{:.17g} {:.17g} 2000", c, kFeedback));
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> expected = test::parse_numbers(run.output);
  // The size must be right before the loop, which runs over the script's numbers and reads the
  // response at 24000 + k, up to its last frame.
  ASSERT_EQ(expected.size(), 2000u);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_NEAR(out[24000 + k].left, expected[k], 1e-6) << k;
    ASSERT_NEAR(out[24000 + k].right, expected[k], 1e-6) << k;
  }
}

TEST(EchoEngine, AfterResetTheFirstFrameUsesTheTargetDelay) {
  EchoEngine engine = new_echo_engine(48000, 48000.0, {10.0, 0.5, 1.0, 4500.0, 80.0, false});
  // Fills the line with nonzero audio, so that anything the reset leaves behind shows up in the
  // silence check below.
  for (int i = 0; i < 100; ++i) process_echo_frame(engine, 0.5f, -0.5f);
  apply_echo_settings(engine, {100.0, 0.5, 1.0, 4500.0, 80.0, false});
  // Starts the glide from 480 towards 4800 frames. The reset then has to drop it and put the delay
  // on its target.
  process_echo_frame(engine, 0.0f, 0.0f);
  reset_echo(engine);
  EXPECT_EQ(engine.current_delay, 4800.0);
  std::vector<float> left(4900, 0.0f);
  std::vector<float> right(4900, 0.0f);
  left[0] = 1.0f;
  process_echo(engine, left, right);
  // Exact zeros up to the echo show both that the old audio is gone and that the delay did not
  // begin at its shorter, half-glided value.
  for (std::size_t i = 0; i < 4800; ++i) ASSERT_EQ(left[i], 0.0f) << i;
  EXPECT_NEAR(left[4800], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace velloran::fx
