#pragma once

// A prepared wavetable mixture of few harmonics as a phase-mixture source,
// and 20-node trajectories of a curved phase.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"
#include "test-support/harmonic_mixture.hpp"

namespace velloran::synth::mixture_test {

using test::FrameShape;

inline const FrameShape kSine{{1, 0.0, -0.5}};
inline const FrameShape kTwoHarmonics{{1, 0.1, -0.3}, {2, 0.2, 0.05}};

class MixtureFixture {
 public:
  // Levels of the given harmonic counts, richest first; every level holds
  // every frame, band-limited to its count.
  MixtureFixture(std::vector<std::uint64_t> counts, std::vector<FrameShape> frames) {
    auto mixture = test::prepare_harmonic_mixture(counts, frames);
    if (!mixture) {
      ADD_FAILURE() << "the mixture could not be prepared";
      return;
    }
    mixture_ = std::move(*mixture);
    entry_ = {&mixture_.plan, mixture_.components};
    source_ = {entry_};
  }
  MixtureFixture(const MixtureFixture&) = delete;
  MixtureFixture& operator=(const MixtureFixture&) = delete;

  WavetableMixturePlan& plan() { return mixture_.plan; }
  std::span<const PhaseMixtureSourceEntry> source() const { return source_; }
  const PhaseMixtureSourceEntry& entry() const { return entry_; }
  // The source entry's components (copies of the mixture's).
  std::vector<HarmonicComponent>& components() { return mixture_.components; }
  // The harmonic pairs the mixture holds for level l, frame f.
  std::span<const dsp::HarmonicPair> pairs(std::size_t l, std::size_t f) const {
    return mixture_.pairs(l, f);
  }

 private:
  test::HarmonicMixture mixture_;
  PhaseMixtureSourceEntry entry_;
  std::array<PhaseMixtureSourceEntry, 1> source_{};
};

// Node r at offset o = r - 9: phase p0 + slope o + curve o^2 (cycles),
// amplitude amp + amp_slope o, morph position and frequency constant.
struct TrajectoryShape {
  double p0 = 0.1;
  double slope = 0.3;
  double curve = 0.01;
  double amp = 0.8;
  double amp_slope = 0.0;
  double position = 0.0;
  double frequency = 440.0;
  // Declares the phase linear (with curve 0 it is).
  bool linear = false;
};

inline NodeChannels5 trajectory(const TrajectoryShape& s) {
  NodeChannels5 t;
  t.linear_phase = s.linear ? 1 : 0;
  t.phase_slope = s.slope;
  for (std::size_t r = 0; r < 20; ++r) {
    const double o = static_cast<double>(r) - 9.0;
    t.values[5 * r + 0] = s.p0 + s.slope * o + s.curve * o * o;
    t.values[5 * r + 1] = 0.0;
    t.values[5 * r + 2] = s.amp + s.amp_slope * o;
    t.values[5 * r + 3] = s.position;
    t.values[5 * r + 4] = s.frequency;
  }
  return t;
}

inline SourceRequest request(double tolerance = 1e-6) {
  SourceRequest r;
  r.limits.tolerance = tolerance;
  r.limits.boundary_fraction = 0.25;
  r.limits.max_candidate_panels = 200000;
  r.limits.component_budget = 200000;
  r.limits.max_boundary_panels = 16;
  r.limits.max_depth = 24;
  return r;
}

}  // namespace velloran::synth::mixture_test
