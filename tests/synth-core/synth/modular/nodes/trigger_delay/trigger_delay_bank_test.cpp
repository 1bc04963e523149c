/*
 * Drives the trigger delay code at three levels: the conversion from milliseconds to whole
 * samples, the bank of channel timers, and the musical clock phase with its small cache. Fixed
 * tables pin the rounding, limits and non-finite fallbacks. Random cases are written out as text
 * requests, answered by a Python script, and compared by index with the C++ results. The bank
 * tests share a fixture that holds controls, inputs and outputs between steps, so a test changes
 * one field and steps again; timer state lives in the bank, which makes the order and number of
 * steps part of each test.
 */
#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_bank.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"

namespace velloran::synth {
namespace {

// One row of the conversion table: the sum of ms and offset, at the given rate, must give exactly
// this many samples.
struct DelayCase {
  const char* name;
  float rate;
  float ms;
  float offset;
  std::uint64_t samples;
};

class DelaySamplesTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelaySamplesTest, ConvertsExactly) {
  const DelayCase& c = GetParam();
  EXPECT_EQ(delay_samples(new_delay_clock(c.rate), c.ms, c.offset), c.samples);
}

// A fraction of a sample counts as a whole one: 0.01 ms at 48 kHz is 0.48 samples and gives 1, and
// even a subnormal delay gives 1. The sum is limited to 0..60000 ms, so 50000 + 20000 gives 60000
// * 48 samples. Rates are held between 8000 and 1536000 Hz, so at 100 Hz a delay of 1 ms is
// counted at 8000 Hz and gives 8. A NaN rate falls back to 48 kHz and a NaN offset to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DelaySamplesTest,
    ::testing::Values(DelayCase{"OneMsAt48k", 48000.0f, 1.0f, 0.0f, 48},
                      DelayCase{"HundredthMsRoundsUp", 48000.0f, 0.01f, 0.0f, 1},
                      DelayCase{"ZeroMsIsZero", 48000.0f, 0.0f, 0.0f, 0},
                      DelayCase{"TenMsAt44k1IsExact", 44100.0f, 10.0f, 0.0f, 441},
                      DelayCase{"SumIsHeldAtSixtySeconds", 48000.0f, 50000.0f, 20000.0f, 60000u * 48},
                      DelayCase{"NegativeSumIsZero", 48000.0f, 10.0f, -20.0f, 0},
                      DelayCase{"OffsetSubtracts", 48000.0f, 10.0f, -5.0f, 240},
                      DelayCase{"NonFiniteOffsetIsZero", 48000.0f, 2.0f, NAN, 96},
                      DelayCase{"NonFiniteRateIs48k", NAN, 1.0f, 0.0f, 48},
                      DelayCase{"LowRateIsRaised", 100.0f, 1.0f, 0.0f, 8},
                      DelayCase{"HighRateIsLowered", 1e9f, 60000.0f, 0.0f, 60000u * 1536},
                      DelayCase{"SubnormalDelayIsOneSample", 48000.0f, 1e-45f, 0.0f, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DelaySamples, AgreesWithExactFractions) {
  // The fixed seed draws the same cases on each run with a given standard library, so a failure
  // can be repeated.
  std::mt19937 random(25);
  std::uniform_real_distribution<float> ms(0.0f, 60000.0f);
  std::uniform_real_distribution<float> offset(-60000.0f, 60000.0f);
  std::uniform_real_distribution<float> small(0.0f, 2.0f);
  const std::vector<float> rates = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 1536000.0f,
                                    44100.5f, 12345.678f};
  std::vector<std::string> requests;
  std::vector<std::tuple<float, float, float>> cases;
  for (int i = 0; i < 600; ++i) {
    const float rate = rates[static_cast<std::size_t>(i) % rates.size()];
    // Small delays probe the rounding near whole samples; large ones the cap.
    const float a = i % 3 == 0 ? small(random) : ms(random);
    // One case in four has no offset. Small delays get an offset from -1 to 1 ms, so their sum can
    // fall on either side of zero; large ones can go below zero or beyond the cap of 60000 ms.
    const float b = i % 4 == 0 ? 0.0f : (i % 3 == 0 ? small(random) - 1.0f : offset(random));
    cases.emplace_back(a, b, rate);
    // Hexadecimal floats carry each bit of the value, and float to double is exact, so the script
    // computes from the same numbers. A shortened decimal could move a case across a whole sample.
    requests.push_back("delay " + fmt::format("{:a} {:a} {:a}", static_cast<double>(a), static_cast<double>(b),
                                             static_cast<double>(rate)));
  }
  // The requests go out as one batch, and answer i belongs to case i. The size check must come
  // before the loop, which indexes both lists.
  const auto lines = test::run_python_reference(VELLORAN_TIMING_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [a, b, rate] = cases[i];
    EXPECT_EQ(delay_samples(new_delay_clock(rate), a, b), std::stoull(lines[i]))
        << fmt::format("{} ms + {} ms at {} Hz", a, b, rate);
  }
}

// A bank of up to 32 channels driven sample by sample.
struct BankFixture {
  TriggerDelayBank bank;
  std::array<TriggerChannelControls, kTriggerChannels> controls{};
  TriggerBankInputs inputs;
  TriggerBankOutputs outputs;
  // The count handed to each step, kept apart from the bank's own count so that a test can lower
  // it.
  std::size_t channels;
  // 0 leaves unwired channels alone, 1 drives them from the first channel, and 2 lets each
  // channel's event trigger the next.
  std::uint8_t coupling = 0;

