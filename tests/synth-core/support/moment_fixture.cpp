/*
 * Replaces real integration with canned results: fixture_integrate reads one process-wide record,
 * notes the call and its trajectory there, and returns either an error or 32 intervals of 8 equal
 * moments. The record keeps its settings and call count from one use to the next, so a test has to
 * set what it depends on. The shared tables are built once, on first use, and moment_data binds
 * them to a new plan.
 */
#include "support/moment_fixture.hpp"

#include <limits>

#include "synth-core/synth/modular/nodes/node_resources.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

namespace velloran::test {

using namespace velloran::synth;

FixtureIntegration& moment_fixture() {
  static FixtureIntegration fixture;
  return fixture;
}

PartitionOutcome fixture_integrate(const SourceRequest&, const NodeChannels5& trajectory, const MomentSourceData&,
                                   PhaseMixtureWork& work) {
  FixtureIntegration& f = moment_fixture();
  ++f.calls;
  f.seen = trajectory;
  // Reset and filled before the failure check, so a failed call still reports the panel count,
  // through `work` and inside the error.
  work = PhaseMixtureWork{};
  work.candidate_panels = f.panels;
  if (f.fail) {
    return base::unexpected(
        PhaseMixtureIntegrationError{PhaseMixtureFailure::AccuracyNotMet, 7, 7.0 / 32.0, 8.0 / 32.0, work});
  }
  // A constant integrand v has the Bernstein moments v / 8 on every
  // sub-interval (each degree-7 basis polynomial integrates to 1/8).
  const double v = f.scale * trajectory.values[5 * 9 + 2] / 8.0;
  PartitionResult r;
  for (std::size_t k = 0; k < 32; ++k) {
    for (std::size_t j = 0; j < 8; ++j) {
      r.intervals[k].midpoints[j] = v;
      r.intervals[k].radii[j] = f.radius;
      r.intervals[k].moments[j] = dsp::widen_outward(v - f.radius, v + f.radius);
    }
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Planted after the loop, which would otherwise overwrite it. The default of -1 plants nothing;
  // 0 to 31 picks the interval.
  if (f.nan_midpoint >= 0) r.intervals[static_cast<std::size_t>(f.nan_midpoint)].midpoints[3] = kNaN;
  if (f.nan_moment >= 0) {
    r.intervals[static_cast<std::size_t>(f.nan_moment)].moments[2] = {-std::numeric_limits<double>::infinity(), kNaN};
  }
  return r;
}

const std::shared_ptr<const PhaseSourceTables>& shared_phase_tables() {
  static const std::shared_ptr<const PhaseSourceTables> t = build_phase_source_tables();
  return t;
}

const MomentSourceTables& shared_moment_tables() {
  static const MomentSourceTables t{std::make_shared<const PrefilterTables>(build_prefilter_tables()),
                                    build_moment_kernel_record({}, moment_kernel_record_bytes())};
  return t;
}

MomentSourceData moment_data(double rate) {
  static const HarmonicComponent placeholder{};
  auto plan = std::make_shared<WavetableMixturePlan>();
  plan->rate = rate;
  MomentSourceData data = bind_moment_data(shared_moment_tables(), plan);
  // The span refers to the static placeholder, so it stays valid after this function returns.
  data.entry.components = std::span<const HarmonicComponent>(&placeholder, 1);
  return data;
}

}  // namespace velloran::test
