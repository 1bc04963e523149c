#include "synth-core/synth/sample/sample_read.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

double level_ratio(const PreparedSample& s, std::size_t level) {
  return level == 0 ? 1.0 : s.levels[level - 1].ratio;
}

struct LevelChoice {
  std::size_t level = 0;
  double weight = 0.0;  // towards level + 1
  double rate = 0.0;
};

LevelChoice choose_level(const PreparedSample& s, double rate) {
  const double r = std::isfinite(rate) ? std::fabs(rate) : 0.0;
  const std::size_t last = s.levels.size();
  std::size_t e = 0;
  // Finite rates stay below 2^1024, so the exponent fits.
  if (r >= 1.0) e = static_cast<std::size_t>(std::floor(std::log2(r)));
  std::size_t k = std::min(last, e);
  if (e < last && r >= level_ratio(s, k + 1)) ++k;
  LevelChoice choice{k, 0.0, r};
  if (k < last) {
    const double lo = level_ratio(s, k);
    const double hi = level_ratio(s, k + 1);
    choice.weight = std::clamp((r - lo) / (hi - lo), 0.0, 1.0);
  }
  return choice;
}

float blend(float near, float far, double t) {
  return static_cast<float>(static_cast<double>(far) * t + static_cast<double>(near) * (1.0 - t));
}

template <std::size_t N>
std::array<dsp::SincPair, N> read_batch(const PreparedSample& sample, const std::array<double, N>& positions,
                                        const std::array<double, N>& rates) {
  std::array<LevelChoice, N> choices;
  std::array<dsp::SincLane, N> lanes;
  bool blend_any = false;
  for (std::size_t i = 0; i < N; ++i) {
    choices[i] = choose_level(sample, rates[i]);
    const SampleLevelRead d =
        describe_prepared_sample_level(sample, choices[i].level, positions[i], choices[i].rate);
    lanes[i] = {d.left, d.right, d.position, d.bandwidth_ratio};
    blend_any = blend_any || choices[i].weight != 0.0;
  }
  const bool periodic = sample.edge == SampleEdge::Periodic;
  std::array<dsp::SincPair, N> out;
  if constexpr (N == 8) {
    out = dsp::read_sinc_batch8(*sample.kernel, lanes, periodic);
  } else {
    out = dsp::read_sinc_batch4(*sample.kernel, lanes, periodic);
  }
  if (!blend_any) return out;
  // Lanes without a blend read their own level again and keep the first value.
  for (std::size_t i = 0; i < N; ++i) {
    if (choices[i].weight == 0.0) continue;
    const SampleLevelRead d =
        describe_prepared_sample_level(sample, choices[i].level + 1, positions[i], choices[i].rate);
    lanes[i] = {d.left, d.right, d.position, d.bandwidth_ratio};
  }
  std::array<dsp::SincPair, N> next;
  if constexpr (N == 8) {
    next = dsp::read_sinc_batch8(*sample.kernel, lanes, periodic);
  } else {
    next = dsp::read_sinc_batch4(*sample.kernel, lanes, periodic);
  }
  for (std::size_t i = 0; i < N; ++i) {
    const double t = choices[i].weight;
    if (t == 0.0) continue;
    out[i] = {blend(out[i].left, next[i].left, t), blend(out[i].right, next[i].right, t)};
  }
  return out;
}

}  // namespace

SampleLevelRead describe_prepared_sample_level(const PreparedSample& sample, std::size_t level, double position,
                                               double rate) {
  SampleLevelRead d;
  if (level == 0) {
    d.left = sample.source->left;
    d.right = sample.source->right;
  } else {
    d.left = sample.levels[level - 1].left;
    d.right = sample.levels[level - 1].right;
  }
  const double rho = level_ratio(sample, level);
  const double n = static_cast<double>(d.left.size());
  double p = std::isfinite(position) ? position / rho : 0.0;
  if (sample.edge == SampleEdge::Periodic) {
    if (p < 0.0 || p >= n) {
      p = std::fmod(p, n);
      if (p < 0.0) p += n;
    }
  } else {
    p = std::clamp(p, 0.0, n - 1.0);
  }
  d.position = p;
  d.bandwidth_ratio = std::min(rate / rho, 2.0);
  return d;
}

dsp::SincPair read_prepared_level(const PreparedSample& sample, std::size_t level, double position, double rate) {
  const SampleLevelRead d = describe_prepared_sample_level(sample, level, position, rate);
  return dsp::read_sinc_sample(*sample.kernel, d.left, d.right, sample.edge == SampleEdge::Periodic, d.position,
                               d.bandwidth_ratio);
}

dsp::SincPair read_prepared_sample(const PreparedSample& sample, double position, double rate) {
  const LevelChoice c = choose_level(sample, rate);
  const dsp::SincPair a = read_prepared_level(sample, c.level, position, c.rate);
  if (c.level == sample.levels.size() || c.weight == 0.0) return a;
  const dsp::SincPair b = read_prepared_level(sample, c.level + 1, position, c.rate);
  return {blend(a.left, b.left, c.weight), blend(a.right, b.right, c.weight)};
}

std::array<dsp::SincPair, 8> read_grain_batch8(const PreparedSample& sample, const std::array<double, 8>& positions,
                                               const std::array<double, 8>& rates) {
  return read_batch<8>(sample, positions, rates);
}

std::array<dsp::SincPair, 4> read_grain_batch4(const PreparedSample& sample, const std::array<double, 4>& positions,
                                               const std::array<double, 4>& rates) {
  return read_batch<4>(sample, positions, rates);
}

}  // namespace velloran::synth