  explicit BankFixture(std::size_t count, float rate = 1000.0f)
      : bank(new_trigger_delay_bank(static_cast<std::uint8_t>(count), rate)), channels(count) {
    // Only the first channel is wired, so the others can fire only through the coupling.
    inputs.trigger_wired[0] = true;
  }
  // Advances the bank by exactly one sample. Controls, coupling and the other inputs keep whatever
  // the test last wrote; a trigger held at 1 over several calls is one rising edge, not several.
  void step(float trigger0) {
    inputs.trigger[0] = trigger0;
    step_trigger_delay_bank(bank, outputs, controls, channels, coupling, inputs);
  }
};

// At 8000 Hz (the lowest rate) 1 ms is 8 samples; width_ms 12.5 is 100.
constexpr float kRate = 8000.0f;

TEST(TriggerDelayBank, FiresAfterTheDelayWithAPulseOfTheWidth) {
  BankFixture f(1, kRate);
  f.controls[0].delay_ms = 1.0f;  // 8 samples
  f.controls[0].width_ms = 0.5f;  // 4 samples
  f.controls[0].level = 0.75f;
  std::vector<float> gates;
  std::vector<bool> events;
  for (int i = 0; i < 16; ++i) {
    f.step(i == 0 ? 1.0f : 0.0f);
    gates.push_back(f.outputs.gate[0]);
    events.push_back(f.outputs.event[0]);
    // Busy covers the wait and the pulse: 8 samples of delay plus 4 of width are samples 0 to 11.
    EXPECT_EQ(f.outputs.busy[0], i <= 11) << i;
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(gates[static_cast<std::size_t>(i)], (i >= 8 && i < 12) ? 0.75f : 0.0f) << i;
    EXPECT_EQ(events[static_cast<std::size_t>(i)], i == 8) << i;
  }
}

TEST(TriggerDelayBank, ZeroDelayFiresInTheTriggerSample) {
  BankFixture f(1, kRate);
  f.controls[0].delay_ms = 0.0f;
  f.step(1.0f);
  EXPECT_TRUE(f.outputs.event[0]);
  // The level is not set here, so this also fixes its default at 1.
  EXPECT_EQ(f.outputs.gate[0], 1.0f);
}

TEST(TriggerDelayBank, ZeroWidthGivesAnEventWithoutGate) {
  BankFixture f(1, kRate);
  f.controls[0].width_ms = 0.0f;
  f.step(1.0f);
  EXPECT_TRUE(f.outputs.event[0]);
  EXPECT_TRUE(f.outputs.any_event);
  EXPECT_EQ(f.outputs.gate[0], 0.0f);
  EXPECT_FALSE(f.outputs.active[0]);
  f.step(0.0f);
  EXPECT_FALSE(f.outputs.event[0]);
  EXPECT_FALSE(f.outputs.busy[0]);
}

struct PolicyCase {
  const char* name;
  std::uint8_t policy;
  // The sample index of the last gated sample.
  int last_gated;
};

// Runs one busy policy against a trigger that arrives while a pulse is still sounding.
class BusyPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(BusyPolicyTest, SecondTriggerFortySamplesIntoThePulse) {
  BankFixture f(1, kRate);
  f.controls[0].delay_ms = 0.0f;
  f.controls[0].width_ms = 12.5f;  // 100 samples
  f.controls[0].busy_policy = GetParam().policy;
  // Stays at -1 if no sample is gated, which matches no row of the table.
  int last = -1;
  for (int i = 0; i < 400; ++i) {
    f.step((i == 0 || i == 40) ? 1.0f : 0.0f);
    if (f.outputs.gate[0] != 0.0f) last = i;
  }
  EXPECT_EQ(last, GetParam().last_gated);
}

// The pulse is 100 samples wide. Ignoring the second trigger leaves samples 0 to 99 gated;
// restarting or extending at sample 40 ends at 40 + 100 - 1 = 139.
INSTANTIATE_TEST_SUITE_P(Table, BusyPolicyTest,
                         ::testing::Values(PolicyCase{"IgnoreEndsAsPlanned", 0, 99},
                                           PolicyCase{"RestartStartsANewPulse", 1, 139},
                                           PolicyCase{"ExtendEndsAWidthAfterTheSecond", 2, 139}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TriggerDelayBank, RestartDuringTheWaitStartsANewDelay) {
  BankFixture f(1, kRate);
  f.controls[0].delay_ms = 1.0f;  // 8 samples
  f.controls[0].busy_policy = 1;
  int fired = -1;
  for (int i = 0; i < 30; ++i) {
    f.step((i == 0 || i == 5) ? 1.0f : 0.0f);
    if (f.outputs.event[0]) {
      EXPECT_EQ(fired, -1) << "one event";
      fired = i;
    }
  }
  // The second trigger at sample 5 starts the 8-sample wait again, giving 5 + 8 = 13. The first
  // trigger alone would have fired at 8.
  EXPECT_EQ(fired, 13);
}

TEST(TriggerDelayBank, SeriesWithZeroDelaysFiresEveryChannelInOneSample) {
  BankFixture f(32, kRate);
  f.coupling = 2;
  for (auto& c : f.controls) c.delay_ms = 0.0f;
  f.step(1.0f);
  // The chain must run through all 32 channels within one step, so each channel has to see the
  // event its predecessor raised in the same sample. A delay of one sample per link would fail
  // from the second channel on.
  for (std::size_t c = 0; c < 32; ++c) EXPECT_TRUE(f.outputs.event[c]) << c;
}

TEST(TriggerDelayBank, SeriesChainsDelays) {
  BankFixture f(3, kRate);
  f.coupling = 2;
  for (auto& c : f.controls) {
    c.delay_ms = 0.25f;  // 2 samples
    c.width_ms = 0.0f;
  }
  std::array<int, 3> fired{-1, -1, -1};
  for (int i = 0; i < 20; ++i) {
    f.step(i == 0 ? 1.0f : 0.0f);
    for (std::size_t c = 0; c < 3; ++c) {
      if (f.outputs.event[c]) fired[c] = i;
    }
  }
  // Each link adds its own 2 samples to the time of the one before, hence 2, 4 and 6.
  EXPECT_EQ(fired, (std::array<int, 3>{2, 4, 6}));
}

TEST(TriggerDelayBank, ParallelDrivesUnwiredChannelsFromChannelOne) {
  for (std::uint8_t coupling : {0, 1}) {
    // A new bank for each coupling keeps the first round's trigger level and timers out of the
    // second.
    BankFixture f(2, kRate);
    f.coupling = coupling;
    f.step(1.0f);
    EXPECT_TRUE(f.outputs.event[0]);
    EXPECT_EQ(f.outputs.event[1], coupling == 1) << int(coupling);
  }
}

TEST(TriggerDelayBank, HysteresisSetsBothEdges) {
  BankFixture f(1, kRate);
  f.controls[0].threshold = 0.5f;
  f.controls[0].hysteresis = 0.2f;
  // Without a pulse the channel is not busy at the next edge, so the busy policy cannot hide an
  // event.
  f.controls[0].width_ms = 0.0f;
  // The hysteresis is split around the threshold: the input fires at 0.5 + 0.1 and rearms below
  // 0.5 - 0.1. So 0.55 is too low, 0.6 fires, 0.45 and 0.41 do not rearm, which leaves 0.7 without
  // an event, and 0.39 rearms for the last 0.6.
  const std::vector<std::pair<float, bool>> seq = {{0.55f, false}, {0.6f, true},  {0.45f, false},
                                                   {0.41f, false}, {0.7f, false}, {0.39f, false},
                                                   {0.6f, true}};
  for (auto [v, event] : seq) {
    f.step(v);
    EXPECT_EQ(f.outputs.event[0], event) << v;
  }
}

TEST(TriggerDelayBank, DisabledPulseStandsStillButStaysBusy) {
  BankFixture f(1, kRate);
  f.controls[0].width_ms = 0.5f;  // 4 samples
  f.step(1.0f);
  f.inputs.enable = false;
  for (int i = 0; i < 10; ++i) {
    f.step(0.0f);
    EXPECT_EQ(f.outputs.gate[0], 0.0f);
    EXPECT_TRUE(f.outputs.busy[0]);
    EXPECT_TRUE(f.outputs.any_busy);
  }
  f.inputs.enable = true;
  int gated = 0;
  for (int i = 0; i < 10; ++i) {
    f.step(0.0f);
    gated += f.outputs.gate[0] != 0.0f;
  }
  // One of the 4 pulse samples was played before the bank was disabled. The 10 disabled samples
  // used up none of the rest, so 3 remain.
  EXPECT_EQ(gated, 3);
}

TEST(TriggerDelayBank, ResetEdgeClearsEveryTimer) {
  BankFixture f(2, kRate);
  f.coupling = 1;
  f.inputs.reset_wired = true;
  f.controls[0].delay_ms = 1.0f;
  f.controls[1].delay_ms = 1.0f;
  f.step(1.0f);
  f.inputs.reset = 1.0f;
  // The trigger drops to 0 in the reset sample, so the next step with 1 is a rising edge again.
  f.step(0.0f);
  EXPECT_FALSE(f.outputs.any_busy);
  // A held reset has no further edge: the bank runs again.
  f.step(1.0f);
  EXPECT_TRUE(f.outputs.busy[0]);
}

TEST(TriggerDelayBank, ChannelsBeyondTheNodeUseDefaults) {
  BankFixture f(2, kRate);
  // The bank still has two channels, but only the first one's controls count. Had the 100 ms below
  // been used, the second channel would have waited 800 samples instead of firing at once.
  f.channels = 1;
  f.coupling = 1;
  f.controls[1].delay_ms = 100.0f;
  f.step(1.0f);
  EXPECT_TRUE(f.outputs.event[1]) << "default delay 0";
}

TEST(TriggerDelayBank, ChannelCountIsLimited) {
  EXPECT_EQ(new_trigger_delay_bank(0, 48000.0f).channel_count, 1u);
  EXPECT_EQ(new_trigger_delay_bank(40, 48000.0f).channel_count, 32u);
}

struct PhaseCase {
  const char* name;
  std::uint64_t frame;
  double beats;
  float cycles;
  float offset;
  double phase;
};

class MusicalPhaseTest : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(MusicalPhaseTest, Values) {
  const PhaseCase& c = GetParam();
  InstrumentTransport t;
  t.frame = c.frame;
  t.beat_position = c.beats;
  t.tempo_bpm = 120.0;
  t.sample_rate = 48000.0;
  MusicalPhaseCache cache;
  EXPECT_EQ(musical_clock_phase(cache, t, c.cycles, c.offset), c.phase);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MusicalPhaseTest,
    ::testing::Values(PhaseCase{"FourCyclesAtBeatTwoAndAQuarter", 0, 2.25, 4.0f, 0.0f, 0.0},
                      // 6000 frames at 120 BPM are a quarter beat.
                      PhaseCase{"FrameTermAdds", 6000, 2.25, 1.0f, 0.0f, 0.5},
                      PhaseCase{"OffsetAdds", 0, 0.0, 1.0f, 0.25f, 0.25},
                      PhaseCase{"OffsetOneWrapsToZero", 0, 0.0, 1.0f, 1.0f, 0.0},
                      PhaseCase{"NonFiniteCyclesIsOne", 0, 0.5, NAN, 0.0f, 0.5},
                      PhaseCase{"CyclesAreClamped", 0, 0.5, 1000.0f, 0.0f, 0.0},
                      PhaseCase{"NegativeBeatsWrap", 0, -0.25, 1.0f, 0.0f, 0.75}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MusicalPhase, CacheIsReusedOnlyForTheSameBeatsAndCycles) {
  InstrumentTransport t;
  t.beat_position = 0.25;
  MusicalPhaseCache cache;
  EXPECT_EQ(musical_clock_phase(cache, t, 1.0f, 0.0f), 0.25);
  // A planted fraction shows whether the cache was read.
  cache.last_fraction = 0.125;
  EXPECT_EQ(musical_clock_phase(cache, t, 1.0f, 0.0f), 0.125);
  // New cycles must discard the planted fraction: 0.25 * 2 = 0.5. Below, new beats with the same
  // cycles must do so too: 0.375 * 2 = 0.75.
  EXPECT_EQ(musical_clock_phase(cache, t, 2.0f, 0.0f), 0.5);
  t.beat_position = 0.375;
  EXPECT_EQ(musical_clock_phase(cache, t, 2.0f, 0.0f), 0.75);
}

TEST(MusicalPhase, AgreesWithMpmath) {
  std::mt19937_64 random(2025);
  std::uniform_real_distribution<double> beats(-1000.0, 1e7);
  std::uniform_real_distribution<float> cycles(1.0f / 64.0f, 64.0f);
  std::uniform_real_distribution<float> offset(0.0f, 1.0f);
  std::uniform_int_distribution<std::uint64_t> frame(0, 1ull << 40);
  std::vector<std::string> requests;
  std::vector<std::pair<InstrumentTransport, std::pair<float, float>>> cases;
  for (int i = 0; i < 300; ++i) {
    InstrumentTransport t;
    t.frame = frame(random);
    t.beat_position = beats(random);
    // Seven tempi from 60 to 201 BPM in steps of 23.5, alternating between two sample rates.
    t.tempo_bpm = 60.0 + static_cast<double>(i % 7) * 23.5;
    t.sample_rate = i % 2 == 0 ? 48000.0 : 44100.0;
    const float k = cycles(random);
    const float o = offset(random);
    cases.push_back({t, {k, o}});
    requests.push_back(fmt::format("phase {} {:a} {:a} {:a} {:a} {:a}", static_cast<std::uint64_t>(t.frame),
                                   t.beat_position, t.tempo_bpm, t.sample_rate, static_cast<double>(k),
                                   static_cast<double>(o)));
  }
  const auto lines = test::run_python_reference(VELLORAN_TIMING_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new cache for each case, so no fraction is carried over from the case before.
    MusicalPhaseCache cache;
    const double got = musical_clock_phase(cache, cases[i].first, cases[i].second.first, cases[i].second.second);
    const double want = test::parse_hex_double(lines[i]);
    ASSERT_GE(got, 0.0);
    // The range is half open. A result of exactly 1.0 would pass the circular distance below, yet
    // it is not a valid phase.
    ASSERT_LT(got, 1.0);
    // Distance on the circle: two binary64 sums of values below 2 each.
    const double d = std::fabs(got - want);
    // Taking the shorter way round matters near the wrap: 0.9999 against 0.0001 differs by 0.9998
    // directly but by only 0.0002 on the circle.
    EXPECT_LE(std::min(d, 1.0 - d), 0x1p-51) << i;
  }
}

}  // namespace
}  // namespace velloran::synth
