/*
 * Checks an oversampler that reduces one, two or four input samples to one output through a
 * half-band filter and an FIR filter. The single-sample call is compared with a double-precision
 * convolution within a tolerance, and with plain float sums bit for bit at every kernel level the
 * processor supports. The batch call, with and without kept lanes, is then held against twin
 * engines driven by the single call, so those tests rest on the earlier ones. Kept lanes live
 * between an open and a close call, and engine states are compared after the close. The remaining
 * tests cover copies, resets, unusual filter lengths, calls that must stop the program, and
 * allocation.
 */
#include "fx-core/oversample/oversampler.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

// A plain reference of the cascade: the 47-tap half-band as a full
// convolution kept at every second sample, then the FIR the same way.
std::vector<double> filter_and_halve(const std::vector<double>& x, const std::vector<double>& h) {
  std::vector<double> out;
  // Starting at 1 keeps the second sample of every pair, so the first output is h[0] x[1] + h[1]
  // x[0]. The bound t <= n treats everything before the start of the signal as zero.
  for (std::size_t n = 1; n < x.size(); n += 2) {
    double sum = 0;
    for (std::size_t t = 0; t < h.size() && t <= n; ++t) sum += h[t] * x[n - t];
    out.push_back(sum);
  }
  return out;
}

std::vector<double> full_halfband() {
  // The design returns just the 24 side taps, which belong at the even positions 0 to 46. The
  // centre, 23, is odd and holds 0.5, and the other odd taps stay zero.
  const auto side = design_halfband_fir();
  std::vector<double> h(47, 0.0);
  for (std::size_t k = 0; k < 24; ++k) h[2 * k] = side[k];
  h[23] = 0.5;
  return h;
}

std::vector<double> fir_taps() {
  const std::vector<float> taps = design_kaiser_fir79();
  // The float taps are widened to double, so the reference uses exactly the engine's coefficients
  // and differs from it in the precision of the sums alone.
  return {taps.begin(), taps.end()};
}

std::vector<double> test_signal(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Rounding to float here gives the reference and the engine the same input values. The extra
    // 1.0 at index 3 adds a sharp impulse to the smooth sine, so a tap in the wrong place shows
    // up.
    x[i] = static_cast<float>(std::sin(0.37 * i) * 0.6 + (i == 3 ? 1.0 : 0.0));
  }
  return x;
}

// A factor code as the engine takes it: 0, 1 and 2 stand for one, two and four input samples per
// output, and the higher code tried here behaves like 2.
struct CascadeCase {
  std::string name;
  std::uint8_t code;
};

class OversamplerCascade : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(OversamplerCascade, MatchesThePlainConvolution) {
  const std::uint8_t code = GetParam().code;
  const std::size_t factor = oversampler_input_count(code);
  const std::size_t outputs = 150;
  const std::vector<double> x = test_signal(outputs * factor);
  std::vector<double> want;
  if (factor == 1) {
    want = x;
  } else if (factor == 2) {
    want = filter_and_halve(x, fir_taps());
  } else {
    // The half-band filter runs first: for 150 outputs it turns 600 samples into 300, and the FIR
    // turns those into 150. The other order would give different values.
    want = filter_and_halve(filter_and_halve(x, full_halfband()), fir_taps());
  }
  Oversampler engine = new_oversampler(code, 79, 0);
  ASSERT_EQ(want.size(), outputs);
  for (std::size_t i = 0; i < outputs; ++i) {
    // The block always has room for four samples, and at lower factors the unused places stay
    // zero.
    std::array<float, 4> block{};
    for (std::size_t k = 0; k < factor; ++k) block[k] = static_cast<float>(x[i * factor + k]);
    const float got = run_oversampler_sample(engine, block);
    // The engine adds in float and the reference in double, so the results agree closely but not
    // to the bit.
    EXPECT_NEAR(got, want[i], 1e-6) << i;
  }
}

