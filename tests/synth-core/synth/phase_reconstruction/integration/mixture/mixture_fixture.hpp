#pragma once

// A small prepared wavetable mixture for the integration tests: hand-made
// levels of few harmonics (so the harmonic data is clean), each frame a sum
// of harmonics, prepared and bound like a real bank, with one harmonic
// component per level and frame built from the mixture's own frame records;
// and 20-node trajectories of a curved phase.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../panel_fixture.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth::mixture_test {

// 2 (a cos 2 pi k x - b sin 2 pi k x).
struct Harmonic {
  std::uint64_t k = 1;
  double a = 0.0;
  double b = 0.0;
};
using FrameShape = std::vector<Harmonic>;

inline const FrameShape kSine{{1, 0.0, -0.5}};
inline const FrameShape kTwoHarmonics{{1, 0.1, -0.3}, {2, 0.2, 0.05}};

class MixtureFixture {
 public:
  // Levels of the given harmonic counts, richest first; every level holds
  // every frame, band-limited to its count.
  MixtureFixture(std::vector<std::uint64_t> counts, std::vector<FrameShape> frames) : frames_(frames.size()) {
    auto storage = std::make_shared<ReconstructionStorage>();
    storage->level_list = dsp::ExactArray<ReconstructionLevel>(counts.size());
    for (std::size_t l = 0; l < counts.size(); ++l) {
      const std::size_t t = 32 * (counts[l] + 1);
      ReconstructionLevel& level = storage->level_list[l];
      level.harmonic_count = counts[l];
      level.frames = dsp::ExactArray<ReconstructionFrameTable>(frames.size());
      for (std::size_t f = 0; f < frames.size(); ++f) {
        std::vector<double> samples(t, 0.0);
        for (std::size_t i = 0; i < t; ++i) {
          for (const Harmonic& h : frames[f]) {
            if (h.k > counts[l]) continue;
            const double x = 6.283185307179586 * static_cast<double>(h.k * i) / static_cast<double>(t);
            samples[i] += 2.0 * (h.a * std::cos(x) - h.b * std::sin(x));
          }
        }
        const std::vector<SpanPolynomial> cells = dsp::build_periodic_entry_table(t, samples);
        level.frames[f].cells = dsp::ExactArray<SpanPolynomial>(t);
        std::copy(cells.begin(), cells.end(), level.frames[f].cells.begin());
      }
    }
    storage_ = storage;
    auto mixture = prepare_wavetable_mixture(storage_);
    if (!mixture) {
      ADD_FAILURE() << "mixture preparation: " << display(mixture.error());
      return;
    }
    auto geometry = bind_mixture_rate(*mixture, 48000.0 * 32);
    auto plan = plan_wavetable_mixture(*geometry, std::nullopt);
    plan_ = std::move(*plan);
    records_ = *collect_level_frame_records(storage_->levels());
    for (const LevelFrameRecords& level : records_) {
      for (const FrameRecord& frame : level.frames) {
        owned_.push_back(std::make_unique<panel_test::OwnedComponent>(frame.coefficients));
        components_.push_back(owned_.back()->component);
      }
    }
    entry_ = {&plan_, components_, frames_};
    source_ = {entry_};
  }
  MixtureFixture(const MixtureFixture&) = delete;
  MixtureFixture& operator=(const MixtureFixture&) = delete;

  const WavetableMixturePlan& plan() const { return plan_; }
  std::span<const PhaseMixtureSourceEntry> source() const { return source_; }
  const PhaseMixtureSourceEntry& entry() const { return entry_; }
  std::vector<HarmonicComponent>& components() { return components_; }
  // The harmonic pairs the mixture's frame records give level l, frame f.
  const std::vector<dsp::HarmonicPair>& pairs(std::size_t l, std::size_t f) const {
    return records_[l].frames[f].coefficients;
  }

 private:
  std::uint64_t frames_ = 0;
  std::shared_ptr<const ReconstructionStorage> storage_;
  WavetableMixturePlan plan_;
  std::vector<LevelFrameRecords> records_;
  std::vector<std::unique_ptr<panel_test::OwnedComponent>> owned_;
  std::vector<HarmonicComponent> components_;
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
};

inline NodeChannels5 trajectory(const TrajectoryShape& s) {
  NodeChannels5 t;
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

inline std::string hex(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", x);
  return buffer;
}

}  // namespace velloran::synth::mixture_test
