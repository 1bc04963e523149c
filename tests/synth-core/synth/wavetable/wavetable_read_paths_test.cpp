// The bank reader takes shortcuts (one neighbour load per frame, segments
// of several frames side by side, the phase wrap without the library call);
// each must give the plain reading's bits, also where no preset goes: the
// table ends, phases outside [0, 1), odd positions, frames of different or
// non-power-of-two sizes, and frequencies on the level boundaries.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

// The reading written out plainly: the library remainder, the floor, four
// masked loads per frame, one frame and one level after another.
std::size_t plain_index(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

float plain_segment(const std::vector<float>& table, double g) {
  const std::size_t n = table.size();
  const std::size_t mask = n - 1;
  const double x = static_cast<double>(n) * g;
  const std::size_t i = plain_index(std::floor(x));
  const float t = static_cast<float>(x - static_cast<double>(i));
  const float ym1 = table[(i - 1) & mask];
  const float y0 = table[i & mask];
  const float y1 = table[(i + 1) & mask];
  const float y2 = table[(i + 2) & mask];
  return y0 + 0.5f * t *
                  ((y1 - ym1) + t * ((2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) + t * (3.0f * (y0 - y1) + y2 - ym1)));
}

float plain_level(const std::vector<std::vector<float>>& frames, double phase, float position) {
  const std::size_t count = frames.size();
  float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  const float s = p * static_cast<float>(count - 1);
  const std::size_t a = std::min(plain_index(std::floor(static_cast<double>(s))), count - 1);
  const std::size_t b = std::min(a + 1, count - 1);
  double g = std::fmod(phase, 1.0);
  if (g < 0.0) g += 1.0;
  const float va = plain_segment(frames[a], g);
  const float vb = plain_segment(frames[b], g);
  return va + (vb - va) * (s - static_cast<float>(a));
}

float plain_bank(const std::vector<WavetableLevel>& levels, double phase, float position, float frequency,
                 float sample_rate) {
  if (!std::isfinite(phase) || !std::isfinite(sample_rate) || !(sample_rate > 0.0f) || levels.empty()) return 0.0f;
  const float f = std::isfinite(frequency) ? std::fabs(frequency) : 0.0f;
  const float limit = 0.45f * sample_rate;
  std::size_t k = levels.size() - 1;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (limit >= static_cast<float>(levels[i].harmonics) * f) {
      k = i;
      break;
    }
  }
  const float y = plain_level(levels[k].tables, phase, position);
  if (k + 1 == levels.size()) return y;
  const float hi = limit / static_cast<float>(levels[k].harmonics);
  const float lo = k > 0 ? limit / static_cast<float>(levels[k - 1].harmonics) : hi * 0.5f;
  const float w = hi - lo > 0.0f ? std::clamp((f - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
  if (w == 0.0f) return y;
  return y + (plain_level(levels[k + 1].tables, phase, position) - y) * w;
}

// A frame whose every sample differs, over several binades.
std::vector<float> ragged_frame(std::size_t n, std::uint32_t seed) {
  std::vector<float> frame(n);
  for (float& v : frame) {
    seed = seed * 1664525u + 1013904223u;
    v = std::ldexp(static_cast<float>(seed >> 8) / 16777216.0f - 0.5f, static_cast<int>(seed % 7) - 5);
  }
  return frame;
}

WavetableLevel level_of(std::uint64_t harmonics, std::initializer_list<std::size_t> sizes, std::uint32_t seed) {
  WavetableLevel level;
  level.harmonics = harmonics;
  for (const std::size_t n : sizes) level.tables.push_back(ragged_frame(n, seed++));
  return level;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

std::vector<double> probe_phases(std::size_t n) {
  const double step = 1.0 / static_cast<double>(n);
  std::vector<double> phases = {0.0,   -0.0,   0.25,  0.999999999, 1.0,    1.5,         1.9999999999, 2.0,
                                2.75,  -0.25,  -1.0,  -1.5,        -2.0,   7.3,         -123.75,      1e17,
                                -1e17, 5e-324, -5e-324, 0.5 * step, step, 1.5 * step, 2.5 * step,   1.0 - 0.5 * step,
                                1.0 - 1.5 * step, 1.0 - 2.5 * step, 1.0 - 1e-18, -1e-18, 1.0 + 0.5 * step,
                                -0.5 * step};
  for (int i = 0; i < 40; ++i) phases.push_back(0.0137 + 0.0251 * i);
  return phases;
}

const float kPositions[] = {0.0f, -0.0f, 0.3f, 0.5f, 0.77f, 1.0f, 1.5f, -2.0f, std::nanf(""),
                            std::numeric_limits<float>::infinity()};

struct BankCase {
  std::string name;
  std::vector<WavetableLevel> (*make)();
};

std::vector<WavetableLevel> built_levels(std::size_t n, std::size_t frames) {
  WavetableSpec shape{3, {}};
  for (std::size_t f = 0; f < frames; ++f) shape.frames.push_back(ragged_frame(n, 100 + static_cast<std::uint32_t>(f)));
  return build_wavetable_bank(shape).levels;
}

class WavetableReadPaths : public ::testing::TestWithParam<BankCase> {};

TEST_P(WavetableReadPaths, EveryReadHasThePlainReadingsBits) {
  const std::vector<WavetableLevel> levels = GetParam().make();
  const float rate = 48000.0f;
  const float limit = 0.45f * rate;
  // Each level's own limit, a little to either side, the blend zones
  // between them, and the odd values.
  std::vector<float> frequencies = {0.0f, -440.0f, 30.0f, std::nanf(""), std::numeric_limits<float>::infinity(),
                                    1e30f};
  for (const WavetableLevel& level : levels) {
    const float edge = limit / static_cast<float>(level.harmonics);
    for (const float x : {edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 1e30f), 0.75f * edge,
                          0.6f * edge, 0.51f * edge}) {
      frequencies.push_back(x);
    }
  }
  std::size_t shortest = levels.front().tables.front().size();
  for (const WavetableLevel& level : levels) {
    for (const std::vector<float>& t : level.tables) shortest = std::min(shortest, t.size());
  }
  std::size_t compared = 0;
  for (const double phase : probe_phases(shortest)) {
    for (const float position : kPositions) {
      for (const float f : frequencies) {
        const float want = plain_bank(levels, phase, position, f, rate);
        const float got = read_wavetable_bank(levels, phase, position, f, rate);
        ASSERT_TRUE(same_bits(got, want)) << "phase " << phase << " position " << position << " frequency " << f
                                          << ": " << got << " against " << want;
        const float chosen = read_wavetable_bank(levels, phase, position, choose_wavetable_level(levels, f, rate));
        ASSERT_TRUE(same_bits(chosen, want)) << "kept choice, phase " << phase << " frequency " << f;
        ++compared;
      }
      for (const WavetableLevel& level : levels) {
        const float want = plain_level(level.tables, phase, position);
        ASSERT_TRUE(same_bits(read_wavetable_level(level.tables, phase, position), want))
            << "level of " << level.harmonics << " harmonics, phase " << phase << " position " << position;
      }
    }
  }
  EXPECT_GT(compared, 0u);
}

// Readers of one bank read together, each with its own plan, must get
// the samples and plans of reading each alone. The readers hold their
// frames for stretches (the plan kept) while one crosses a frame boundary
// back and forth, one walks its phase past the cheap wrap ranges, one
// moves its frequency through the level limits and one reads nothing.
TEST_P(WavetableReadPaths, ReadersTogetherKeepTheirOwnReadings) {
  const std::vector<WavetableLevel> levels = GetParam().make();
  const float rate = 48000.0f;
  constexpr std::size_t kReaders = 19;
  const std::vector<double> phases = probe_phases(levels.front().tables.front().size());
  const std::size_t frames = levels.front().tables.size();
  const float boundary = frames > 2 ? 1.0f / static_cast<float>(frames - 1) : 0.5f;
  for (const dsp::KernelLevel kernel : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(kernel)) {
      std::printf("skipping kernel level %s: not on this processor\n",
                  std::string(dsp::kernel_level_name(kernel)).c_str());
      continue;
    }
    std::array<WavetableReadPlan, kReaders> alone{};
    std::array<WavetableReadPlan, kReaders> together{};
    std::array<WavetablePointRequest, kReaders> requests;
    std::array<float, kReaders> out;
    for (std::size_t n = 0; n < 400; ++n) {
      for (std::size_t r = 0; r < kReaders; ++r) {
        double phase = 0.013 * static_cast<double>(n) + 0.07 * static_cast<double>(r);
        phase -= std::floor(phase);
        float position = 0.05f * static_cast<float>(r % 7) + (n / 50 % 2 == 0 ? 0.0f : 0.4f);
        float frequency = 200.0f * static_cast<float>(1 + r % 5);
        if (r == 1) position = n % 2 == 0 ? std::nextafter(boundary, 0.0f) : boundary;
        if (r == 2) phase = phases[n % phases.size()];
        if (r == 3) frequency = 60.0f * static_cast<float>(n);
        if (r == 4) position = kPositions[n % std::size(kPositions)];
        if (r == 5) position = 0.0025f * static_cast<float>(n) - 0.1f;
        const WavetableLevelChoice choice = choose_wavetable_level(levels, frequency, rate);
        requests[r] = {&together[r], levels.data(), levels.size(), phase, position, choice.level, choice.blend};
        if (r == 6) requests[r].plan = nullptr;
        out[r] = 7.0f;
      }
      read_wavetable_requests(requests.data(), kReaders, static_cast<std::uint8_t>(kernel), out.data());
      for (std::size_t r = 0; r < kReaders; ++r) {
        const WavetablePointRequest& q = requests[r];
        if (q.plan == nullptr) {
          ASSERT_TRUE(same_bits(out[r], 0.0f)) << "a reader without a plan reads silence";
          continue;
        }
        const WavetableLevelChoice choice{q.level, q.blend};
        const std::string at = std::string(dsp::kernel_level_name(kernel)) + " reader " + std::to_string(r) +
                               " step " + std::to_string(n) + " phase " + std::to_string(q.phase) + " position " +
                               std::to_string(q.position);
        const float want = read_wavetable_bank(alone[r], levels, q.phase, q.position, choice);
        ASSERT_TRUE(same_bits(out[r], want)) << at << ": " << out[r] << " against " << want;
        ASSERT_TRUE(same_bits(want, read_wavetable_bank(levels, q.phase, q.position, choice))) << at;
        ASSERT_EQ(together[r].form, alone[r].form) << at;
        ASSERT_EQ(together[r].low_frame, alone[r].low_frame) << at;
        ASSERT_EQ(together[r].high_frame, alone[r].high_frame) << at;
        ASSERT_EQ(together[r].level, alone[r].level) << at;
        ASSERT_EQ(together[r].blend_bits, alone[r].blend_bits) << at;
      }
    }
  }
}

// One reader's lane for a step of the lanes: its phase before the step
// and increment, the modulation, the position and the level.
struct LaneDrive {
  double phase = 0.0;
  double increment = 0.0;
  float depth = 0.0f;
  float modulation = 0.0f;
  float position = 0.0f;
  float level = 1.0f;
  float frequency = 0.0f;
  bool live = true;
};

// Lanes held inside their tables on most steps (every lane at once, the
// kernels' usual sample); on every third step one lane reads at the
// tables' ends, one is modulated (the lanes' quotient), one moves off
// its plan's frame, one is at a NaN and one at a negative zero position,
// one steps past the cheap wraps, one is dead, one is loud past the
// signal limit and one has a negative level.
LaneDrive drive_lane(std::size_t v, std::size_t step, double phase, std::size_t n, float boundary) {
  LaneDrive d;
  d.phase = phase;
  d.frequency = 150.0f * static_cast<float>(1 + v % 5) + 7.0f * static_cast<float>(v);
  d.position = 0.05f * static_cast<float>(v % 7);
  if (step % 3 != 0) return d;
  const double end = static_cast<double>(step / 3 % 4) - 1.5;
  switch (v) {
    case 1: d.phase = (end < 0.0 ? 1.0 : 0.0) + end / static_cast<double>(n); break;
    case 2:
      d.depth = 1.3f;
      d.modulation = 0.4f * static_cast<float>(std::sin(0.1 * static_cast<double>(step)));
      break;
    case 3: d.position = step % 2 == 0 ? std::nextafter(boundary, 0.0f) : boundary; break;
    case 4: d.position = std::nanf(""); break;
    case 5: d.position = -0.0f; break;
    case 6: d.frequency = 1.3e5f; break;
    case 7: d.live = false; break;
    case 8: d.level = 3e6f; break;
    case 9: d.level = -0.5f; break;
    default: break;
  }
  return d;
}

// The lanes' step at every level must give each held lane its reading
// alone (phase, plan and limited sample) and hold just the lanes whose
// step wraps once, whose read phase lies in the cheap range and whose
// frame is its plan's.
TEST_P(WavetableReadPaths, LanesKeepEachLanesReadingAlone) {
  const std::vector<WavetableLevel> levels = GetParam().make();
  const float rate = 48000.0f;
  const std::size_t n = levels.front().tables.front().size();
  const std::size_t frames = levels.front().tables.size();
  const float boundary = frames > 2 ? 1.0f / static_cast<float>(frames - 1) : 0.5f;
  for (const dsp::KernelLevel kernel : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(kernel)) {
      std::printf("skipping kernel level %s: not on this processor\n",
                  std::string(dsp::kernel_level_name(kernel)).c_str());
      continue;
    }
    const auto at_level = static_cast<std::uint8_t>(kernel);
    if (!wavetable_lanes_at(at_level)) continue;
    std::array<WavetableReadPlan, kWavetableLanes> plans{};
    std::array<double, kWavetableLanes> phases;
    for (std::size_t v = 0; v < kWavetableLanes; ++v) phases[v] = 0.061 * static_cast<double>(v);
    std::size_t filled = 0;
    std::size_t held = 0;
    std::size_t all_inside = 0;
    std::size_t all_live = 0;
    WavetableLanes l;
    for (std::size_t step = 0; step < 600; ++step) {
      std::array<LaneDrive, kWavetableLanes> drives;
      std::array<WavetableLevelChoice, kWavetableLanes> choices;
      std::array<bool, kWavetableLanes> live{};
      for (std::size_t v = 0; v < kWavetableLanes; ++v) {
        LaneDrive& d = drives[v];
        d = drive_lane(v, step, phases[v], n, boundary);
        d.increment = static_cast<double>(d.frequency) / static_cast<double>(rate);
        choices[v] = choose_wavetable_level(levels, d.frequency, rate);
        if (plans[v].form == WavetableReadPlan::Form::Unset) {
          WavetablePoint point;
          locate_wavetable_point(point, plans[v], levels, d.phase, d.position, choices[v]);
        }
        live[v] = d.live && fill_wavetable_lane(l, v, plans[v], levels.data(), levels.size(), choices[v].level,
                                                choices[v].blend);
        if (!live[v]) clear_wavetable_lane(l, v);
        l.phase[v] = d.phase;
        l.increment[v] = d.increment;
        l.depth[v] = d.depth;
        l.modulation[v] = d.modulation;
        l.position_control[v] = 0.5f * d.position;
        l.position_input[v] = d.position - 0.5f * d.position;
        l.level[v] = d.level;
        l.out[v] = 7.0f;
        filled += live[v] ? 1 : 0;
      }
      step_wavetable_lanes(l, at_level);
      all_live += std::all_of(live.begin(), live.end(), [](bool b) { return b; }) ? 1 : 0;
      bool inside = true;
      for (std::size_t v = 0; v < kWavetableLanes; ++v) {
        const LaneDrive& d = drives[v];
        const std::string at = std::string(dsp::kernel_level_name(kernel)) + " lane " + std::to_string(v) +
                               " step " + std::to_string(step);
        const double x = d.phase + d.increment;
        const double product = static_cast<double>(d.depth) * static_cast<double>(d.modulation);
        const double read = d.phase + (product == 0.0 ? product : product / 6.283185307179586);
        const float position = l.position_control[v] + l.position_input[v];
        const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
        const std::size_t count = plans[v].frames;
        const auto frame = count == 0 ? 0 : std::min(static_cast<std::size_t>(p * static_cast<float>(count - 1)), count - 1);
        const bool holds =
            live[v] && x > -1.0 && x < 2.0 && read > -1.0 && read < 2.0 && frame == plans[v].low_frame;
        ASSERT_EQ(l.held[v] != 0, holds) << at;
        double phase = d.phase;
        advance_source_phase(phase, d.increment);
        WavetableReadPlan kept = plans[v];
        const float want = filter::sanitize_signal(
            read_wavetable_bank(plans[v], levels, read, position, choices[v]) * d.level);
        if (holds) {
          ASSERT_TRUE(same_bits(l.out[v], want)) << at << ": " << l.out[v] << " against " << want;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(l.next_phase[v]), std::bit_cast<std::uint64_t>(phase)) << at;
          ASSERT_EQ(kept.low_frame, plans[v].low_frame) << at;
          ++held;
          double g = std::fmod(read, 1.0);
          if (g < 0.0) g += 1.0;
          const double index = std::floor(static_cast<double>(n) * g);
          inside = inside && index >= 1.0 && index + 3.0 <= static_cast<double>(n);
        } else {
          inside = false;
        }
        phases[v] = phase;
      }
      all_inside += inside ? 1 : 0;
    }
    // Where every lane's plan fits the lanes on the usual steps, and the
    // tables are long enough for all of them to read away from the ends at
    // once, both the every-lane-inside path and the others were taken.
    if (all_live > 300 && n >= 64) {
      EXPECT_GT(all_inside, 0u) << dsp::kernel_level_name(kernel);
      EXPECT_LT(all_inside, all_live) << dsp::kernel_level_name(kernel);
    }
    if (filled != 0) {
      EXPECT_GT(held, 0u) << dsp::kernel_level_name(kernel);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WavetableReadPaths,
    ::testing::Values(
        BankCase{"BuiltBankOfThreeFrames", [] { return built_levels(256, 3); }},
        BankCase{"BuiltBankOfOneFrame", [] { return built_levels(512, 1); }},
        BankCase{"FramesOfDifferentSizes",
                 [] { return std::vector<WavetableLevel>{level_of(40, {256, 512}, 1), level_of(20, {512, 256}, 5)}; }},
        BankCase{"LevelsOfDifferentFrameCounts",
                 [] { return std::vector<WavetableLevel>{level_of(60, {64, 64, 64}, 9), level_of(30, {64, 64}, 19)}; }},
        BankCase{"NonPowerOfTwoFrames",
                 [] { return std::vector<WavetableLevel>{level_of(3, {6, 6}, 29), level_of(1, {6, 6}, 39)}; }},
        BankCase{"TinyFrames",
                 [] { return std::vector<WavetableLevel>{level_of(2, {4, 4}, 49), level_of(1, {4, 4}, 59)}; }},
        BankCase{"LevelsWithoutHarmonics",
                 [] { return std::vector<WavetableLevel>{level_of(0, {32, 32}, 69), level_of(0, {32, 32}, 79)}; }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