TEST_P(OversamplerCascade, PassesDcAtUnityGain) {
  Oversampler engine = new_oversampler(GetParam().code, 79, 0);
  const std::array<float, 4> ones = {1, 1, 1, 1};
  float y = 0;
  // 200 outputs push at least 400 samples through the 79-tap FIR in the filtered modes, so the
  // zeros it started with have left the history well before the last output is checked.
  for (int i = 0; i < 200; ++i) y = run_oversampler_sample(engine, ones);
  EXPECT_NEAR(y, 1.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Codes, OversamplerCascade,
                         ::testing::Values(CascadeCase{"NoOversampling", 0},
                                           CascadeCase{"TwoTimes", 1},
                                           CascadeCase{"FourTimes", 2},
                                           CascadeCase{"HigherCodesAreFourTimes", 5}),
                         [](const auto& info) { return info.param.name; });

// The filters as plain float sums over a newest-first history, each added
// in tap order from zero: what every kernel level must reproduce bit for bit.
struct PlainCascade {
  // The test fills these in from the engine's own design function, so a difference in the bits
  // must come from the summing and not from the coefficients.
  std::vector<float> taps;
  std::array<float, kHalfbandSideTaps> halfband = design_halfband_fir();
  // The histories are never trimmed. An index past the end reads as zero, which matches an engine
  // that starts with a cleared ring.
  std::deque<float> twice;  // the 2x-rate history, newest first
  std::deque<float> fours;  // the 4x-rate history, newest first

  // The second sample is pushed last and so meets tap 0, while the first meets tap 1. Swapping the
  // two pushes would shift the filter by one sample at the doubled rate.
  float fir(float first, float second) {
    twice.push_front(first);
    twice.push_front(second);
    float sum = 0.0f;
    for (std::size_t j = 0; j < taps.size(); ++j) sum += taps[j] * (j < twice.size() ? twice[j] : 0.0f);
    return sum;
  }
  float halve() {
    auto at = [&](std::size_t back) { return back < fours.size() ? fours[back] : 0.0f; };
    float sum = 0.0f;
    for (std::size_t k = 0; k < kHalfbandSideTaps; ++k) sum += halfband[k] * at(2 * k);
    // The centre tap joins after the side sum is complete. Adding it earlier could round
    // differently and break the bit-for-bit match.
    return 0.5f * at(23) + sum;
  }
  float run(std::uint8_t code, const std::array<float, 4>& x) {
    if (code == 0) return x[0];
    if (code == 1) return fir(x[0], x[1]);
    fours.push_front(x[0]);
    fours.push_front(x[1]);
    // The first half-band output must be taken before the next two samples arrive, because both
    // calls read the same history from its newest end.
    const float a = halve();
    fours.push_front(x[2]);
    fours.push_front(x[3]);
    return fir(a, halve());
  }
};

// Values over many binades, so that any change in the order of the
// additions shows in the bits.
float spread_value(std::uint32_t& seed) {
  // The unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
  // platform.
  seed = seed * 1664525u + 1013904223u;
  // The upper 24 bits fit a float exactly, which gives a value from -0.5 up to but not including
  // 0.5.
  const float unit = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  // The exponent runs from -8 to 8. A unit of 0.25 becomes 64 at one end and about 0.00098 at the
  // other, so small terms lose bits that depend on when they are added.
  return std::ldexp(unit, static_cast<int>(seed % 17) - 8);
}

// A factor code with an FIR length, chosen for how the length divides into vector lanes.
struct KernelCase {
  std::string name;
  std::uint8_t code;
  std::size_t taps;
};

class OversamplerKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(OversamplerKernels, EveryLevelGivesThePlainSumsBits) {
  const KernelCase& c = GetParam();
  std::size_t levels_run = 0;
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("kernel level %s: not on this processor, not run\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    // The cap has to be in place before the engine is built, since the engine records its kernel
    // level on creation. The assertion below confirms that the wanted level was taken and not a
    // lower one.
    const dsp::ScopedKernelLevel cap(level);
    Oversampler engine = new_oversampler(c.code, c.taps, 0);
    ASSERT_EQ(engine.kernel, level);
    // The reference starts afresh for each level along with the engine, and the seed restarts too,
    // so every level sees the same input.
    PlainCascade plain;
    plain.taps = design_windowed_sinc_taps(c.taps, 39.0f, kaiser7_normaliser());
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(c.taps);
    // Long enough for the ring to wrap several times at every length.
    for (std::size_t i = 0; i < 3 * c.taps + 40; ++i) {
      std::array<float, 4> x{};
      for (float& v : x) v = spread_value(seed);
      const float want = plain.run(c.code, x);
      const float got = run_oversampler_sample(engine, x);
      // Comparing the bits tells -0 from +0, which a float comparison would treat as equal.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
          << dsp::kernel_level_name(level) << " output " << i << ": " << got << " against " << want;
    }
    ++levels_run;
  }
  // Without this the test would pass without checking anything if every level were skipped.
  EXPECT_GE(levels_run, 1u);
}

// The widest lanes hold 16 floats, so 15 taps leave even one lane part empty, 17 spill a single
// tap into the next and 32 fill two exactly. One to three taps exercise the leftover path alone.
INSTANTIATE_TEST_SUITE_P(Lengths, OversamplerKernels,
                         ::testing::Values(KernelCase{"TwoTimesStandard", 1, 79},
                                           KernelCase{"FourTimesStandard", 2, 79},
                                           KernelCase{"OneTap", 1, 1},
                                           KernelCase{"TwoTaps", 1, 2},
                                           KernelCase{"ThreeTaps", 2, 3},
                                           KernelCase{"FewerTapsThanTheWidestLanes", 1, 15},
                                           KernelCase{"OneOverTheWidestLanes", 2, 17},
                                           KernelCase{"ExactlyTwoWidestChunks", 1, 32},
                                           KernelCase{"Long", 2, 200}),
                         [](const auto& info) { return info.param.name; });

// Engines of one design at different ring positions: the batch must give
// each the plain call's output and leave it in the plain call's state.
struct BatchCase {
  std::string name;
  std::uint8_t code;
  std::size_t taps;
  // GoogleTest finds this overload by argument-dependent lookup and prints the name, where it
  // would otherwise dump the bytes of the struct.
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class OversamplerBatch : public ::testing::TestWithParam<BatchCase> {};

// Compares ring contents and positions bit by bit but not the code or the coefficients, so it is
// meaningful for engines of one design. Two engines with equal histories stored at different ring
// positions count as different.
bool same_state(const Oversampler& a, const Oversampler& b) {
  auto same_floats = [](std::span<const float> x, std::span<const float> y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::bit_cast<std::uint32_t>(x[i]) != std::bit_cast<std::uint32_t>(y[i])) return false;
    }
    return true;
  };
  return a.fir.position == b.fir.position && a.halfband.position == b.halfband.position &&
         same_floats(a.fir.ring, b.fir.ring) && same_floats(a.halfband.ring, b.halfband.ring);
}

