#pragma once

// A real prepared mixture (one mip level, a few frames given as functions of
// the phase), bound to a rate, and an affine trajectory over it with its
// validated controls: what the integration driver hands the affine carrier.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp-core/periodic/entry.hpp"
#include "synth-core/synth/phase_reconstruction/channels/validated_controls.hpp"
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_carrier.hpp"
#include "synth-core/synth/phase_reconstruction/trajectory_summary.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"

namespace velloran::synth::carrier_test {

constexpr double kTwoPi = 6.283185307179586;

using FrameShape = std::function<double(double)>;  // phase in cycles -> sample

struct MixtureFixture {
  SharedMixture mixture;
  WavetableMixturePlan plan;

  MixtureFixture(std::uint64_t harmonics, const std::vector<FrameShape>& frames) {
    auto storage = std::make_shared<ReconstructionStorage>();
    storage->level_list = dsp::ExactArray<ReconstructionLevel>(1);
    const std::size_t t = 32 * (harmonics + 1);
    ReconstructionLevel& level = storage->level_list[0];
    level.harmonic_count = harmonics;
    level.frames = dsp::ExactArray<ReconstructionFrameTable>(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
      std::vector<double> samples(t);
      for (std::size_t i = 0; i < t; ++i) samples[i] = frames[f](static_cast<double>(i) / static_cast<double>(t));
      const std::vector<SpanPolynomial> cells = dsp::build_periodic_entry_table(t, samples);
      level.frames[f].cells = dsp::ExactArray<SpanPolynomial>(t);
      std::copy(cells.begin(), cells.end(), level.frames[f].cells.begin());
    }
    auto prepared = prepare_wavetable_mixture(storage);
    if (!prepared) ADD_FAILURE() << "mixture preparation failed";
    mixture = *prepared;
    auto geometry = bind_mixture_rate(mixture, 48000.0);
    auto bound = plan_wavetable_mixture(*geometry, std::nullopt);
    if (!bound) ADD_FAILURE() << "rate binding failed";
    plan = std::move(*bound);
  }

  const HarmonicComponent& component(std::size_t frame) const { return mixture_component(*mixture, 0, frame); }
};

// 0.5 sin(2 pi 2 x + 0.3): one harmonic of a three-harmonic level.
inline MixtureFixture single_harmonic() {
  return MixtureFixture(3, {[](double x) { return 0.5 * std::sin(kTwoPi * 2.0 * x + 0.3); }});
}

// Two frames the position crossfades.
inline MixtureFixture two_frames() {
  return MixtureFixture(3, {[](double x) { return 0.8 * std::sin(kTwoPi * x); },
                            [](double x) { return 0.4 * std::cos(kTwoPi * 3.0 * x) - 0.2 * std::sin(kTwoPi * x); }});
}

struct Trajectory {
  double c0 = 0.25;        // phase at the current node, cycles
  double c1 = 0.0;         // phase offset, radians
  double slope = 0.5;      // cycles per sample interval
  double amplitude = 1.0;
  double position = 0.0;   // morph position 0..1
  double frequency = 440.0;
};

inline NodeChannels5 nodes_of(const Trajectory& t) {
  NodeChannels5 n;
  n.linear_phase = 1;
  n.phase_slope = t.slope;
  for (std::size_t r = 0; r < 20; ++r) {
    n.values[5 * r + 0] = t.c0 + t.slope * (static_cast<double>(r) - 9.0);
    n.values[5 * r + 1] = t.c1;
    n.values[5 * r + 2] = t.amplitude;
    n.values[5 * r + 3] = t.position;
    n.values[5 * r + 4] = t.frequency;
  }
  return n;
}

inline PartitionLimits loose_limits() {
  PartitionLimits l;
  l.tolerance = 1.0;
  l.boundary_fraction = 0.25;
  l.max_candidate_panels = 1000;
  l.component_budget = 1000;
  l.max_boundary_panels = 8;
  l.max_depth = 8;
  return l;
}

// The carrier's context over a trajectory, as the driver builds it: the
// validated controls of the trajectory's summary and the amplitude channel.
struct CarrierSetup {
  NodeChannels5 nodes;
  ValidatedControls controls;
  ChannelProductTable table;
  AffineCarrierContext context;

  CarrierSetup(const MixtureFixture& m, const Trajectory& t, const PartitionLimits& limits = loose_limits())
      : nodes(nodes_of(t)) {
    const auto summary = summarize_phase_trajectory(nodes);
    const auto validated = summary ? validate_phase_controls(*summary) : std::nullopt;
    if (validated) {
      controls = *validated;
    } else {
      ADD_FAILURE() << "trajectory without validated controls";
    }
    context.plan = &m.plan;
    context.controls = &controls;
    context.channel = full_channel_view(controls.channels[1].coefficients, table, controls.channels[1].degree);
    context.limits = limits;
  }
  CarrierSetup(const CarrierSetup&) = delete;
  CarrierSetup& operator=(const CarrierSetup&) = delete;
};

}  // namespace velloran::synth::carrier_test
