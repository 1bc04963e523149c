#pragma once

// A stand-in for the mixture integration of moment-law sources: every
// sub-interval integrates a constant `scale` x the level at the current
// node, with moments of half width `radius`; it can fail or plant a NaN. Tests arrange
// the one fixture record before they step a source.

#include <cstdint>
#include <memory>

#include "synth-core/synth/phase_reconstruction/interpolation/moment_source.hpp"

namespace velloran::test {

struct FixtureIntegration {
  double scale = 0.5;
  double radius = 1e-9;
  int nan_midpoint = -1;
  int nan_moment = -1;
  bool fail = false;
  std::uint32_t panels = 0;
  int calls = 0;
  synth::NodeChannels5 seen;
};

FixtureIntegration& moment_fixture();

synth::PartitionOutcome fixture_integrate(const synth::SourceRequest& settings,
                                          const synth::NodeChannels5& trajectory,
                                          const synth::MomentSourceData& data, synth::PhaseMixtureWork& work);

inline constexpr synth::MomentPlan kFixturePlan{&fixture_integrate};

const std::shared_ptr<const synth::PhaseSourceTables>& shared_phase_tables();
// One prefilter and one set of kernel tables for the whole test program, as
// an instrument shares them (their own handles, no backing).
const synth::MomentSourceTables& shared_moment_tables();
// The shared moment tables and a mixture bound at `rate`, with one
// placeholder component so the binding counts as usable.
synth::MomentSourceData moment_data(double rate = 32.0 * 48000.0);

}  // namespace velloran::test