TEST_P(OversamplerBatch, GivesEachEngineThePlainCallsBitsAndState) {
  const BatchCase& c = GetParam();
  const std::size_t factor = oversampler_input_count(c.code);
  std::size_t levels_run = 0;
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("kernel level %s: not on this processor, not run\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    const dsp::ScopedKernelLevel cap(level);
    // Counts from 1 to 17 cover single engines, partly filled groups, a full group of 16 and one
    // engine left over after it.
    for (std::size_t count = 1; count <= 17; ++count) {
      std::vector<Oversampler> batched;
      std::vector<Oversampler> plain;
      std::uint32_t seed = 777u + static_cast<std::uint32_t>(count * 31 + c.taps);
      for (std::size_t e = 0; e < count; ++e) {
        batched.push_back(new_oversampler(c.code, c.taps, 0));
        // A different number of earlier outputs per engine puts every
        // lane's rings at another position.
        for (std::size_t i = 0; i < 3 * e + (e % 5); ++i) {
          std::array<float, 4> x{};
          for (float& v : x) v = spread_value(seed);
          run_oversampler_sample(batched.back(), x);
        }
        // The twin receives the history of the warmed-up engine, so both start the comparison from
        // the same place. Engine 4 has run 16 outputs by then and engine 5 has run 15.
        plain.push_back(new_oversampler(c.code, c.taps, 0));
        ASSERT_TRUE(copy_oversampler_state(plain.back(), batched.back()));
      }
      // The pointers are gathered once the vector is complete, because a later push_back could
      // move the engines and leave them dangling.
      std::vector<Oversampler*> engines;
      for (Oversampler& e : batched) engines.push_back(&e);
      for (std::size_t frame = 0; frame < 2 * c.taps + 30; ++frame) {
        std::vector<std::array<float, 4>> blocks(count);
        std::vector<std::span<const float>> inputs;
        for (auto& block : blocks) {
          for (float& v : block) v = spread_value(seed);
          // The span is cut to the samples this factor consumes, although four values are drawn
          // whatever the code.
          inputs.emplace_back(block.data(), factor);
        }
        std::vector<float> got(count);
        run_oversamplers(engines, inputs, got);
        for (std::size_t e = 0; e < count; ++e) {
          const float want = run_oversampler_sample(plain[e], inputs[e]);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[e]), std::bit_cast<std::uint32_t>(want))
              << dsp::kernel_level_name(level) << ", " << count << " engines, engine " << e << ", frame " << frame
              << ": " << got[e] << " against " << want;
          // The state is checked after every frame, so an error in a ring shows up where it arises
          // and not many outputs later when the bad value reaches a tap.
          ASSERT_TRUE(same_state(batched[e], plain[e]))
              << dsp::kernel_level_name(level) << ", " << count << " engines, engine " << e << ", frame " << frame;
        }
      }
    }
    ++levels_run;
  }
  EXPECT_GE(levels_run, 1u);
}

// Each output brings two new FIR inputs, so 18 taps leave 16 older ones, one whole row, and 34
// leave 32. The lengths 128 and 200 lie on either side of what the block holds, and 0 leaves no
// filter at all.
INSTANTIATE_TEST_SUITE_P(Designs, OversamplerBatch,
                         ::testing::Values(BatchCase{"NoOversampling", 0, 79},
                                           BatchCase{"TwoTimesStandard", 1, 79},
                                           BatchCase{"FourTimesStandard", 2, 79},
                                           BatchCase{"HigherCodesAreFourTimes", 7, 79},
                                           BatchCase{"OneTap", 1, 1},
                                           BatchCase{"TwoTapsTwoTimes", 1, 2},
                                           BatchCase{"ThreeTapsFourTimes", 2, 3},
                                           BatchCase{"FourTapsFourTimes", 2, 4},
                                           BatchCase{"SixTapsTwoTimes", 1, 6},
                                           BatchCase{"SeventeenTaps", 1, 17},
                                           BatchCase{"OneWholeRowOfOlderTaps", 1, 18},
                                           BatchCase{"TwoWholeRowsOfOlderTapsFourTimes", 2, 34},
                                           BatchCase{"LongestTheBlockHolds", 2, 128},
                                           BatchCase{"LongerThanTheBlock", 2, 200},
                                           BatchCase{"WithoutTaps", 2, 0}),
                         [](const auto& info) { return info.param.name; });

// Within a kept-lane scope the batch keeps each group's FIR inputs in
// lanes across calls. Scopes of frames against the same engines run one by
// one: groups that stay, groups that change (an engine leaving, others
// shifting into another group, a group of more than one batch), more
// groups than the store keeps, and inside a scope a reset, a copy between
// two held engines and a single run of a held engine. Every output keeps
// its bits, and every engine's state at each scope's end.
class OversamplerKeptBatch : public ::testing::TestWithParam<BatchCase> {};

// The engines of one call on frame f of scope b (distinct within a frame).
std::vector<std::vector<std::size_t>> kept_calls(std::size_t b, std::size_t f) {
  // Builds the half-open range, so range(0, 16) names engines 0 to 15.
  const auto range = [](std::size_t from, std::size_t to) {
    std::vector<std::size_t> r;
    for (std::size_t e = from; e < to; ++e) r.push_back(e);
    return r;
  };
  std::vector<std::vector<std::size_t>> calls;
  if (b == 0 || (b == 1 && f < 10)) {
    // Five calls cover all 40 engines. The second has 20, more than one batch of 16, and the
    // number of groups exceeds what the store keeps.
    calls = {range(0, 16), range(16, 36), {36}, {37}, {38, 39}};
  } else if (b == 1) {
    // From frame 10 of the second scope, engines 12 to 15 drop out and 36 to 39 take their places
    // in the first call. The engines left out do not advance, and neither do their twins.
    std::vector<std::size_t> a = range(0, 12);
    for (std::size_t e = 36; e < 40; ++e) a.push_back(e);
    calls = {a, range(16, 36)};
  } else if (b == 2) {
    // Every engine of the first call sits one place earlier than in the other scopes, engine 16
    // crosses over from the second call, and engine 0 moves to the end of that one.
    std::vector<std::size_t> second = range(17, 36);
    second.push_back(0);
    calls = {range(1, 17), second};
  } else {
    // The first call shrinks from 16 to 15 to 14 engines and then grows back, so its last engines
    // leave and rejoin every three frames.
    calls = {range(0, 16 - f % 3), range(20, 24)};
  }
  return calls;
}

TEST_P(OversamplerKeptBatch, GivesEachEngineThePlainCallsBitsAndState) {
  const BatchCase& c = GetParam();
  const std::size_t factor = oversampler_input_count(c.code);
  // The indices in kept_calls and in the special steps below assume 40 engines, so a smaller
  // number would read past the vectors.
  constexpr std::size_t kEngines = 40;
  constexpr std::size_t kScopes = 4;
  constexpr std::size_t kScopeFrames = 25;
  std::size_t levels_run = 0;
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("kernel level %s: not on this processor, not run\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    const dsp::ScopedKernelLevel cap(level);
    std::vector<Oversampler> kept;
    std::vector<Oversampler> plain;
    std::uint32_t seed = 4242u + static_cast<std::uint32_t>(c.taps);
    for (std::size_t e = 0; e < kEngines; ++e) {
      kept.push_back(new_oversampler(c.code, c.taps, 0));
      // The uneven warm-up puts the engines at different ring positions: engine 4 has run 9
      // outputs and engine 5 has run 12.
      for (std::size_t i = 0; i < 2 * e + (e % 3); ++i) {
        std::array<float, 4> x{};
        for (float& v : x) v = spread_value(seed);
        run_oversampler_sample(kept.back(), x);
      }
      plain.push_back(new_oversampler(c.code, c.taps, 0));
      ASSERT_TRUE(copy_oversampler_state(plain.back(), kept.back()));
    }
    for (std::size_t b = 0; b < kScopes; ++b) {
      open_kept_oversampler_lanes();
      for (std::size_t f = 0; f < kScopeFrames; ++f) {
        std::vector<std::array<float, 4>> blocks(kEngines);
        // Input is drawn for all 40 engines, including those that sit out the frame, so the random
        // sequence does not depend on the grouping.
        for (auto& block : blocks) {
          for (float& v : block) v = spread_value(seed);
        }
        for (const std::vector<std::size_t>& call : kept_calls(b, f)) {
          std::vector<Oversampler*> engines;
          std::vector<std::span<const float>> inputs;
          for (std::size_t e : call) {
            engines.push_back(&kept[e]);
            inputs.emplace_back(blocks[e].data(), factor);
          }
          std::vector<float> got(call.size());
          run_oversamplers(engines, inputs, got);
          for (std::size_t k = 0; k < call.size(); ++k) {
            // The twins are run one by one and outside any batch, so their rings are always up to
            // date and serve as the reference.
            const float want = run_oversampler_sample(plain[call[k]], inputs[k]);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want))
                << dsp::kernel_level_name(level) << ", scope " << b << ", frame " << f << ", engine " << call[k]
                << ": " << got[k] << " against " << want;
          }
        }
        // In this scope engine 3 is held in the first group, so the reset must also reach the
        // samples kept in lanes. Old ones left there would show in the next outputs.
        if (b == 2 && f == 5) {
          reset_oversampler(kept[3]);
          reset_oversampler(plain[3]);
        }
        // Engine 5 is held in the first group and engine 20 in the second. The copy has to take
        // the current history of one and replace the held history of the other.
        if (b == 2 && f == 8) {
          ASSERT_TRUE(copy_oversampler_state(kept[20], kept[5]));
          ASSERT_TRUE(copy_oversampler_state(plain[20], plain[5]));
        }
        // The single call moves engine 7 one output ahead of the rest of its group, so the next
        // batch must pick up the sample that this call added.
        if (b == 2 && f == 12) {
          const std::array<float, 4> x = {0.5f, -0.25f, 0.125f, 0.75f};
          const float got = run_oversampler_sample(kept[7], x);
          const float want = run_oversampler_sample(plain[7], x);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
              << dsp::kernel_level_name(level) << ", single run in scope " << b;
        }
      }
      // States are compared after the close and not on each frame as in the test without a scope,
      // because until then the newest FIR inputs may be in the lanes and not in the rings.
      close_kept_oversampler_lanes();
      for (std::size_t e = 0; e < kEngines; ++e) {
        ASSERT_TRUE(same_state(kept[e], plain[e]))
            << dsp::kernel_level_name(level) << ", engine " << e << " after scope " << b;
      }
    }
    ++levels_run;
  }
  EXPECT_GE(levels_run, 1u);
}

// The lengths again include 128, the longest the block holds, and 200, which is longer, so the
// results must match whether or not a length fits the block.
INSTANTIATE_TEST_SUITE_P(Designs, OversamplerKeptBatch,
                         ::testing::Values(BatchCase{"NoOversampling", 0, 79},
                                           BatchCase{"TwoTimesStandard", 1, 79},
                                           BatchCase{"FourTimesStandard", 2, 79},
                                           BatchCase{"ThreeTapsFourTimes", 2, 3},
                                           BatchCase{"FourTapsTwoTimes", 1, 4},
                                           BatchCase{"SeventeenTaps", 1, 17},
                                           BatchCase{"LongestTheBlockHolds", 2, 128},
                                           BatchCase{"LongerThanTheBlock", 2, 200}),
                         [](const auto& info) { return info.param.name; });

TEST(Oversampler, KeptBatchRunningNeverAllocates) {
  std::array<Oversampler, 20> engines;
  // 20 engines make one full batch of 16 and a rest of 4. They are built before counting starts,
  // since their rings and coefficients need memory.
  for (Oversampler& e : engines) e = new_oversampler(2, 79, 0);
  std::array<Oversampler*, 20> pointers{};
  for (std::size_t i = 0; i < engines.size(); ++i) pointers[i] = &engines[i];
  const std::array<float, 4> block = {0.1f, 0.2f, 0.3f, 0.4f};
  std::array<std::span<const float>, 20> inputs;
  inputs.fill(std::span<const float>(block));
  std::array<float, 20> out{};
  float sink = 0;
  const velloran::test::AllocationScope scope;
  for (int b = 0; b < 4; ++b) {
    // Opening and closing fall inside the counted part, so the store for the lanes may not be
    // allocated on first use either.
    open_kept_oversampler_lanes();
    for (int i = 0; i < 50; ++i) {
      run_oversamplers(pointers, inputs, out);
      sink += out[19];
    }
    // The reset comes while the engine is still held, which puts that path under the allocation
    // count as well.
    reset_oversampler(engines[2]);
    close_kept_oversampler_lanes();
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

TEST(OversamplerDeathTest, BatchOfTwoDesignsStops) {
  Oversampler a = new_oversampler(1, 79, 0);
  Oversampler b = new_oversampler(2, 79, 0);
  std::array<Oversampler*, 2> engines = {&a, &b};
  const std::array<float, 4> x = {1, 2, 3, 4};
  // Both inputs carry four samples, enough for either design, so the stop cannot come from a short
  // input. The expected message pins the reason down.
  const std::array<std::span<const float>, 2> inputs = {std::span<const float>(x), std::span<const float>(x)};
  std::array<float, 2> out{};
  EXPECT_DEATH(run_oversamplers(engines, inputs, out), "one design");
}

// The second sample of a pair meets tap 0, so an impulse in the first place meets tap 1. Each
// silent pair then moves it on by two, to taps 3 and 5. The values compare exactly because the
// other products are zero.
TEST(Oversampler, FirstSampleOfAPairMeetsTheOddTaps) {
  Oversampler engine = new_oversampler(1, 79, 0);
  const std::vector<float> taps = design_kaiser_fir79();
  const std::array<float, 2> impulse_first = {1, 0};
  const std::array<float, 2> silence = {0, 0};
  EXPECT_EQ(run_oversampler_sample(engine, impulse_first), taps[1]);
  EXPECT_EQ(run_oversampler_sample(engine, silence), taps[3]);
  EXPECT_EQ(run_oversampler_sample(engine, silence), taps[5]);
}

TEST(Oversampler, CodeZeroReturnsTheSampleUntouched) {
  Oversampler engine = new_oversampler(0, 79, 0);
  // Adding -0 to a sum that starts at +0 gives +0, so a surviving sign shows that the sample went
  // through no filter sum. An equality check would not notice the loss.
  const std::array<float, 1> x = {-0.0f};
  EXPECT_TRUE(std::signbit(run_oversampler_sample(engine, x)));
}

TEST(Oversampler, CopyBetweenEnginesOfOneCodeContinuesIdentically) {
  Oversampler source = new_oversampler(2, 79, 0);
  for (int i = 0; i < 40; ++i) {
    const std::array<float, 4> block = {std::sin(0.1f * i), 0.5f, -0.25f, 0.1f * i};
    run_oversampler_sample(source, block);
  }
  Oversampler destination = new_oversampler(2, 79, 0);
  EXPECT_TRUE(copy_oversampler_state(destination, source));
  for (int i = 0; i < 40; ++i) {
    const std::array<float, 4> block = {0.3f, -0.3f, 0.2f, std::cos(0.2f * i)};
    // Both engines get new input after the copy, so equal outputs require that the copied history
    // and its position line up with the new samples.
    EXPECT_EQ(run_oversampler_sample(destination, block), run_oversampler_sample(source, block));
  }
}

TEST(Oversampler, CopyBetweenDifferentCodesChangesNothing) {
  Oversampler source = new_oversampler(1, 79, 0);
  const std::array<float, 4> block = {1, 2, 3, 4};
  // Four samples are given to a factor of two: a longer input than needed is accepted, while a
  // shorter one stops the program.
  run_oversampler_sample(source, block);
  Oversampler destination = new_oversampler(2, 79, 0);
  run_oversampler_sample(destination, block);
  // The destination has run once, so its rings are not blank and a partial copy would be visible
  // against this snapshot.
  const Oversampler before = destination;
  EXPECT_FALSE(copy_oversampler_state(destination, source));
  EXPECT_EQ(destination.fir.ring, before.fir.ring);
  EXPECT_EQ(destination.fir.position, before.fir.position);
  EXPECT_EQ(destination.halfband.ring, before.halfband.ring);
  EXPECT_EQ(destination.factor_code, 2);
}

TEST(OversamplerDeathTest, CopyBetweenDifferentFirLengthsStops) {
  Oversampler source = new_oversampler(1, 79, 0);
  Oversampler destination = new_oversampler(1, 31, 0);
  // Different codes make the copy return false, but equal codes with different FIR lengths stop
  // the program.
  EXPECT_DEATH(copy_oversampler_state(destination, source), "different lengths");
}

TEST(OversamplerDeathTest, TooFewSamplesStop) {
  Oversampler engine = new_oversampler(2, 79, 0);
  // Code 2 consumes four samples per output, and two are given here.
  const std::array<float, 2> block = {1, 2};
  EXPECT_DEATH(run_oversampler_sample(engine, block), "fewer samples");
}

TEST(Oversampler, ResetReturnsToTheFreshEngine) {
  Oversampler engine = new_oversampler(2, 79, 0);
  for (int i = 0; i < 30; ++i) {
    const std::array<float, 4> block = {0.9f, -0.4f, 0.3f, static_cast<float>(i)};
    run_oversampler_sample(engine, block);
  }
  reset_oversampler(engine);
  Oversampler fresh = new_oversampler(2, 79, 0);
  // The outputs must match exactly from the first one on, so any sample left from before the
  // reset, even a tiny one, would fail the test.
  for (int i = 0; i < 30; ++i) {
    const std::array<float, 4> block = {0.1f * i, 0.2f, -0.7f, 0.0f};
    EXPECT_EQ(run_oversampler_sample(engine, block), run_oversampler_sample(fresh, block));
  }
}

TEST(Oversampler, LongFiltersGetARingThatHoldsThem) {
  Oversampler engine = new_oversampler(1, 200, 0);
  EXPECT_EQ(engine.fir.coefficients.size(), 200u);
  // The ring must be at least as long as the filter, or new samples would overwrite ones the later
  // taps still need.
  EXPECT_GE(engine.fir.ring.size(), 200u);
  const std::array<float, 2> block = {1, 1};
  // 300 outputs feed 600 samples, three times the filter length.
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(std::isfinite(run_oversampler_sample(engine, block)));
}

// With no taps the FIR sum is empty, so the output is exactly zero even for a constant input of
// one. The engine must still accept the call.
TEST(Oversampler, WithoutTapsTheOutputIsZero) {
  Oversampler engine = new_oversampler(1, 0, 0);
  const std::array<float, 2> block = {1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run_oversampler_sample(engine, block), 0.0f);
}

TEST(Oversampler, RunningNeverAllocates) {
  Oversampler engine = new_oversampler(2, 79, 0);
  Oversampler twin = new_oversampler(2, 79, 0);
  float sink = 0;
  const velloran::test::AllocationScope scope;
  for (int i = 0; i < 1000; ++i) {
    const std::array<float, 4> block = {0.1f, 0.2f, 0.3f, 0.4f};
    sink += run_oversampler_sample(engine, block);
    // The copy runs within the counted part, so it has to reuse the rings the destination already
    // has.
    if (i % 100 == 0) copy_oversampler_state(twin, engine);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

TEST(Oversampler, BatchRunningNeverAllocates) {
  std::array<Oversampler, 20> engines;
  for (Oversampler& e : engines) e = new_oversampler(2, 79, 0);
  std::array<Oversampler*, 20> pointers{};
  for (std::size_t i = 0; i < engines.size(); ++i) pointers[i] = &engines[i];
  const std::array<float, 4> block = {0.1f, 0.2f, 0.3f, 0.4f};
  std::array<std::span<const float>, 20> inputs;
  inputs.fill(std::span<const float>(block));
  std::array<float, 20> out{};
  float sink = 0;
  const velloran::test::AllocationScope scope;
  // No kept-lane scope is open here, so this counts the plain batch path, again with one full
  // batch of 16 and a rest of 4.
  for (int i = 0; i < 200; ++i) {
    run_oversamplers(pointers, inputs, out);
    sink += out[19];
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velloran::fx
